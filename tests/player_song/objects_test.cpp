// Sample, track and table objects, the song's collections and the module
// format's conversions, over memory placed directly in the machine.
#include <gtest/gtest.h>

#include <vector>

#include "machine.hpp"
#include "memory/memory.hpp"
#include "song/objects.hpp"
#include "song/song.hpp"

namespace pel::player {
namespace {

// Fixture with a 256 KB main heap (2000:0000 to 6000:0000), large enough for a sample that spans
// two blocks. No DOS heap is inserted, so the pool serves its requests from the main heap. That
// lets the tests detect a leak by checking that HeapTop has come back to HeapOrigin: a block still
// in use would hold the top up.
struct Objects : ::testing::Test {
    Machine m;
    Memory mem{m, 0x1FF0, FarPtr(0x2000, 0), FarPtr(0x6000, 0)};
    void SetUp() override { mem.InitMemoryPool(); }

    // A one-block sample with the given bytes, as a loader hands it over.
    SampleHeader MakeSample(const std::vector<int8_t>& bytes, uint32_t loopStart = 0, uint32_t loopLength = 0) {
        // The period scale fields are left unset, so tests that don't fill them see the defaults
        // SetSampleHeader supplies. The block is handed over with the header: the sample object
        // frees it later, so the caller must not.
        SampleHeader h;
        h.Length = uint32_t(bytes.size());
        h.LoopStart = loopStart;
        h.LoopLength = loopLength;
        h.SampleVolume = 40;
        // Sized by SampleBlockBytes rather than the bare length, because the sample keeps slack
        // bytes behind its end and the block must be freed with the size it was allocated with.
        mem.MemoryPool.Alloc(h.Data, SampleBlockBytes(h.Length));
        // EXPECT, not ASSERT: the fatal form returns without a value and can't be used in a
        // function that returns a header.
        EXPECT_FALSE(IsNull(h.Data));
        m.writeBlock(h.Data, bytes.data(), bytes.size());
        return h;
    }
    std::vector<int8_t> Bytes(FarPtr p, size_t n) {
        std::vector<int8_t> v(n);
        m.readBlock(p, v.data(), n);
        return v;
    }
};

uint32_t Lin(FarPtr p) { return p.linear(); }

// Steps of 7 wrap through the signed byte range (-100, -93, ... 124, -125), so neighbouring bytes
// differ and a copy that is off by one shows up.
std::vector<int8_t> Ramp(size_t n) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int8_t(i * 7 - 100);
    return v;
}

TEST_F(Objects, HeaderVolumeAndPeriodScaleAreNormalised) {
    SampleObject s = SampleObject::Create(mem);
    ASSERT_TRUE(s);
    SampleHeader h = MakeSample(Ramp(300));
    h.SampleVolume = 64;
    s.SetSampleHeader(&h, false);
    SampleHeader got;
    ASSERT_TRUE(s.GetHeader(got));
    // 64 is the module format's full volume; the stored header tops out at 63.
    EXPECT_EQ(got.SampleVolume, 63);
    EXPECT_EQ(got.PeriodScale, 8192);
    EXPECT_EQ(got.PeriodScaleBase, 8192);
    EXPECT_EQ(got.Length, 300u);
    EXPECT_TRUE(mem.MemoryPool.Owns(s.Header()));
    // A given scale keeps its base.
    SampleHeader k = MakeSample(Ramp(10));
    k.PeriodScale = 5000;
    k.PeriodScaleBase = 7000;
    // The object already holds a sample here, so this call has to release the old data before
    // taking over the new block. The HeapTop check at the end fails if it doesn't.
    s.SetSampleHeader(&k, false);
    ASSERT_TRUE(s.GetHeader(got));
    EXPECT_EQ(got.PeriodScale, 5000);
    EXPECT_EQ(got.PeriodScaleBase, 7000);
    // Setting again freed the first sample; destroying frees everything.
    uint32_t before = mem.MainHeap.FreeBytes();
    s.SetSampleName("Bass");
    EXPECT_EQ(s.NameText(), "Bass");
    s.Destroy();
    EXPECT_GT(mem.MainHeap.FreeBytes(), before);
    EXPECT_EQ(mem.Current.HeapTop, mem.Current.HeapOrigin) << "nothing left behind";
}

// With halving requested, each output byte is the mean of two input bytes, and PeriodScale doubles
// from 8192 to 16384 while its base stays at 8192. The ratio of the two therefore records the
// halving.
TEST_F(Objects, HalvingAveragesPairsAndGivesTheUpperHalfBack) {
    SampleObject s = SampleObject::Create(mem);
    std::vector<int8_t> v = Ramp(1000);
    // Pins the rounding: an arithmetic shift of -3 would give -2 instead of -1. The pairs of
    // extremes below need a sum wider than a byte, since 127 + 127 is 254.
    v[0] = -1, v[1] = -2;  // -3 / 2 truncates to -1
    v[2] = 127, v[3] = 127;
    v[4] = -128, v[5] = -128;
    SampleHeader h = MakeSample(v);
    FarPtr guard;
    mem.MemoryPool.Alloc(guard, 8);  // keeps the freed tail from merging into the top
    s.SetSampleHeader(&h, true);
    SampleHeader got;
    ASSERT_TRUE(s.GetHeader(got));
    EXPECT_EQ(got.Length, 500u);
    EXPECT_EQ(got.PeriodScale, 16384);
    EXPECT_EQ(got.PeriodScaleBase, 8192);
    std::vector<int8_t> out = Bytes(got.Data, 500);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 127);
    EXPECT_EQ(out[2], -128);
    for (size_t i = 3; i < 500; ++i) ASSERT_EQ(out[i], int8_t((v[2 * i] + v[2 * i + 1]) / 2)) << i;
    // The slack behind the halved sample stays with it and reads as silence;
    // the rest of the old block is the next free range.
    EXPECT_EQ(Bytes(AddToPointer(got.Data, 500), kSampleSlack), std::vector<int8_t>(kSampleSlack, 0));
    // The 500 kept bytes and their slack end at 512, a multiple of the heap's 8-byte unit, so the
    // tail can be freed as a part of the original block.
    EXPECT_EQ(Lin(mem.Current.FreeChain), Lin(got.Data) + 512);
}

// Each row gives the input header, then the length and loop length expected after SetSampleHeader.
// The rows sit around the limits: a loop of 2000 is halved, while 1500 is neither halved nor
// unrolled. In the last row a 20-byte loop at 10 becomes 80 bytes and the length drops from 100 to
// 90, because what followed the loop is never played.
TEST_F(Objects, WhatHalvingAndUnrollingLeaveAlone) {
    struct Case {
        uint32_t length, loopStart, loopLength;
        uint32_t wantLength, wantLoopLength;
    } cases[] = {
        {1000, 200, 500, 1000, 500},  // loop shorter than 2000: not halved
        {4000, 0, 2000, 2000, 1000},  // an unrolled 2000-byte loop: halved
        {3000, 1500, 1500, 3000, 1500},
        {128, 0, 0, 128, 0},          // neither halved nor unrolled
        {100, 0, 2, 100, 2},          // loop below 4 bytes: not made a loop
        {100, 10, 3, 100, 3},
        {100, 10, 20, 90, 80},
    };
    for (const Case& c : cases) {
        SampleObject s = SampleObject::Create(mem);
        SampleHeader h = MakeSample(Ramp(c.length), c.loopStart, c.loopLength);
        s.SetSampleHeader(&h, true);
        SampleHeader got;
        ASSERT_TRUE(s.GetHeader(got));
        EXPECT_EQ(got.Length, c.wantLength) << c.length << "/" << c.loopLength;
        EXPECT_EQ(got.LoopLength, c.wantLoopLength) << c.length << "/" << c.loopLength;
        s.Destroy();
    }
    // Checked once after all rows, so a block leaked by any one of them keeps the top above the
    // origin.
    EXPECT_EQ(mem.Current.HeapTop, mem.Current.HeapOrigin) << "every block went back";
}

TEST_F(Objects, ShortLoopIsUnrolledFourTimes) {
    SampleObject s = SampleObject::Create(mem);
    std::vector<int8_t> v = Ramp(100);
    SampleHeader h = MakeSample(v, 10, 20);
    s.SetSampleHeader(&h, true);
    SampleHeader got;
    ASSERT_TRUE(s.GetHeader(got));
    // 10 bytes before the loop plus four copies of 20; the 70 bytes that followed the loop are
    // dropped.
    EXPECT_EQ(got.Length, 90u);
    EXPECT_EQ(got.LoopStart, 10u);
    EXPECT_EQ(got.LoopLength, 80u);
    std::vector<int8_t> out = Bytes(got.Data, 90 + kSampleSlack);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(out[i], v[i]);
    // The index folds back into the original loop: i = 37 expects v[10 + 27 % 20], which is v[17].
    for (size_t i = 30; i < 90; ++i) EXPECT_EQ(out[i], v[10 + (i - 10) % 20]) << i;
    // Behind the end: the loop goes on, so a voice reading past it reads the loop's start.
    for (size_t j = 0; j < kSampleSlack; ++j) EXPECT_EQ(out[90 + j], v[10 + j]);
}

TEST_F(Objects, TwoBlockSampleIsNotHalvedAndFreesOnlyItsOwnBlocks) {
    SampleObject s = SampleObject::Create(mem);
    SampleHeader h;
    h.Length = 80000;
    // Data takes the first kMaxBlock bytes and DataHigh the remainder. Only the last block is
    // sized with slack, as the sample ends there.
    mem.MemoryPool.Alloc(h.Data, uint16_t(kMaxBlock));
    mem.MemoryPool.Alloc(h.DataHigh, SampleBlockBytes(80000 - kMaxBlock));
    ASSERT_FALSE(IsNull(h.Data));
    ASSERT_FALSE(IsNull(h.DataHigh));
    FarPtr after;
    mem.MemoryPool.Alloc(after, 64);
    // A marker right behind the sample's blocks: freeing with a wrong size could put this block on
    // the free chain, where the allocator writes its range records.
    m.fillBlock(after, 0x5A, 64);
    uint32_t freeBefore = mem.MemoryPool.FreeBytes();
    s.SetSampleHeader(&h, true);
    SampleHeader got;
    ASSERT_TRUE(s.GetHeader(got));
    EXPECT_EQ(got.Length, 80000u);
    EXPECT_EQ(got.PeriodScale, 8192);
    EXPECT_EQ(mem.MemoryPool.FreeBytes(), freeBefore - 32) << "only the header was taken";
    s.FreeSampleData();
    EXPECT_EQ(Bytes(after, 64), std::vector<int8_t>(64, 0x5A));
    FarPtr again;
    mem.MemoryPool.Alloc(again, uint16_t(kMaxBlock));
    EXPECT_EQ(again, h.Data) << "both blocks went back";
}

// A track stores notes and effects apart, each as a first cell index, a cell count and just the
// cells in that range. Cells 5 and 40 carry notes, so the note half starts at 5 and spans 40 - 5 +
// 1 = 36; only cell 5 has an effect, so that half spans 1. TrackCell counts rows from 1, so row 41
// reads cells[40].
TEST_F(Objects, TrackStoresTwoRangedHalves) {
    PackedPattern t = PackedPattern::Create(mem);
    ASSERT_TRUE(t);
    std::vector<PatternCell> cells(256);
    cells[5] = PatternCell{3, 428, 0, 13, 40};
    cells[40] = PatternCell{7, 214, 5, 0, 0};
    cells[20] = PatternCell{0, 0, 0, 0, 37};  // effect 0: not stored
    t.SetTrackCells(cells.data());
    FarPtr np = t.NotePart(), ep = t.EffectPart();
    EXPECT_EQ(m.rd8(np), 5);
    EXPECT_EQ(m.rd8(np + 1), 36);
    EXPECT_EQ(m.rd8(ep), 5);
    EXPECT_EQ(m.rd8(ep + 1), 1);
    PatternCell c;
    t.TrackCell(41, c);
    EXPECT_EQ(c, (PatternCell{7, 214, 5, 0, 0}));
    t.TrackCell(6, c);
    EXPECT_EQ(c, (PatternCell{3, 428, 0, 13, 40}));
    t.TrackCell(1, c);
    EXPECT_EQ(c, PatternCell{});
    // Cell 20 lies inside the note span but outside the effect span, so its parameter 37 is lost
    // and the cell reads as empty.
    t.TrackCell(21, c);
    EXPECT_EQ(c, PatternCell{});
    t.TrackCell(0, c);
    EXPECT_EQ(c, PatternCell{});

    std::vector<PatternCell> empty(256);
    t.SetTrackCells(empty.data());
    // The parts are fetched again because setting the cells replaces both halves, and the old
    // pointers may no longer be valid.
    np = t.NotePart();
    ep = t.EffectPart();
    EXPECT_EQ(m.rd16(np), 0);
    EXPECT_EQ(m.rd16(ep), 0);
    for (uint16_t row : {1, 64, 256}) {
        t.TrackCell(row, c);
        EXPECT_EQ(c, PatternCell{});
    }
    // A full track keeps a span below 256 cells.
    std::vector<PatternCell> full(256, PatternCell{1, 100, 0, 2, 3});
    t.SetTrackCells(full.data());
    // The span is a single byte, so 255 is the most it can hold.
    EXPECT_EQ(m.rd8(t.NotePart() + 1), 255);
    t.TrackCell(255, c);
    EXPECT_EQ(c, full[0]);
    t.Destroy();
    EXPECT_EQ(mem.Current.HeapTop, mem.Current.HeapOrigin);
}

// Entries are words numbered from 1. Index 0 and indexes past the count read as 0, and writes past
// the count are dropped, so callers need no range check of their own.
TEST_F(Objects, WordTableHoldsCountAndEntries) {
    WordTable w = WordTable::Create(mem);
    w.InitWordTable(6);
    FarPtr d = w.TableData();
    ASSERT_FALSE(IsNull(d));
    EXPECT_EQ(w.Count(), 6);
    EXPECT_EQ(m.rd8(d), 0);
    w.SetEntry(1, 0x1234);
    w.SetEntry(6, 7);
    w.SetEntry(7, 9);  // beyond the table: ignored
    EXPECT_EQ(m.rd16(d + 4), 0x1234);
    EXPECT_EQ(w.Entry(6), 7);
    EXPECT_EQ(w.Entry(7), 0);
    EXPECT_EQ(w.Entry(0), 0);
    w.Destroy();
    EXPECT_EQ(mem.Current.HeapTop, mem.Current.HeapOrigin);
}

TEST_F(Objects, CollectionsCreateItemsOnAccess) {
    Song song(mem);
    EXPECT_EQ(song.Instruments.Count, 0);
    SampleObject five = song.Instrument(5);
    ASSERT_TRUE(five);
    // Indexes start at 0, so reaching item 5 makes the count 6. Item 3 then fills a gap below it
    // and leaves the count alone.
    EXPECT_EQ(song.Instruments.Count, 6);
    SampleObject three = song.Instrument(3);
    EXPECT_EQ(three.Address(), song.Instrument(3).Address());
    EXPECT_EQ(song.Instruments.Count, 6);
    // Growing past the first capacity keeps every item.
    FarPtr first = song.Track(0).Address();
    ASSERT_TRUE(song.Track(600));
    EXPECT_EQ(song.Tracks.Count, 601);
    EXPECT_EQ(song.Track(0).Address(), first);
    // Must be set before the pattern is first accessed, since the table created then gets one
    // entry per channel.
    song.Channels = 4;
    WordTable p = song.Pattern(2);
    EXPECT_EQ(p.Count(), 4);
    // No order table entry: a zero cell.
    PatternCell c{1, 2, 3, 4, 5};
    song.SongCell(1, 1, 1, c);
    EXPECT_EQ(c, PatternCell{});
    song.DoneSong();
    EXPECT_EQ(mem.Current.HeapTop, mem.Current.HeapOrigin) << "the song gave everything back";
}

TEST_F(Objects, CreationOnAccessGivesNullWhenTheHeapIsFull) {
    // Built before the heap is filled, so only the creation on access meets a full heap.
    Song song(mem);
    // Fill the main heap to the last byte.
    std::vector<FarPtr> hog;
    // Sizes go down to the allocator's 8-byte unit, so the last pass uses up whatever the larger
    // blocks left over.
    for (uint16_t size : {uint16_t(65520), uint16_t(4096), uint16_t(256), uint16_t(8)}) {
        for (;;) {
            FarPtr p;
            mem.MainHeap.Alloc(p, size);
            if (IsNull(p)) break;
            hog.push_back(p);
        }
    }
    EXPECT_FALSE(song.Instrument(1));
    EXPECT_FALSE(song.Pattern(1));
    EXPECT_FALSE(song.Track(1));
    PatternCell c;
    song.SongCell(1, 1, 1, c);
    EXPECT_EQ(c, PatternCell{});
}

// The name ends at the first zero byte or at the given width, and spaces fill the rest. A leading
// zero therefore gives all blanks, even with characters behind it.
TEST(SongText, PaddedNameAndSongText) {
    const uint8_t intro[20] = {'I', 'n', 't', 'r', 'o'};
    EXPECT_EQ(PaddedName(intro, 20), "Intro" + std::string(15, ' '));
    const uint8_t zero[4] = {0, 'x', 'y', 'z'};
    EXPECT_EQ(PaddedName(zero, 4), "    ");
    const uint8_t full[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
    EXPECT_EQ(PaddedName(full, 4), "ABCD");
}

// Effects are stored as the format's number plus 1, leaving 0 for none; extended effects start at
// 17, so EA becomes 17 + 10 = 27. In the first row the instrument joins the high halves of bytes 0
// and 2 (1 and 2 give 12h), and the period takes the low three bits of 1Fh above 34h, giving 734h.
TEST(ModFormat, NoteConversion) {
    struct Case {
        uint8_t b[4];
        PatternCell want;
    } cases[] = {
        {{0x1F, 0x34, 0x2C, 0x30}, {0x12, 0x734, 0, 13, 48}},  // instrument and period bit fields, effect C
        {{0x00, 0x00, 0x0B, 0x12}, {0, 0, 0, 12, 13}},         // B 12h: decimal 12, plus 1
        {{0x00, 0x00, 0x0D, 0x12}, {0, 0, 0, 14, 19}},         // D 12h: 18 plus 1
        {{0x00, 0x00, 0x0D, 0x45}, {0, 0, 0, 14, 6}},          // D 45h: low six bits
        {{0x00, 0x00, 0x0E, 0xA3}, {0, 0, 0, 27, 3}},          // E A3h: extended A, parameter 3
        {{0x00, 0x00, 0x0E, 0x00}, {0, 0, 0, 17, 0}},
        {{0x00, 0x00, 0x0C, 70}, {0, 0, 0, 13, 64}},           // C 70: at most 64
        {{0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0, 0}},           // 0 with 0: none
        {{0x00, 0x00, 0x00, 0x37}, {0, 0, 0, 1, 0x37}},        // arpeggio
        {{0x00, 0x00, 0x0F, 0x06}, {0, 0, 0, 16, 6}},
        {{0x01, 0xAC, 0x81, 0x02}, {8, 0x1AC, 0, 2, 2}},
        {{0x08, 0xFF, 0xF7, 0x11}, {15, 0xFF, 0, 8, 0x11}},    // bit 3 of b0 is not period
    };
    for (const Case& c : cases) {
        // Passed by reference and lowered by breaks and jumps, so it is reset for each case.
        uint8_t rows = 64;
        PatternCell got = ConvertNote(c.b, 30, rows);
        EXPECT_EQ(got, c.want) << int(c.b[0]) << " " << int(c.b[1]) << " " << int(c.b[2]) << " " << int(c.b[3]);
        // Row 30 counts from 0, so a break or jump there leaves 31 rows to play.
        EXPECT_EQ(rows, (c.want.Effect == 12 || c.want.Effect == 14) ? 31 : 64);
    }
    // The first break or jump over all rows cuts the row count.
    uint8_t rows = 64;
    const uint8_t brk[4] = {0, 0, 0x0D, 0}, jump[4] = {0, 0, 0x0B, 0};
    ConvertNote(brk, 10, rows);
    ConvertNote(jump, 20, rows);
    // The break in row 10 leaves 11 rows; the later jump in row 20 must not raise that to 21.
    EXPECT_EQ(rows, 11);
}

TEST(ModFormat, DeltaDecodingAndLoopCopies) {
    uint8_t d[] = {0x05, 0xFE, 0x03, 0x00, 0xFA};
    DeltaDecode(d, 5);
    // Running sums modulo 256: 5 + FEh wraps to 3, and 6 + FAh wraps to 0.
    EXPECT_EQ(std::vector<uint8_t>(d, d + 5), (std::vector<uint8_t>{5, 3, 6, 6, 0}));
    // Copies fill up to 1024 bytes: 1024 / 100 gives 10, and a loop of 1025 gets none. The block
    // limit can cut this further: from 65000, five copies end at 65500, while a sixth would end at
    // 65600.
    EXPECT_EQ(LoopCopies(3000, 100), 10u);
    EXPECT_EQ(LoopCopies(2000, 1024), 1u);
    EXPECT_EQ(LoopCopies(2000, 1025), 0u);
    EXPECT_EQ(LoopCopies(2000, 4), 0u);
    EXPECT_EQ(LoopCopies(2000, 2), 0u);
    EXPECT_EQ(LoopCopies(65000, 100), 5u) << "only the copies that fit in one block";
    EXPECT_EQ(LoopCopies(65500, 100), 0u);
    EXPECT_EQ(LoopCopies(65520, 8), 0u);
}

}  // namespace
}  // namespace pel::player
