// The module loader: MOD-family files with the player's own channel tags,
// 15-instrument files without a tag, and delta-coded sample data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "song/dosfile.hpp"
#include "song/song.hpp"

namespace pel::player {

namespace {

// Offsets of the 31-instrument layout.
constexpr size_t kTitle = 0;
// The title fills bytes 0 to 19 and 31 records of 30 bytes follow, ending at 20 + 930 = 950.
// Length, restart and 128 orders reach 1080, and the four-byte tag puts the patterns at 1084. With
// 16 records and the tag gone, 484 bytes fewer, they start at 600.
constexpr size_t kRecords = 20;
constexpr size_t kRecordSize = 30;
constexpr size_t kSongLength = 950;
constexpr size_t kRestart = 951;
constexpr size_t kOrders = 952;
constexpr size_t kTag = 1080;
constexpr uint32_t kPatterns31 = 1084;
constexpr uint32_t kPatterns15 = 600;

uint16_t BigEndian16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Rearranges a 15-instrument header into the 31-instrument layout so that ReadModule can treat
// both alike. The 15 records end at 470; the 130 bytes there (length, restart and orders) move to
// 950. The copy must come before the fill, which wipes their old place and gives instruments 16 to
// 31 a length of zero.
void Convert15(DosStream& stream, SongHead& head, Song& song) {
    std::memcpy(&head[kSongLength], &head[470], 130);
    std::fill(head.begin() + 470, head.begin() + 950, uint8_t(0));
    if (!stream.Seek(kPatterns15)) song.LoadStatus = kLoadNotModule;
}

// Splits each pattern, stored row by row across the channels, into one track per channel. Tracks
// are numbered from 1 straight through the song: with four channels, pattern 2 refers to tracks 5
// to 8.
void ReadPatterns(Song& song, DosStream& stream, uint8_t count, FarPtr scratch) {
    Cpu& cpu = song.cpu();
    const uint16_t blockBytes = uint16_t(song.Channels * 256);
    std::vector<uint8_t> block(blockBytes);
    std::vector<PatternCell> cells(256);
    uint16_t t = 1;
    for (uint16_t p = 1; p <= count; ++p) {
        WordTable table = song.Pattern(p);
        if (!table || IsNull(table.TableData())) {
            song.LoadStatus = kLoadNoMemory;
            return;
        }
        // ConvertNote lowers rowCount by reference, and it is kept across the channels, so the
        // earliest break in any channel sets the length of the whole pattern.
        uint8_t rowCount = 64;
        table.SetByte(0, rowCount);
        table.SetByte(2, 0);
        table.SetByte(3, 0);
        if (stream.Read(scratch, blockBytes) != blockBytes) {
            song.LoadStatus = kLoadShort;
            return;
        }
        cpu.readBlock(scratch, block.data(), blockBytes);
        for (uint8_t ch = 1; ch <= song.Channels; ++ch) {
            std::fill(cells.begin(), cells.end(), PatternCell{});
            for (int r = 0; r < 64; ++r)
                cells[size_t(r)] = ConvertNote(&block[(size_t(r) * song.Channels + ch - 1) * 4], r, rowCount);
            table.SetByte(0, rowCount);
            PackedPattern track = song.Track(t);
            if (!track) {
                song.LoadStatus = kLoadNoMemory;
                return;
            }
            track.SetTrackCells(cells.data());
            table.SetEntry(ch, t);
            ++t;
        }
    }
}

// Gives back the part of a one-block sample's block above what `length`
// bytes need, so the block again has the size its length says.
void ShrinkSampleBlock(Memory& mem, FarPtr data, uint32_t blockBytes, uint32_t length) {
    // Both sizes are rounded up to multiples of eight, so the tail starts on such a boundary. With
    // 5008 bytes held and 3000 needed, 2008 bytes at offset 3000 go back to the pool.
    uint32_t have = (blockBytes + 7) & ~7u, keep = (uint32_t(SampleBlockBytes(length)) + 7) & ~7u;
    if (have <= keep) return;
    FarPtr tail = AddToPointer(data, keep);
    mem.MemoryPool.Free(tail, uint16_t(have - keep));
}

// Sample data lies back to back in record order, so each pass must use up exactly its own bytes or
// the later samples start in the wrong place. Names are set before the length test, which lets an
// empty instrument keep its text.
void ReadSamples(Song& song, DosStream& stream, const SongHead& head) {
    Memory& mem = song.mem();
    Cpu& cpu = song.cpu();
    std::vector<uint8_t> buf;
    for (uint16_t i = 1; i <= 31; ++i) {
        const uint8_t* rec = &head[kRecords + (i - 1) * kRecordSize];
        SampleHeader h;
        SampleObject obj = song.Instrument(i);
        if (!obj) {
            song.LoadStatus = kLoadNoMemory;
            return;
        }
        obj.SetSampleName(PaddedName(rec, 22));
        // The record counts lengths and loop points in two-byte words: 4000h means 32,768 bytes.
        h.Length = 2u * BigEndian16(rec + 22);
        uint32_t left = stream.Size() > stream.Position() ? stream.Size() - stream.Position() : 0;
        // A truncated file shortens this sample and leaves the later ones empty; loading continues
        // with kLoadShort.
        if (h.Length > left) {
            h.Length = left;
            song.LoadStatus = kLoadShort;
        }
        if (h.Length == 0) continue;
        // Two blocks hold at most 2 x 65,520 bytes; the last few bytes of a
        // longer sample (its record allows 131,070) are passed over.
        uint32_t dropped = 0;
        if (h.Length > 2 * kMaxBlock) {
            dropped = h.Length - 2 * kMaxBlock;
            h.Length = 2 * kMaxBlock;
        }
        h.LoopStart = 2u * BigEndian16(rec + 26);
        h.LoopLength = 2u * BigEndian16(rec + 28);
        h.SampleVolume = std::min<uint8_t>(rec[25], 64);
        // The loop length is limited first, so the subtraction for its start cannot go below zero.
        // In a 1000-byte sample, start 900 with length 200 becomes start 800.
        if (h.LoopLength > h.Length) h.LoopLength = h.Length;
        if (h.LoopStart + h.LoopLength > h.Length) h.LoopStart = h.Length - h.LoopLength;

        if (h.Length <= kMaxBlock) {
            // Short loops are repeated in memory so that the player wraps less often. A 2000-byte
            // sample with a 100-byte loop at 1900 gets 10 copies: filled is 3000 and the loop
            // grows to 1100. The loop ends within the sample, so the last copy ends within filled.
            uint32_t k = LoopCopies(h.Length, h.LoopLength);
            uint32_t filled = h.Length + k * h.LoopLength;
            uint16_t blockBytes = SampleBlockBytes(filled);
            mem.MemoryPool.Alloc(h.Data, blockBytes);
            if (IsNull(h.Data)) {
                song.LoadStatus = kLoadNoMemory;
                return;
            }
            int32_t got = stream.Read(h.Data, uint16_t(h.Length));
            if (got < 0) {
                mem.MemoryPool.Free(h.Data, blockBytes);
                song.LoadStatus = kLoadNotModule;
                return;
            }
            if (uint32_t(got) < h.Length) {
                // The file gave less than its size promised: keep what came.
                song.LoadStatus = kLoadShort;
                h.Length = uint32_t(got);
                if (h.LoopLength > h.Length) h.LoopLength = h.Length;
                if (h.LoopStart + h.LoopLength > h.Length) h.LoopStart = h.Length - h.LoopLength;
                // The extra copies are given up here; ShrinkSampleBlock later returns the space
                // reserved for them.
                k = 0;
                filled = h.Length;
            }
            buf.assign(filled, 0);
            cpu.readBlock(h.Data, buf.data(), h.Length);
            // Decoding comes before the copying because a delta byte has meaning only after the
            // bytes before it; the copies must hold finished sample values.
            DeltaDecode(buf.data(), h.Length);
            for (uint32_t m = 1; m <= k; ++m)
                std::memcpy(&buf[h.LoopStart + m * h.LoopLength], &buf[h.LoopStart], h.LoopLength);
            cpu.writeBlock(h.Data, buf.data(), filled);
            if (k > 0) {
                h.Length = filled;
                h.LoopLength = (k + 1) * h.LoopLength;
            }
            ShrinkSampleBlock(mem, h.Data, blockBytes, h.Length);
            // When nothing could be read, the block has already shrunk to the size for length 0,
            // so it is freed with that size and no header is stored.
            if (h.Length == 0) {
                mem.MemoryPool.Free(h.Data, SampleBlockBytes(0));
                continue;
            }
        } else {
            // A 100,000-byte sample is split into 65,520 bytes in Data and 34,480 in DataHigh.
            uint16_t highBytes = SampleBlockBytes(h.Length - kMaxBlock);
            mem.MemoryPool.Alloc(h.Data, uint16_t(kMaxBlock));
            mem.MemoryPool.Alloc(h.DataHigh, highBytes);
            if (IsNull(h.Data) || IsNull(h.DataHigh)) {
                mem.MemoryPool.Free(h.Data, uint16_t(kMaxBlock));
                mem.MemoryPool.Free(h.DataHigh, highBytes);
                song.LoadStatus = kLoadNoMemory;
                return;
            }
            uint16_t high = uint16_t(h.Length - kMaxBlock);
            // Taken as stored.  Its size was checked against the file, so a
            // short read here is a read error.
            if (stream.Read(h.Data, uint16_t(kMaxBlock)) != int32_t(kMaxBlock) ||
                stream.Read(h.DataHigh, high) != int32_t(high)) {
                mem.MemoryPool.Free(h.Data, uint16_t(kMaxBlock));
                mem.MemoryPool.Free(h.DataHigh, highBytes);
                song.LoadStatus = kLoadNotModule;
                return;
            }
            cpu.fillBlock(AddToPointer(h.DataHigh, high), 0, highBytes - high);
            // Skips the unread end, at most 131,070 - 131,040 = 30 bytes, so that the next sample
            // starts at its own data.
            if (dropped && !stream.Seek(stream.Position() + dropped)) {
                mem.MemoryPool.Free(h.Data, uint16_t(kMaxBlock));
                mem.MemoryPool.Free(h.DataHigh, highBytes);
                song.LoadStatus = kLoadNotModule;
                return;
            }
        }
        obj.SetSampleHeader(&h, song.LowQuality);
    }
}

void ReadModule(Song& song, DosStream& stream, SongHead& head, FarPtr scratch) {
    // Set in advance so that each failed check below can simply return. For a file without a tag
    // these checks are what tells a module from other data, and they run before anything is
    // allocated.
    song.LoadStatus = kLoadNotModule;
    for (size_t i = 0; i < 128; ++i)
        if (head[kOrders + i] > 63) return;
    for (size_t i = 0; i < 20; ++i)
        if (head[kTitle + i] != 0 && head[kTitle + i] < 32) return;
    if (head[kSongLength] > 128 || head[kRestart] > 128) return;

    song.LoadStatus = kLoadOk;
    song.Title = song.mem().MemoryPool.AllocString(PaddedName(&head[kTitle], 20));
    song.InitialSpeed = 6;
    song.InitialTempo = 125;
    // Orders become one-based, and the highest gives the number of patterns: 0, 2, 1 turn into 1,
    // 3, 2 and count is 3. All 128 entries are searched, even those past the song length, because
    // the samples begin only after the last stored pattern.
    uint8_t count = 0;
    for (size_t i = 0; i < 128; ++i) {
        head[kOrders + i] = uint8_t(head[kOrders + i] + 1);
        count = std::max(count, head[kOrders + i]);
    }
    if (!IsNull(song.OrderTable)) song.cpu().writeBlock(song.OrderTable, &head[kOrders], head[kSongLength]);
    song.SongLength = head[kSongLength];
    song.RestartOrder = uint16_t(head[kRestart] + 1);
    ReadPatterns(song, stream, count, scratch);
    if (song.LoadStatus > kLoadOk) return;
    ReadSamples(song, stream, head);
}

}  // namespace

PatternCell ConvertNote(const uint8_t* b, int row, uint8_t& rowCount) {
    PatternCell c;
    // Effects are stored one higher than in the file, leaving 0 for "none"; command 0 with
    // parameter 0 becomes that. Command E is spread by its upper parameter digit: E with 93h gives
    // effect 9 + 17 = 26 and parameter 3.
    uint8_t effect = uint8_t((b[2] & 0x0F) + 1);
    uint8_t param = b[3];
    if (effect == 15) {
        param = b[3] & 0x0F;
        effect = uint8_t((b[3] >> 4) + 17);
    } else if (effect == 1 && b[3] == 0) {
        effect = 0;
        param = 0;
    }
    c.Period = uint16_t((b[0] & 0x07) * 256 + b[1]);
    // The instrument number is split over two bytes: b[0] = 10h and b[2] = 2Ch give instrument 16
    // + 2 = 18, with command C.
    c.Instrument = uint8_t((b[0] & 0x10) + (b[2] >> 4));
    // Both effects leave the pattern after their row, so one in row 31 cuts it to 32 rows. The
    // count can only fall.
    if ((effect == 14 || effect == 12) && rowCount > row + 1) rowCount = uint8_t(row + 1);
    if (effect == 13 && param > 64) param = 64;
    if (effect == 12) param = uint8_t((param >> 4) * 10 + (param & 0x0F) + 1);
    if (effect == 14) param = uint8_t((param & 0x3F) + 1);
    c.Effect = effect;
    c.Parameter = param;
    return c;
}

// Each byte is the difference from the one before, and sums wrap at 256: 10, 5, 254 become 10, 15,
// 13. The sum starts at zero, so a sample must be decoded in a single call.
void DeltaDecode(uint8_t* data, size_t n) {
    uint8_t acc = 0;
    for (size_t j = 0; j < n; ++j) {
        acc = uint8_t(acc + data[j]);
        data[j] = acc;
    }
}

// Aims at up to 1024 added bytes within one block. Length 2000 and loop 100 give min(10, 635) =
// 10; a loop above 1024 bytes, or one with no room left, gives 0.
uint32_t LoopCopies(uint32_t length, uint32_t loopLength) {
    if (loopLength <= 4 || length > kMaxBlock) return 0;
    return std::min<uint32_t>(1024 / loopLength, (kMaxBlock - length) / loopLength);
}

// The caller supplies the header already read, with LoadStatus at kLoadNothing: the untagged path
// goes on only if Convert15 left that value unchanged. A tag counts only as its letter followed by
// three zero bytes.
void ModLoader(Song& song, DosStream& stream, SongHead& head, FarPtr scratch) {
    if (!stream.Seek(kPatterns31)) {
        song.LoadStatus = kLoadNotModule;
        return;
    }
    static constexpr struct {
        char letter;
        uint8_t channels;
    } kTags[] = {{'M', 4}, {'F', 4}, {'6', 6}, {'8', 8}};
    const uint8_t* tag = &head[kTag];
    for (const auto& t : kTags) {
        if (tag[0] == uint8_t(t.letter) && tag[1] == 0 && tag[2] == 0 && tag[3] == 0) {
            song.Channels = t.channels;
            if (t.letter == 'M' && song.Extension == ".WOW") song.Channels = 8;
            ReadModule(song, stream, head, scratch);
            return;
        }
    }
    song.Channels = 4;
    Convert15(stream, head, song);
    if (song.LoadStatus != kLoadNothing) return;
    ReadModule(song, stream, head, scratch);
}

}  // namespace pel::player
