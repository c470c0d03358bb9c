/*
 * Builds, edits and frees instruments, tracks and word tables, each a small main-heap record of a
 * tag word and far pointers to pool blocks. Create makes an empty record, the setters hang blocks
 * on it, and Destroy frees the blocks before the record that points to them. The sizes of sample,
 * cell and table blocks are not stored but worked out again from a length or count in the data, so
 * block and count must change together. Handles do not free anything when they go out of scope.
 */
#include "song/objects.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace pel::player {

namespace {
constexpr uint32_t Round8(uint32_t n) { return (n + 7) & ~uint32_t(7); }

// Record layouts: a kind word, then the far pointers.
constexpr uint16_t kSampleRecordSize = 10;   // tag, Name, Header
constexpr uint16_t kPatternRecordSize = 10;  // tag, NotePart, EffectPart
constexpr uint16_t kTableRecordSize = 6;     // tag, TableData

// The zero fill makes the new record's pointers read as null, so freeing or destroying an object
// that was never filled finds no blocks to release.
FarPtr NewRecord(Memory& mem, uint16_t size, uint16_t tag) {
    FarPtr p;
    mem.MainHeap.Alloc(p, size);
    if (IsNull(p)) return p;
    mem.cpu.fillBlock(p, 0, size);
    mem.cpu.wr16(p, tag);
    return p;
}
}  // namespace

// ---------------------------------------------------------------- SampleHeader

SampleHeader SampleHeader::Read(Cpu& cpu, FarPtr at) {
    // The fields are packed without padding: the volume byte at 12 puts the period words at odd
    // offsets 13 and 15. Write uses the same offsets and must change with this.
    SampleHeader h;
    h.Length = cpu.rd32(at);
    h.LoopStart = cpu.rd32(at + 4);
    h.LoopLength = cpu.rd32(at + 8);
    h.SampleVolume = cpu.rd8(at + 12);
    h.PeriodScale = cpu.rd16(at + 13);
    h.PeriodScaleBase = cpu.rd16(at + 15);
    h.Data = FarPtr::fromDword(cpu.rd32(at + 17));
    h.DataHigh = FarPtr::fromDword(cpu.rd32(at + 21));
    return h;
}

void SampleHeader::Write(Cpu& cpu, FarPtr at) const {
    cpu.wr32(at, Length);
    cpu.wr32(at + 4, LoopStart);
    cpu.wr32(at + 8, LoopLength);
    cpu.wr8(at + 12, SampleVolume);
    cpu.wr16(at + 13, PeriodScale);
    cpu.wr16(at + 15, PeriodScaleBase);
    cpu.wr32(at + 17, Data.dword());
    cpu.wr32(at + 21, DataHigh.dword());
}

// The slack is what the block holds beyond Length: 8 bytes for a 100-byte sample, 2 for one of
// 65,518, where the block limit cuts it, and none at 65,520.
void FillSampleSlack(Cpu& cpu, const SampleHeader& h) {
    if (IsNull(h.Data) || h.Length > kMaxBlock) return;
    uint32_t slack = SampleBlockBytes(h.Length) - h.Length;
    if (slack == 0) return;
    std::array<uint8_t, kSampleSlack> bytes{};
    // The loop is continued only if it ends exactly at the sample's end; otherwise the slack is
    // zeros. A 5-byte loop fills the 8 bytes with its bytes 0 1 2 3 4 0 1 2.
    if (h.LoopLength >= 4 && h.LoopStart + h.LoopLength == h.Length) {
        std::vector<uint8_t> loop(h.LoopLength);
        cpu.readBlock(h.Data + int(h.LoopStart), loop.data(), loop.size());
        for (uint32_t j = 0; j < slack; ++j) bytes[j] = loop[j % h.LoopLength];
    }
    cpu.writeBlock(h.Data + int(h.Length), bytes.data(), slack);
}

// ---------------------------------------------------------------- SampleObject

SampleObject SampleObject::Create(Memory& mem) {
    FarPtr p = NewRecord(mem, kSampleRecordSize, kSampleObjectTag);
    return IsNull(p) ? SampleObject() : SampleObject(mem, p);
}

FarPtr SampleObject::Name() const { return *this ? mem_->ReadPtr(self_ + 2) : kNull; }
FarPtr SampleObject::Header() const { return *this ? mem_->ReadPtr(self_ + 6) : kNull; }
void SampleObject::SetName(FarPtr p) { mem_->WritePtr(self_ + 2, p); }
void SampleObject::SetHeader(FarPtr p) { mem_->WritePtr(self_ + 6, p); }

std::string SampleObject::NameText() const { return *this ? mem_->ReadString(Name()) : std::string(); }

bool SampleObject::GetHeader(SampleHeader& h) const {
    FarPtr at = Header();
    if (IsNull(at)) return false;
    h = SampleHeader::Read(mem_->cpu, at);
    return true;
}

void SampleObject::SetSampleName(std::string_view text) {
    if (!*this) return;
    FarPtr old = Name();
    mem_->MemoryPool.FreeString(old);
    SetName(text.empty() ? kNull : mem_->MemoryPool.AllocString(text.substr(0, 255)));
}

// The old header and data are freed before anything is taken over, so source must not name blocks
// this object still holds.
void SampleObject::SetSampleHeader(const SampleHeader* source, bool lowQuality) {
    if (!*this) return;
    FreeSampleData();
    if (!source) return;
    SampleHeader h = *source;
    FarPtr at;
    mem_->MemoryPool.Alloc(at, SampleHeader::kSize);
    if (IsNull(at)) {
        // No room for the header: the instrument stays silent and the blocks
        // handed over go back to the pool rather than being lost.
        if (h.Length > kMaxBlock) {
            mem_->MemoryPool.Free(h.DataHigh, SampleBlockBytes(h.Length - kMaxBlock));
            mem_->MemoryPool.Free(h.Data, uint16_t(kMaxBlock));
        } else {
            mem_->MemoryPool.Free(h.Data, SampleBlockBytes(h.Length));
        }
        return;
    }
    if (h.SampleVolume > 63) h.SampleVolume = 63;
    if (h.PeriodScale == 0) {
        h.PeriodScale = 8192;
        h.PeriodScaleBase = 8192;
    }
    // Keep the loop inside the sample whatever the source said.
    if (h.LoopLength > h.Length) h.LoopLength = h.Length;
    // LoopLength is already cut to Length, so the subtraction cannot go below zero. With Length
    // 1,000, a loop of 200 at 900 is moved to start at 800.
    if (h.LoopStart + h.LoopLength > h.Length) h.LoopStart = h.Length - h.LoopLength;
    h.Write(mem_->cpu, at);
    SetHeader(at);
    FillSampleSlack(mem_->cpu, h);
    // Both steps read the header back through the record, so it must be written and linked by now.
    // At most one of them changes a sample: a looped sample is still at least 1,000 bytes after
    // halving, and unrolling takes only those under 128.
    if (lowQuality) {
        HalveSample();
        UnrollShortLoop();
    }
}

// Block sizes are recomputed from Length. For 70,000 bytes the high block is freed as 4,488 (4,480
// plus slack), then Length is cut to 65,520 so the low block is freed at its full size.
void SampleObject::FreeSampleData() {
    if (!*this) return;
    FarPtr at = Header();
    if (IsNull(at)) return;
    SampleHeader h = SampleHeader::Read(mem_->cpu, at);
    if (h.Length > kMaxBlock) {
        mem_->MemoryPool.Free(h.DataHigh, SampleBlockBytes(h.Length - kMaxBlock));
        h.Length = kMaxBlock;
    }
    mem_->MemoryPool.Free(h.Data, SampleBlockBytes(h.Length));
    mem_->MemoryPool.Free(at, SampleHeader::kSize);
    SetHeader(kNull);
}

// The record goes last because the name and header pointers are read from it. Only this handle
// becomes null; copies keep the old address and must not be used.
void SampleObject::Destroy() {
    if (!*this) return;
    SetSampleName({});
    FreeSampleData();
    mem_->MainHeap.Free(self_, kSampleRecordSize);
    self_ = kNull;
}

void SampleObject::HalveSample() {
    FarPtr at = Header();
    if (IsNull(at)) return;
    Cpu& cpu = mem_->cpu;
    SampleHeader h = SampleHeader::Read(cpu, at);
    // A sample held in two blocks is left as it is: halving works on one block.
    if (IsNull(h.Data) || h.Length <= 128 || h.Length > kMaxBlock) return;
    if (h.LoopLength != 0 && h.LoopLength < 2000) return;
    uint32_t n = h.Length / 2;
    std::vector<uint8_t> b(h.Length);
    cpu.readBlock(h.Data, b.data(), b.size());
    // Writing at i never overtakes reading at 2 * i, so one buffer is enough. The pair -3 and -2
    // sums to -5 and is stored as -2; an odd last byte is dropped.
    for (uint32_t i = 0; i < n; ++i) {
        int sum = int(int8_t(b[2 * i])) + int(int8_t(b[2 * i + 1]));
        b[i] = uint8_t(int8_t(sum / 2));  // truncates toward zero
    }
    cpu.writeBlock(h.Data, b.data(), n);
    // With Length 2,001, n is 1,000: the old block counts as 2,016 bytes, 1,008 are kept, which
    // includes room for the new slack, and the 1,008 behind them are freed.
    uint32_t oldBlock = Round8(SampleBlockBytes(h.Length));
    uint32_t keep = Round8(SampleBlockBytes(n));
    if (oldBlock > keep) {
        FarPtr tail = AddToPointer(h.Data, keep);
        mem_->MemoryPool.Free(tail, uint16_t(oldBlock - keep));
    }
    h.Length = n;
    h.LoopStart /= 2;
    h.LoopLength /= 2;
    // Half as many bytes now cover the same time, so the period correction doubles: 8192 over 8192
    // becomes 16384 over 8192.
    h.PeriodScale = uint16_t(h.PeriodScale * 2);
    h.Write(cpu, at);
    FillSampleSlack(cpu, h);
}

// Moves a short sample to a new block with its loop written four times. Length 40 with a loop of
// 32 at 8 becomes 8 + 4 * 32 = 136 bytes with a loop of 128. Bytes behind the loop end are not
// carried over, and a failed allocation leaves the sample unchanged.
void SampleObject::UnrollShortLoop() {
    FarPtr at = Header();
    if (IsNull(at)) return;
    Cpu& cpu = mem_->cpu;
    SampleHeader h = SampleHeader::Read(cpu, at);
    // A loop shorter than 4 bytes does not loop; it is not made into one.
    if (IsNull(h.Data) || h.Length >= 128 || h.LoopLength < 4) return;
    uint32_t len = h.LoopStart + 4 * h.LoopLength;
    FarPtr block;
    mem_->MemoryPool.Alloc(block, SampleBlockBytes(len));
    if (IsNull(block)) return;
    std::vector<uint8_t> b(len);
    cpu.readBlock(h.Data, b.data(), h.LoopStart + h.LoopLength);
    for (uint32_t i = h.LoopStart; i < h.LoopStart + h.LoopLength; ++i)
        for (uint32_t m = 1; m <= 3; ++m) b[i + m * h.LoopLength] = b[i];
    cpu.writeBlock(block, b.data(), len);
    // This must come before Length changes, because the old block's size is derived from it.
    mem_->MemoryPool.Free(h.Data, SampleBlockBytes(h.Length));
    h.Data = block;
    h.Length = len;
    h.LoopLength *= 4;
    h.Write(cpu, at);
    FillSampleSlack(cpu, h);
}

// --------------------------------------------------------------- PackedPattern

PackedPattern PackedPattern::Create(Memory& mem) {
    FarPtr p = NewRecord(mem, kPatternRecordSize, kPackedPatternTag);
    return IsNull(p) ? PackedPattern() : PackedPattern(mem, p);
}

FarPtr PackedPattern::NotePart() const { return *this ? mem_->ReadPtr(self_ + 2) : kNull; }
FarPtr PackedPattern::EffectPart() const { return *this ? mem_->ReadPtr(self_ + 6) : kNull; }

// Splits the cells into a note part and an effect part, each stored as first index, count and
// entries, with blank cells at both ends left out. With notes only at indexes 16 and 20, first is
// 16 and count 5, so the note part takes 2 + 4 * 5 = 22 bytes and the cells between are zeros.
void PackedPattern::SetTrackCells(const PatternCell* cells) {
    if (!*this) return;
    struct Work {
        uint8_t first = 0;
        uint8_t count = 0;
        std::array<uint8_t, 256 * 4> entries{};
    } note, effect;
    for (int i = 0; i < 256; ++i) {
        const PatternCell& c = cells[i];
        // The stored span stays below 256 cells (the count is 8 bits).
        if (c.Instrument == 0 && c.Period == 0 && c.Volume == 0) {
            // The start moves on while only blanks have been seen. On a wholly blank track it
            // wraps from 255 to 0, and the count of 0 makes each lookup miss.
            if (note.first == i) note.first = uint8_t(i + 1);
        } else if (i - note.first < 255) {
            note.count = uint8_t(i - note.first + 1);
            uint8_t* e = &note.entries[size_t(i - note.first) * 4];
            e[0] = c.Instrument;
            e[1] = uint8_t(c.Period);
            e[2] = uint8_t(c.Period >> 8);
            e[3] = c.Volume;
        }
        // Effect 0 counts as blank whatever Parameter holds, so that parameter is not stored.
        if (c.Effect == 0) {
            if (effect.first == i) effect.first = uint8_t(i + 1);
        } else if (i - effect.first < 255) {
            effect.count = uint8_t(i - effect.first + 1);
            uint8_t* e = &effect.entries[size_t(i - effect.first) * 2];
            e[0] = c.Effect;
            e[1] = c.Parameter;
        }
    }
    // The new contents are complete in local buffers, so the old parts can be freed first to make
    // room. If an allocation fails, that half of the track reads as blank.
    FreeTrackParts();
    Cpu& cpu = mem_->cpu;
    FarPtr np, ep;
    mem_->MemoryPool.Alloc(np, uint16_t(2 + 4 * note.count));
    mem_->MemoryPool.Alloc(ep, uint16_t(2 + 2 * effect.count));
    if (!IsNull(np)) {
        cpu.wr8(np, note.first);
        cpu.wr8(np + 1, note.count);
        cpu.writeBlock(np + 2, note.entries.data(), size_t(4) * note.count);
    }
    if (!IsNull(ep)) {
        cpu.wr8(ep, effect.first);
        cpu.wr8(ep + 1, effect.count);
        cpu.writeBlock(ep + 2, effect.entries.data(), size_t(2) * effect.count);
    }
    mem_->WritePtr(self_ + 2, np);
    mem_->WritePtr(self_ + 6, ep);
}

// Rows count from 1: with first 16 and count 5, row 21 is index 20 and reads entry 4, at offset 18
// of the note part. Row 0 wraps to 65,535, past any stored span, and gives a blank cell.
void PackedPattern::TrackCell(uint16_t row, PatternCell& cell) const {
    cell = PatternCell{};
    if (!*this) return;
    Cpu& cpu = mem_->cpu;
    uint16_t index = uint16_t(row - 1);
    FarPtr np = NotePart();
    if (!IsNull(np)) {
        uint8_t first = cpu.rd8(np), count = cpu.rd8(np + 1);
        if (index >= first && index < first + count) {
            FarPtr e = np + 2 + 4 * (index - first);
            cell.Instrument = cpu.rd8(e);
            cell.Period = cpu.rd16(e + 1);
            cell.Volume = cpu.rd8(e + 3);
        }
    }
    FarPtr ep = EffectPart();
    if (!IsNull(ep)) {
        uint8_t first = cpu.rd8(ep), count = cpu.rd8(ep + 1);
        if (index >= first && index < first + count) {
            FarPtr e = ep + 2 + 2 * (index - first);
            cell.Effect = cpu.rd8(e);
            cell.Parameter = cpu.rd8(e + 1);
        }
    }
}

void PackedPattern::FreeTrackParts() {
    if (!*this) return;
    FarPtr np = NotePart(), ep = EffectPart();
    if (!IsNull(np)) mem_->MemoryPool.Free(np, uint16_t(2 + 4 * mem_->cpu.rd8(np + 1)));
    if (!IsNull(ep)) mem_->MemoryPool.Free(ep, uint16_t(2 + 2 * mem_->cpu.rd8(ep + 1)));
    mem_->WritePtr(self_ + 2, kNull);
    mem_->WritePtr(self_ + 6, kNull);
}

void PackedPattern::Destroy() {
    if (!*this) return;
    FreeTrackParts();
    mem_->MainHeap.Free(self_, kPatternRecordSize);
    self_ = kNull;
}

// ------------------------------------------------------------------- WordTable

WordTable WordTable::Create(Memory& mem) {
    FarPtr p = NewRecord(mem, kTableRecordSize, kWordTableTag);
    return IsNull(p) ? WordTable() : WordTable(mem, p);
}

FarPtr WordTable::TableData() const { return *this ? mem_->ReadPtr(self_ + 2) : kNull; }

// The block is a 4-byte head plus a word per entry, so 8 entries take 20 bytes. Earlier entries
// are discarded, not carried over.
void WordTable::InitWordTable(uint8_t n) {
    if (!*this) return;
    FreeWordTable();
    FarPtr p;
    mem_->MemoryPool.Alloc(p, uint16_t(4 + 2 * n));
    if (!IsNull(p)) {
        mem_->cpu.fillBlock(p, 0, size_t(4 + 2 * n));
        mem_->cpu.wr8(p + 1, n);
    }
    mem_->WritePtr(self_ + 2, p);
}

void WordTable::FreeWordTable() {
    if (!*this) return;
    FarPtr p = TableData();
    if (IsNull(p)) return;
    mem_->MemoryPool.Free(p, uint16_t(2 * mem_->cpu.rd8(p + 1) + 4));
    mem_->WritePtr(self_ + 2, kNull);
}

void WordTable::Destroy() {
    if (!*this) return;
    FreeWordTable();
    mem_->MainHeap.Free(self_, kTableRecordSize);
    self_ = kNull;
}

uint8_t WordTable::Byte(int i) const {
    FarPtr p = TableData();
    return IsNull(p) ? 0 : mem_->cpu.rd8(p + i);
}

// The index is a byte offset and must lie inside the block. Byte 1 has to keep its value, since
// FreeWordTable derives the block size from it.
void WordTable::SetByte(int i, uint8_t v) {
    FarPtr p = TableData();
    if (!IsNull(p)) mem_->cpu.wr8(p + i, v);
}

uint16_t WordTable::Entry(uint16_t k) const {
    FarPtr p = TableData();
    if (IsNull(p) || k == 0 || k > mem_->cpu.rd8(p + 1)) return 0;
    return mem_->cpu.rd16(p + 4 + 2 * (k - 1));
}

// Entry 3 lies at offset 4 + 2 * 2 = 8. A store outside the table is dropped; it does not grow the
// table.
void WordTable::SetEntry(uint16_t k, uint16_t v) {
    FarPtr p = TableData();
    if (IsNull(p) || k == 0 || k > mem_->cpu.rd8(p + 1)) return;
    mem_->cpu.wr16(p + 4 + 2 * (k - 1), v);
}

}  // namespace pel::player
