// Loading module files through DOS on the PC, and the memory manager over
// real DOS blocks.  The test body acts as the player program: it takes a DOS
// block for its program block, puts the main heap in it and calls the song
// and memory interfaces with the machine as its CPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#include "../../machine/dos/dos.hpp"  // the kernel itself (runtime/ has a dos.hpp too)
#include "machine.hpp"
#include "memory/memory.hpp"
#include "modwriter.hpp"
#include "pc.hpp"
#include "song/song.hpp"

namespace pel::player {
namespace {

using test::EmptyPattern;
using test::ModFile;
using test::ModNote;
using test::ModSample;
using test::WriteMod;

// Checks the song loader and the memory manager by writing module files to a directory that serves
// as the PC's drive, loading them through DOS, and comparing cells, headers and sample bytes with
// what went in. A test calls StartPlayer first, which boots the PC unless Boot already ran, takes
// the program block and builds the heap manager that songs allocate from. The later tests shrink
// and regrow that heap while other programs hold DOS memory. Expected sample data is recomputed
// from a length and a seed, so bytes read from a wrong offset show up as a mismatch.
std::vector<int8_t> Wave(size_t n, int seed = 1) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int8_t((i * (7 + seed) + i / 3 * seed) & 0xFF);
    return v;
}

// A four-channel module with one pattern and the given samples.
ModFile Basic(std::vector<ModSample> samples = {}) {
    ModFile f;
    f.patterns.push_back(EmptyPattern(4));
    f.samples = std::move(samples);
    return f;
}

class OnPc : public ::testing::Test {
protected:
    std::string dir;
    std::unique_ptr<Pc> pc;
    std::unique_ptr<Memory> mem;
    // Segment and size of the program block as DOS granted it. The DOS header of the block sits
    // one paragraph lower, at blockSeg - 1, which is how the arena checks find it.
    uint16_t blockSeg = 0, blockParas = 0;

    // The directory carries the suite and test name, so tests do not see one another's files.
    // Removing it first clears what an aborted run left behind.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(PEL_TEST_DRIVE) + "/player_song/" + info->test_suite_name() + "." + info->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // The memory manager was built on the machine inside the PC, so it goes first. Songs are
    // locals of the test body and are already gone by then, which matters because they give their
    // memory back to mem.
    void TearDown() override {
        mem.reset();
        pc.reset();
        std::filesystem::remove_all(dir);
    }

    // Kept apart from StartPlayer so that a test can add upper memory or take DOS blocks before
    // the player claims the rest. The fixed clock keeps runs repeatable.
    void Boot(uint32_t umbKB = 0) {
        PcConfig cfg;
        cfg.showDir = dir;
        cfg.umbKB = umbKB;
        cfg.clock = "2020-01-01T12:00:00";
        pc = std::make_unique<Pc>(cfg);
        pc->consoleSink = nullptr;
    }
    Cpu& cpu() { return pc->machine(); }

    // DOS allocate; 0 when refused (`largest` gets what DOS offered).
    uint16_t DosAlloc(uint16_t paras, uint16_t* largest = nullptr) {
        Regs r;
        r.ah = 0x48;
        r.bx = paras;
        cpu().Int(0x21, r);
        if (largest) *largest = r.bx;
        return r.cf() ? 0 : r.ax;
    }
    void DosFree(uint16_t seg) {
        Regs r;
        r.ah = 0x49;
        r.es = seg;
        cpu().Int(0x21, r);
    }
    // The player's program block: `paras` paragraphs (all there is for FFFFh),
    // its heap behind a 4 KB image.
    void StartPlayer(uint16_t paras = 0xFFFF) {
        if (!pc) Boot();
        uint16_t largest = 0;
        // The default request of FFFFh paragraphs is more than DOS can have free, so it serves as
        // a question: the call fails and BX brings back the largest free block, which the second
        // call then takes. A smaller request such as 1000h normally succeeds at once.
        blockSeg = DosAlloc(paras, &largest);
        blockParas = paras;
        if (!blockSeg) {
            blockSeg = DosAlloc(largest);
            blockParas = largest;
        }
        ASSERT_NE(blockSeg, 0) << "DOS offered " << largest << " paragraphs";
        // The heap starts 100h paragraphs, 4,096 bytes, into the block and runs to its end. The
        // bytes below it stand for the program image, and Scratch lives there.
        mem = std::make_unique<Memory>(cpu(), blockSeg, FarPtr(uint16_t(blockSeg + 0x100), 0),
                                       FarPtr(uint16_t(blockSeg + blockParas), 0));
        mem->InitMemoryPool();
    }
    // Lies 256 bytes into the block and 3,840 bytes below the heap, so DOS call parameters put
    // here do not disturb heap data. ChDir and Exec both write from its start, so its contents
    // last only until the next such call.
    FarPtr Scratch() { return FarPtr(uint16_t(blockSeg + 0x10), 0); }

    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                std::streamsize(bytes.size()));
    }
    void ChDir(const std::string& path) {
        // The extra byte copies the terminating zero, which DOS needs at the end of a path.
        cpu().writeBlock(Scratch(), path.c_str(), path.size() + 1);
        Regs r;
        r.ah = 0x3B;
        r.ds = Scratch().seg;
        r.dx = Scratch().off;
        cpu().Int(0x21, r);
        ASSERT_FALSE(r.cf()) << path;
    }
    // Runs a program of the test drive as the player runs its child; its exit code, or -1.
    int Exec(const std::string& program, const std::string& tail) {
        // The PC's drive is this test's own directory, so the program has to be copied there
        // before DOS can find it.
        std::filesystem::copy_file(std::string(PEL_TEST_DRIVE) + "/player_song/" + program, dir + "/" + program,
                                   std::filesystem::copy_options::overwrite_existing);
        FarPtr s = Scratch();
        cpu().writeBlock(s, program.c_str(), program.size() + 1);
        std::string t = " " + tail + "\r";
        // DOS wants a count byte before the command tail that leaves out the closing carriage
        // return. For the tail "R" the text is a space, R and the return, 3 bytes, so the count is
        // 2.
        cpu().wr8(s + 0x80, uint8_t(t.size() - 1));
        cpu().writeBlock(s + 0x81, t.data(), t.size());
        // The parameter block is cleared first: environment segment 0 lets the child inherit the
        // parent's, and the two FCB pointers stay null. The tail's far pointer then goes in at
        // offset 2.
        cpu().fillBlock(s + 0x100, 0, 14);
        cpu().wr32(s + 0x102, FarPtr(s.seg, 0x80).dword());
        Regs r;
        r.ax = 0x4B00;
        r.ds = s.seg;
        r.dx = 0;
        r.es = s.seg;
        r.bx = 0x100;
        cpu().Int(0x21, r);
        if (r.cf()) return -1;
        // Function 4Dh fetches the exit code of the child that just ended; AL is the code itself.
        // A result of -1 from Exec therefore means DOS could not run the program, as real codes
        // are 0 to 255.
        Regs q;
        q.ah = 0x4D;
        cpu().Int(0x21, q);
        return q.al;
    }
    // Reads the size from DOS's own arena rather than from blockParas, which keeps the start-up
    // size after the heap is resized. Returns 0 if the block is not in the arena.
    uint16_t OwnBlockParas() {
        for (const auto& b : pc->dos().arena())
            if (b.mcb == blockSeg - 1) return b.size;
        return 0;
    }
    // Reads through Data alone, so for a sample in two blocks the range must stay within the first
    // 65,520 bytes; the rest is read from DataHigh.
    std::vector<int8_t> SampleBytes(const SampleHeader& h, uint32_t from, uint32_t n) {
        std::vector<int8_t> v(n);
        cpu().readBlock(AddToPointer(h.Data, from), v.data(), n);
        return v;
    }
    // A missing header is recorded as a failure but does not stop the test; the caller then gets a
    // default header. Use it where the instrument must have data, and call GetHeader directly
    // where it must not.
    SampleHeader HeaderOf(Song& s, uint16_t i) {
        SampleHeader h;
        EXPECT_TRUE(s.Instrument(i).GetHeader(h)) << "instrument " << i;
        return h;
    }
    // The arena is a proper chain (types, sizes, ending at the top).
    void ExpectArenaIntact() {
        auto blocks = pc->dos().arena();
        ASSERT_FALSE(blocks.empty());
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            // An M block must end exactly where the next header begins: a header at 1000h with
            // size 20h puts the next one at 1021h. A Z block ends its chain, so whatever the list
            // holds after it is not compared.
            if (blocks[i].type == 'M' && blocks[i + 1].mcb > blocks[i].mcb) {
                EXPECT_EQ(blocks[i].mcb + 1 + blocks[i].size, blocks[i + 1].mcb) << "block " << i;
            }
        }
        for (const auto& b : blocks) EXPECT_TRUE(b.type == 'M' || b.type == 'Z');
    }
};

// ------------------------------------------------------------- load statuses

TEST_F(OnPc, LoadStatuses) {
    StartPlayer();
    ModFile badOrder = Basic();
    // A bad value in the last of the 128 order entries is enough to refuse the file, so the head
    // check covers the whole list and not just the part that plays.
    badOrder.orders[127] = 64;
    ModFile badTitle = Basic();
    badTitle.title = std::string("ab\x1f", 3);
    ModFile badLength = Basic();
    // One more than the 128 order entries; the restart value below goes over by the same one.
    badLength.songLength = 129;
    ModFile badRestart = Basic();
    badRestart.restart = 129;
    ModFile lowerJm = Basic();
    // The two titles differ in the case of their first word alone. The capitals give status 6 and
    // the small letters load normally, so the comparison must stay case-sensitive.
    lowerJm.title = "jmplay tune";
    ModFile jm = Basic();
    jm.title = "JMPLAY tune";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t status;
    } cases[] = {
        {"OK.MOD", WriteMod(Basic()), 1},
        {"SHORT.MOD", std::vector<uint8_t>(1500, 0), 5},
        {"HEAD.MOD", std::vector<uint8_t>(2047, 0), 5},
        {"JM.MOD", WriteMod(jm), 6},
        {"LOWER.MOD", WriteMod(lowerJm), 1},
        {"ORDER.MOD", WriteMod(badOrder), 5},
        {"TITLE.MOD", WriteMod(badTitle), 5},
        {"LENGTH.MOD", WriteMod(badLength), 5},
        {"RESTART.MOD", WriteMod(badRestart), 5},
    };
    for (const Case& c : cases) Put(c.name, c.bytes);
    for (const Case& c : cases) {
        // A fresh song for each file, so the null title and zero pattern count expected after a
        // refusal cannot be affected by an earlier load.
        Song song(*mem);
        song.Load(c.name);
        EXPECT_EQ(song.LoadStatus, c.status) << c.name;
        if (c.status >= 5) {
            EXPECT_TRUE(IsNull(song.Title)) << c.name << ": nothing filled";
            EXPECT_EQ(song.Patterns.Count, 0) << c.name;
        }
    }
    // One song goes through a failed load and then a good one, so status 3 must not stick. The
    // bare name "OK" also shows that the loader adds the extension itself.
    Song song(*mem);
    song.Load("NOSUCH");
    EXPECT_EQ(song.LoadStatus, 3);
    EXPECT_EQ(song.FileName, "NOSUCH");
    // With the player's own scratch memory the load takes no heap for it.
    song.Scratch = FarPtr(uint16_t(blockSeg + 0x20), 0);
    song.Load("OK");
    EXPECT_EQ(song.LoadStatus, 1);
    song.Scratch = kNull;
    // Every load gave its memory back with the song.
    song.DoneSong();
    // The top comes back down to the origin only when nothing is left allocated, so this one
    // comparison catches a leak from any load above.
    EXPECT_EQ(mem->Current.HeapTop, mem->Current.HeapOrigin);
}

TEST_F(OnPc, NamesDirectoryAndSongText) {
    StartPlayer();
    Put("MUS/SONG.MOD", WriteMod(Basic()));
    ModFile wow = Basic();
    wow.channels = 8;  // tag "M" in a .WOW file: 8 channels
    wow.patterns = {EmptyPattern(8)};
    Put("MUS/SONG.WOW", WriteMod(wow));
    ChDir("\\MUS");
    Song song(*mem);
    // Thirty characters go in and twelve come back. The text is set before the load and read after
    // it, so Load must leave it alone.
    song.SetSongText("0123456789abcdefghijklmnopqrst");
    // Both SONG.MOD and SONG.WOW exist here, so a name without extension has to pick .MOD.
    song.Load("SONG");
    EXPECT_EQ(song.LoadStatus, 1);
    EXPECT_EQ(song.FileName, "SONG");
    EXPECT_EQ(song.Extension, ".MOD");
    EXPECT_EQ(song.DirectoryText(), "C:\\MUS\\");
    EXPECT_EQ(song.GetSongText(), "0123456789ab");
    EXPECT_EQ(song.TitleText(), "test song           ");
    // The path goes up, down again and through a dot, in small letters. The directory and
    // extension still come out in their plain, capital form.
    song.Load("..\\mus\\.\\song.wow");
    EXPECT_EQ(song.LoadStatus, 1);
    EXPECT_EQ(song.Extension, ".WOW");
    EXPECT_EQ(song.Channels, 8);
    EXPECT_EQ(song.DirectoryText(), "C:\\MUS\\");
    // An empty text is held as a null pointer, and reading it back must give an empty string.
    song.SetSongText("");
    EXPECT_TRUE(IsNull(song.SongText));
    EXPECT_EQ(song.GetSongText(), "");
}

// ------------------------------------------------------------ tags and layout

TEST_F(OnPc, ChannelTags) {
    StartPlayer();
    struct Case {
        const char* name;
        std::array<uint8_t, 4> tag;
        int channels;
    } cases[] = {
        {"M.MOD", {'M', 0, 0, 0}, 4}, {"M.WOW", {'M', 0, 0, 0}, 8}, {"F.WOW", {'F', 0, 0, 0}, 4},
        {"SIX.MOD", {'6', 0, 0, 0}, 6}, {"EIGHT.MOD", {'8', 0, 0, 0}, 8},
    };
    // A wrong channel count moves everything behind the first pattern. With 4 bytes a cell, a
    // pattern is 64 x 4 x 4 = 1,024 bytes for four channels and 1,536 for six, so both the marker
    // in pattern 2 and the sample data would be read from the wrong place.
    for (const Case& c : cases) {
        ModFile f;
        f.tag = c.tag;
        f.channels = c.channels;
        f.orders[1] = 1;
        f.songLength = 2;
        for (int p = 0; p < 2; ++p) {
            auto pat = EmptyPattern(c.channels);
            // Last channel, last row of each pattern: a marker note.
            pat[size_t(64 * c.channels - 1)] = ModNote{uint8_t(p + 1), uint16_t(300 + p), 0, 0};
            f.patterns.push_back(pat);
        }
        f.samples = {ModSample{"one", Wave(64)}, ModSample{"two", Wave(32, 2)}};
        Put(c.name, WriteMod(f));
        Song song(*mem);
        song.Load(c.name);
        ASSERT_EQ(song.LoadStatus, 1) << c.name;
        EXPECT_EQ(song.Channels, c.channels) << c.name;
        PatternCell cell;
        // Order 2 plays the file's pattern 1, the second one, whose marker has instrument 2 and
        // period 301. Row 64 of the last channel is the final cell of that pattern.
        song.SongCell(2, 64, uint16_t(c.channels), cell);
        EXPECT_EQ(cell, (PatternCell{2, 301, 0, 0, 0})) << c.name;
        // Track numbering: pattern p, channel ch is (p - 1) x channels + ch.
        EXPECT_EQ(song.Pattern(2).Entry(uint16_t(c.channels)), 2 * c.channels) << c.name;
        EXPECT_EQ(song.Pattern(2).Count(), c.channels);
        // The samples follow the patterns: they decode right only from there.
        SampleHeader h = HeaderOf(song, 2);
        EXPECT_EQ(h.Length, 32u);
        EXPECT_EQ(SampleBytes(h, 0, 32), Wave(32, 2)) << c.name;
    }
}

TEST_F(OnPc, FifteenInstrumentFiles) {
    StartPlayer();
    ModFile f;
    f.fifteen = true;
    f.songLength = 3;
    f.restart = 1;
    f.orders = {0, 1, 0};
    f.patterns = {EmptyPattern(4), EmptyPattern(4)};
    // Index 5 in a four-channel pattern is the second row, second channel, which SongCell
    // addresses as row 2, channel 2 because it counts from 1.
    f.patterns[1][5] = ModNote{15, 0x1AC, 0xC, 20};
    for (int i = 0; i < 15; ++i) f.samples.push_back(ModSample{"s" + std::to_string(i), Wave(size_t(10 + 2 * i), i)});
    Put("OLD.MOD", WriteMod(f));
    Song song(*mem);
    song.Load("OLD");
    ASSERT_EQ(song.LoadStatus, 1);
    EXPECT_EQ(song.Channels, 4);
    EXPECT_EQ(song.SongLength, 3);
    // The file counts orders and patterns from 0 and the song from 1: restart 1 becomes 2, and the
    // orders 0, 1, 0 become 1, 2, 1. That leaves 0 free to mean no pattern, as entry 4 shows.
    EXPECT_EQ(song.RestartOrder, 2);
    EXPECT_EQ(song.OrderPattern(2), 2);
    EXPECT_EQ(song.OrderPattern(3), 1);
    EXPECT_EQ(song.OrderPattern(4), 0);
    PatternCell cell;
    song.SongCell(2, 2, 2, cell);
    // Effect numbers are also stored one higher, so Ch becomes 13; its parameter 20 is kept.
    EXPECT_EQ(cell, (PatternCell{15, 0x1AC, 0, 13, 20}));
    // Instrument 15 was built with i = 14, hence 10 + 2 x 14 = 38 bytes and seed 14. Being last,
    // it reads right only if the lengths of the fourteen before it were followed.
    EXPECT_EQ(SampleBytes(HeaderOf(song, 15), 0, 38), Wave(38, 14));
    SampleHeader h;
    EXPECT_FALSE(song.Instrument(16).GetHeader(h)) << "instruments 16 to 31 are empty";
    EXPECT_EQ(song.Instrument(16).NameText(), std::string(22, ' '));
    EXPECT_EQ(song.Instrument(1).NameText(), "s0" + std::string(20, ' '));

    // A common four-letter tag is not one of ours: the file is read as a
    // 15-instrument one, so bytes 472 to 599 (here the letters of sample
    // names 16 to 20) are its order list, and the head check fails.
    ModFile mk = Basic();
    mk.tag = {'M', '.', 'K', '.'};
    // The name of sample 16 starts at 20 + 15 x 30 = 470, so bytes 472 and 473 are the letters m
    // and e, 109 and 101. As pattern numbers both are too high.
    for (int i = 0; i < 20; ++i) mk.samples.push_back(ModSample{"Name", {}});
    Put("MK.MOD", WriteMod(mk));
    song.Load("MK");
    EXPECT_EQ(song.LoadStatus, 5);
    // With those bytes zero it loads, as 4 channels from offset 600.
    ModFile mk0 = Basic();
    mk0.tag = {'M', '.', 'K', '.'};
    Put("MK0.MOD", WriteMod(mk0));
    song.Load("MK0");
    EXPECT_EQ(song.LoadStatus, 1);
    EXPECT_EQ(song.Channels, 4);
    // Byte 470 is the song length in the 15-instrument layout, but here it is the first byte of an
    // empty sample name. A length of 0 is thus accepted by the head check.
    EXPECT_EQ(song.SongLength, 0) << "byte 470";
}

TEST_F(OnPc, PatternCountComesFromAllOrders) {
    StartPlayer();
    ModFile f;
    f.songLength = 10;
    for (int i = 0; i < 10; ++i) f.orders[size_t(i)] = uint8_t(i % 3);
    // The highest order decides how many patterns the file holds, so this 9 means ten patterns.
    // Counting from the played orders would give three, and the sample would be read out of
    // pattern data.
    f.orders[100] = 9;  // never played, still read
    for (int p = 0; p < 10; ++p) {
        f.patterns.push_back(EmptyPattern(4));
        f.patterns.back()[0] = ModNote{1, uint16_t(100 + p), 0xF, 6};
    }
    f.samples = {ModSample{"x", Wave(200)}};
    Put("TEN.MOD", WriteMod(f));
    Song song(*mem);
    // A new song has low quality on, which can halve a sample, so tests that compare longer
    // samples byte for byte switch it off.
    song.LowQuality = false;
    song.Load("TEN");
    ASSERT_EQ(song.LoadStatus, 1);
    // Patterns and tracks are numbered from 1, so each count is one above the last number: 10
    // patterns give 11, and 10 x 4 tracks give 41.
    EXPECT_EQ(song.Patterns.Count, 11);
    EXPECT_EQ(song.Tracks.Count, 41);
    EXPECT_EQ(song.OrderPattern(10), 1);
    EXPECT_EQ(song.OrderPattern(11), 0) << "entries beyond the song length stay 0";
    EXPECT_EQ(song.OrderPattern(101), 0);
    EXPECT_EQ(song.InitialSpeed, 6);
    EXPECT_EQ(song.InitialTempo, 125);
    EXPECT_EQ(song.RestartOrder, 128);
    EXPECT_EQ(song.OrderSpeed(1), 0);
    // Track (10 - 1) x 4 + 1 = 37. Its first cell has period 100 + 9 = 109, and effect Fh is
    // stored as 16.
    PackedPattern t = song.Track(37);  // pattern 10, channel 1
    PatternCell cell;
    t.TrackCell(1, cell);
    EXPECT_EQ(cell, (PatternCell{1, 109, 0, 16, 6}));
    EXPECT_EQ(SampleBytes(HeaderOf(song, 1), 0, 200), Wave(200));
}

TEST_F(OnPc, RowCountAndParameterConversions) {
    StartPlayer();
    ModFile f = Basic();
    auto& p = f.patterns[0];
    // Takes the row from 0 and the channel from 1, while SongCell takes both from 1: at(10, 3) is
    // read back as row 11, channel 3.
    auto at = [&](int row, int ch) -> ModNote& { return p[size_t(row * 4 + ch - 1)]; };
    at(10, 3) = ModNote{0, 0, 0xD, 0x12};
    at(20, 1) = ModNote{0, 0, 0xB, 0x12};
    at(5, 2) = ModNote{0x12, 0x734, 0xE, 0xA3};
    at(6, 4) = ModNote{0, 0, 0xC, 70};
    Put("CUT.MOD", WriteMod(f));
    Song song(*mem);
    song.Load("CUT");
    ASSERT_EQ(song.LoadStatus, 1);
    WordTable header = song.PatternAtOrder(1);
    // The Dh effect in the eleventh row ends the pattern, so 11 rows count. The Bh effect ten rows
    // later does not raise that number, though its cell can still be read below.
    EXPECT_EQ(header.RowCount(), 11);
    EXPECT_EQ(header.PatternSpeed(), 0);
    PatternCell c;
    song.SongCell(1, 11, 3, c);
    // Here the parameter 12h is taken as a plain byte: 18 + 1 = 19. In the Bh cell below the same
    // 12h is taken as the decimal digits 1 and 2, so it becomes 12 + 1 = 13.
    EXPECT_EQ(c, (PatternCell{0, 0, 0, 14, 19}));
    song.SongCell(1, 21, 1, c);
    EXPECT_EQ(c, (PatternCell{0, 0, 0, 12, 13}));
    song.SongCell(1, 6, 2, c);
    // An Eh effect is split by its high digit: A3h becomes effect 17 + 10 = 27 with parameter 3.
    // The volume 70 in the next cell is cut to 64.
    EXPECT_EQ(c, (PatternCell{0x12, 0x734, 0, 27, 3}));
    song.SongCell(1, 7, 4, c);
    EXPECT_EQ(c, (PatternCell{0, 0, 0, 13, 64}));
    song.SongCell(2, 1, 1, c);
    EXPECT_EQ(c, PatternCell{}) << "order 2 holds no pattern";
}

// ----------------------------------------------------------------- samples

TEST_F(OnPc, DeltaCodedSamplesAndRecordFields) {
    StartPlayer();
    ModSample a{"Intro", {5, 3, 6, -7}};
    a.volume = 64;
    ModSample b{"", Wave(1000)};
    b.volume = 99;
    b.loopStartWords = 0;
    b.loopLengthWords = 1;  // 2 bytes: plays once, not unrolled
    ModFile f = Basic({a, b});
    Put("DELTA.MOD", WriteMod(f));
    std::vector<uint8_t> bytes = WriteMod(f);
    // The two samples close the file, 4 bytes and then 1,000, so this is the offset of the first
    // one's data.
    size_t s1 = bytes.size() - 1000 - 4;
    EXPECT_EQ(bytes[s1], 0x05);
    // Stored bytes are differences from the sample before: 3 - 5 = -2 is FEh, then 6 - 3 = 3. The
    // loader has to add them up again to get 5, 3, 6, -7.
    EXPECT_EQ(bytes[s1 + 1], 0xFE);
    EXPECT_EQ(bytes[s1 + 2], 0x03);
    Song song(*mem);
    song.LowQuality = false;
    song.Load("DELTA");
    ASSERT_EQ(song.LoadStatus, 1);
    SampleHeader h = HeaderOf(song, 1);
    EXPECT_EQ(SampleBytes(h, 0, 4), (std::vector<int8_t>{5, 3, 6, -7}));
    // Volumes stop at 63, so both 64 and 99 end up there.
    EXPECT_EQ(h.SampleVolume, 63);
    EXPECT_EQ(song.Instrument(1).NameText(), "Intro" + std::string(17, ' '));
    h = HeaderOf(song, 2);
    EXPECT_EQ(h.Length, 1000u);
    EXPECT_EQ(h.LoopLength, 2u);
    EXPECT_EQ(h.SampleVolume, 63);
    // A silent instrument keeps its name and has no header.
    SampleHeader none;
    EXPECT_FALSE(song.Instrument(3).GetHeader(none));
}

TEST_F(OnPc, LoopUnrolling) {
    StartPlayer();
    ModSample s1{"a", Wave(3000)};
    s1.loopStartWords = 1250, s1.loopLengthWords = 50;  // 100 bytes at 2500
    ModSample s2{"b", Wave(65000, 2)};
    s2.loopStartWords = 32450, s2.loopLengthWords = 50;  // 100 bytes at the end
    ModSample s3{"c", Wave(3000, 3)};
    s3.loopStartWords = 0, s3.loopLengthWords = 500;  // 1000 bytes: unrolled to 2000, then halved
    ModSample s4{"d", Wave(4000, 4)};
    s4.loopStartWords = 0, s4.loopLengthWords = 750;  // 1500 bytes: left alone
    ModSample s5{"e", Wave(65500, 5)};
    s5.loopStartWords = 32700, s5.loopLengthWords = 50;  // no copy fits
    ModSample s6{"f", Wave(600, 6)};
    s6.loopStartWords = 50, s6.loopLengthWords = 40;  // loop clamped? no: 100+80 < 600
    Put("LOOPS.MOD", WriteMod(Basic({s1, s2, s3, s4, s5, s6})));

    Song song(*mem);
    song.LowQuality = false;
    song.Load("LOOPS");
    ASSERT_EQ(song.LoadStatus, 1);
    SampleHeader h = HeaderOf(song, 1);
    // A loop is repeated 1,024 / length times, rounded down. For 100 bytes that is 10 copies, so
    // the loop grows to 1,100 bytes and the sample from 3,000 to 4,000.
    EXPECT_EQ(h.Length, 4000u);
    EXPECT_EQ(h.LoopStart, 2500u);
    EXPECT_EQ(h.LoopLength, 1100u);
    std::vector<int8_t> v = SampleBytes(h, 0, 4000 + kSampleSlack);
    std::vector<int8_t> w = Wave(3000);
    for (size_t i = 0; i < 2600; ++i) ASSERT_EQ(v[i], w[i]) << i;
    // The copies follow the loop directly and replace the 400 bytes that came after it in the
    // file, since playback does not get past the loop end.
    for (size_t i = 2600; i < 3600; ++i) ASSERT_EQ(v[i], w[2500 + (i - 2500) % 100]) << i;
    for (size_t i = 3600; i < 4000 + kSampleSlack; ++i) ASSERT_EQ(v[i], 0) << "unfilled bytes are zero: " << i;

    h = HeaderOf(song, 2);
    EXPECT_EQ(h.Length, 65500u) << "five copies fit in one block, ten do not";
    // Ten copies would need 66,000 bytes, more than the 65,520 of one block. Five bring 65,000 to
    // 65,500 and the loop to 100 + 500 = 600, so the last 100 bytes must equal the loop's first
    // 100.
    EXPECT_EQ(h.LoopLength, 600u);
    EXPECT_EQ(SampleBytes(h, 65400, 100), SampleBytes(h, 64900, 100));
    h = HeaderOf(song, 3);
    EXPECT_EQ(h.Length, 3000u + 1000);
    EXPECT_EQ(h.LoopLength, 2000u);
    h = HeaderOf(song, 4);
    EXPECT_EQ(h.Length, 4000u);
    // 1,024 / 1,500 rounds down to no copies, so the loop and the length stay as stored.
    EXPECT_EQ(h.LoopLength, 1500u);
    h = HeaderOf(song, 5);
    // One copy would already make 65,600 bytes, past the 65,520 limit.
    EXPECT_EQ(h.Length, 65500u);
    EXPECT_EQ(h.LoopLength, 100u);
    EXPECT_EQ(SampleBytes(h, 0, 65500), Wave(65500, 5));
    h = HeaderOf(song, 6);
    // 1,024 / 80 gives 12 copies, so 960 bytes are added and the loop is 13 x 80 = 1,040 bytes
    // long.
    EXPECT_EQ(h.Length, 600u + 12 * 80);
    EXPECT_EQ(h.LoopLength, 13u * 80);

    // Low quality: the 2000-byte unrolled loop is halved, the 1100 and 1500 ones are not.
    Song lq(*mem);
    lq.Load("LOOPS");
    ASSERT_EQ(lq.LoadStatus, 1);
    EXPECT_EQ(HeaderOf(lq, 1).Length, 4000u);
    EXPECT_EQ(HeaderOf(lq, 3).Length, 2000u);
    EXPECT_EQ(HeaderOf(lq, 3).LoopLength, 1000u);
    EXPECT_EQ(HeaderOf(lq, 3).PeriodScale, 16384);
    EXPECT_EQ(HeaderOf(lq, 4).Length, 4000u);
}

TEST_F(OnPc, TwoBlockSamplesAreTakenAsStored) {
    StartPlayer();
    ModSample big{"big", Wave(80000, 7)};
    ModSample after{"after", {1, 2, 3, 4}};
    Put("BIG.MOD", WriteMod(Basic({big, after})));
    // Both settings must give the same result, since a sample in two blocks is neither halved nor
    // unrolled.
    for (bool lowQuality : {false, true}) {
        Song song(*mem);
        song.LowQuality = lowQuality;
        song.Load("BIG");
        ASSERT_EQ(song.LoadStatus, 1);
        SampleHeader h = HeaderOf(song, 1);
        EXPECT_EQ(h.Length, 80000u) << "never halved";
        ASSERT_FALSE(IsNull(h.DataHigh));
        std::vector<int8_t> w = Wave(80000, 7);
        EXPECT_EQ(SampleBytes(h, 0, 65520), std::vector<int8_t>(w.begin(), w.begin() + 65520));
        // The first block takes 65,520 bytes, so 80,000 - 65,520 = 14,480 are left for the second.
        std::vector<int8_t> high(14480);
        cpu().readBlock(h.DataHigh, high.data(), high.size());
        EXPECT_EQ(high, std::vector<int8_t>(w.begin() + 65520, w.end()));
        EXPECT_EQ(SampleBytes(HeaderOf(song, 2), 0, 4), (std::vector<int8_t>{1, 2, 3, 4}));
    }
    EXPECT_EQ(mem->Current.HeapTop, mem->Current.HeapOrigin);

    // The longest record (65,535 words) is more than two blocks hold: the
    // last 30 bytes are passed over and the next sample still reads right.
    ModSample longest{"longest", Wave(131070, 3)};
    // The loop runs from byte 130,000 to 131,070, the end of the record, so it reaches into the 30
    // bytes that two blocks of 65,520 cannot hold.
    longest.loopStartWords = 65000, longest.loopLengthWords = 535;
    Put("LONG.MOD", WriteMod(Basic({longest, after})));
    Song song(*mem);
    song.Load("LONG");
    ASSERT_EQ(song.LoadStatus, 1);
    SampleHeader h = HeaderOf(song, 1);
    EXPECT_EQ(h.Length, 131040u);
    EXPECT_EQ(h.LoopLength, 1070u);
    // The cut shortens the sample to 131,040 but keeps the loop's length of 1,070, so its start
    // moves back by 30 bytes, from 130,000 to 129,970.
    EXPECT_EQ(h.LoopStart, 131040u - 1070);
    std::vector<int8_t> high(65520);
    cpu().readBlock(h.DataHigh, high.data(), high.size());
    std::vector<int8_t> w = Wave(131070, 3);
    EXPECT_EQ(high, std::vector<int8_t>(w.begin() + 65520, w.begin() + 131040));
    EXPECT_EQ(SampleBytes(HeaderOf(song, 2), 0, 4), (std::vector<int8_t>{1, 2, 3, 4}));
}

TEST_F(OnPc, TruncatedFilesKeepWhatWasRead) {
    StartPlayer();
    ModFile f = Basic({ModSample{"a", Wave(400)}, ModSample{"b", Wave(400, 2)}, ModSample{"c", Wave(400, 3)}});
    f.songLength = 2;
    f.orders[1] = 1;
    f.patterns.push_back(EmptyPattern(4));
    f.patterns[0][0] = ModNote{1, 200, 0, 0};
    f.patterns[1][0] = ModNote{2, 300, 0, 0};
    // The head is 1,084 bytes and each four-channel pattern 1,024, so sample data starts here. The
    // cuts below are counted from these figures.
    const size_t patterns = 1084 + 2 * 1024;
    f.samples[1].loopStartWords = 100, f.samples[1].loopLengthWords = 100;

    // Cut inside the second pattern: the first plays, no samples.
    f.cutAt = 1084 + 1024 + 500;
    Put("P.MOD", WriteMod(f));
    Song song(*mem);
    song.LowQuality = false;
    song.Load("P");
    EXPECT_EQ(song.LoadStatus, 2);
    PatternCell c;
    song.SongCell(1, 1, 1, c);
    EXPECT_EQ(c.Period, 200);
    EXPECT_EQ(song.Instruments.Count, 0);

    // Cut inside the second sample: it keeps 150 bytes, its loop clamped; the third is silent.
    f.cutAt = patterns + 400 + 150;
    Put("S.MOD", WriteMod(f));
    song.Load("S");
    EXPECT_EQ(song.LoadStatus, 2);
    EXPECT_EQ(HeaderOf(song, 1).Length, 400u);
    SampleHeader h = HeaderOf(song, 2);
    // The stored loop, 200 bytes at 200, lies past the 150 bytes that were read, so it becomes the
    // whole remainder. It is then unrolled 1,024 / 150 = 6 times, to 150 + 900 = 1,050 bytes.
    EXPECT_EQ(h.LoopLength, 150u + 150 * (1024 / 150));
    EXPECT_EQ(h.LoopStart, 0u);
    std::vector<int8_t> w2 = Wave(400, 2);
    EXPECT_EQ(SampleBytes(h, 0, 150), std::vector<int8_t>(w2.begin(), w2.begin() + 150));
    SampleHeader none;
    EXPECT_FALSE(song.Instrument(3).GetHeader(none));
    // Names come from the head of the file, which was read in full, so the silent instrument still
    // has its own.
    EXPECT_EQ(song.Instrument(3).NameText(), "c" + std::string(21, ' '));

    // A file that ends exactly after its last pattern: samples empty, status 2.
    f.cutAt = patterns;
    Put("E.MOD", WriteMod(f));
    song.Load("E");
    EXPECT_EQ(song.LoadStatus, 2);
    EXPECT_FALSE(song.Instrument(1).GetHeader(none));
}

// ------------------------------------------------------------ out of memory

TEST_F(OnPc, OutOfMemoryAtEachKindOfObject) {
    StartPlayer(0x1000);  // a 64 KB block; each pass puts a smaller main heap in it
    ModFile f = Basic({ModSample{"a", Wave(600)}, ModSample{"b", Wave(600, 2)}});
    f.songLength = 2;
    f.orders[1] = 1;
    f.patterns.push_back(EmptyPattern(4));
    f.patterns[1][7] = ModNote{1, 100, 3, 4};
    Put("M.MOD", WriteMod(f));
    // The small heaps below are laid over the same memory, so the fixture's manager must be gone
    // before they start writing there.
    mem.reset();
    std::set<std::string> failures;
    bool loaded = false;
    // Growing by one paragraph a pass moves the point of failure slowly through the load, so that
    // each kind of object gets its turn to be the one that does not fit. The largest size stays
    // below F000h, the room behind the image in a 64 KB block.
    for (uint32_t size = 2048; size < 0xE000 && !loaded; size += 16) {
        Memory small(cpu(), blockSeg, FarPtr(uint16_t(blockSeg + 0x100), 0),
                     AddToPointer(FarPtr(uint16_t(blockSeg + 0x100), 0), size));
        small.InitMemoryPool();
        Song song(small);
        song.Load("M");
        ASSERT_TRUE(song.LoadStatus == 4 || song.LoadStatus == 1) << int(song.LoadStatus) << " at " << size;
        if (song.LoadStatus == 1) {
            loaded = true;
            break;
        }
        // Which kind of object was missing: the last one the loader made.
        SampleHeader h;
        uint16_t n = song.Instruments.Count;
        // Tells how far the load came by what exists. Numbers start at 1, so two patterns make a
        // pattern count of 3 and eight tracks a track count of 9; anything less means that stage
        // failed. After that, a newest instrument without a header lacked its sample data, and
        // otherwise the instrument record itself did not fit.
        if (song.Patterns.Count < 3 || IsNull(song.Pattern(2).TableData()))
            failures.insert("pattern table");
        else if (song.Tracks.Count < 9)
            failures.insert("track");
        else if (n >= 2 && !song.Instrument(uint16_t(n - 1)).GetHeader(h))
            failures.insert("sample data");
        else
            failures.insert("instrument");
        song.DoneSong();
        EXPECT_EQ(small.Current.HeapTop, small.Current.HeapOrigin) << "a failed load frees what it took";
    }
    EXPECT_TRUE(loaded);
    // All four kinds must have turned up, otherwise the passes skipped a failure path and the test
    // would prove less than it says.
    EXPECT_EQ(failures, (std::set<std::string>{"pattern table", "track", "instrument", "sample data"}));
}

// ------------------------------------------------------ the memory manager on DOS

TEST_F(OnPc, GrabDosBlocksTakesUpperMemoryAndFragmentsLargestFirst) {
    Boot(30);
    // Taken before the player starts, so that it lies below the program block, and freed after the
    // player has taken the rest.
    uint16_t fragment = DosAlloc(2048 / 16);
    ASSERT_NE(fragment, 0);
    uint16_t keep = DosAlloc(1);  // keeps the fragment apart from the big block
    ASSERT_NE(keep, 0);
    StartPlayer();
    DosFree(fragment);
    mem->GrabDosBlocks();
    // One heap for the upper memory and one for the freed fragment. The single paragraph in keep
    // stays allocated and is not part of either.
    ASSERT_EQ(mem->DosHeaps.MemberCount(), 2u);
    HeapObject* upper = mem->DosHeaps.Member(0);
    HeapObject* frag = mem->DosHeaps.Member(1);
    EXPECT_GE(upper->HeapOrigin.seg, 0xD000) << "upper memory, through the link";
    // The 32 bytes of tolerance leave room for DOS's block headers.
    EXPECT_NEAR(double(upper->Capacity()), 30.0 * 1024, 32);
    EXPECT_EQ(frag->HeapOrigin, FarPtr(fragment, 0));
    EXPECT_EQ(frag->Capacity(), 2048u);
    // DOS has nothing left; the link is back off.
    uint16_t largest = 0;
    EXPECT_EQ(DosAlloc(0xFFFF, &largest), 0);
    EXPECT_EQ(largest, 0);
    Regs r;
    // Function 5802h reports whether upper memory is linked into the DOS chain; 0 in AL means it
    // is not. A link left on would let later DOS requests land in upper memory.
    r.ax = 0x5802;
    cpu().Int(0x21, r);
    EXPECT_EQ(r.al, 0);

    // Song data goes to the DOS heaps first.
    Put("U.MOD", WriteMod(Basic({ModSample{"a", Wave(4000)}, ModSample{"b", Wave(20000)}})));
    Song song(*mem);
    song.Load("U");
    ASSERT_EQ(song.LoadStatus, 1);
    EXPECT_TRUE(upper->Owns(HeaderOf(song, 1).Data));
    EXPECT_TRUE(upper->Owns(HeaderOf(song, 2).Data));
    EXPECT_TRUE(upper->Owns(song.OrderTable));
    EXPECT_TRUE(mem->MainHeap.Owns(song.Instrument(1).Address())) << "object records come from the main heap";
    song.DoneSong();
    EXPECT_EQ(upper->FreeBytes(), upper->Capacity());
}

TEST_F(OnPc, NoFreeDosMemoryLeavesThePoolWithTheMainHeap) {
    StartPlayer();
    // The player holds the largest free block and there is no upper memory, so the grab finds
    // nothing. The pool must then pass requests on to the main heap.
    mem->GrabDosBlocks();
    EXPECT_EQ(mem->DosHeaps.MemberCount(), 0u);
    FarPtr p;
    mem->MemoryPool.Alloc(p, 1000);
    EXPECT_TRUE(mem->MainHeap.Owns(p));
}

TEST_F(OnPc, ResizeMainHeapShrinksForTheChildAndRegrows) {
    StartPlayer();
    const uint32_t capacity = mem->MainHeap.Capacity();
    const FarPtr startEnd = mem->StartupHeapEnd;
    EXPECT_EQ(startEnd, FarPtr(uint16_t(blockSeg + blockParas), 0));
    FarPtr used[3];
    // The request is 13,334 bytes, which the heap rounds up to 13,336, a multiple of 8. The frees
    // below pass the rounded size.
    for (auto& u : used) mem->MemoryPool.Alloc(u, 40000 / 3 + 1);  // 3 x 13,336 = 40,008 bytes
    const FarPtr gap = used[1];
    mem->MemoryPool.Free(used[1], 13336);  // a free range below the top counts as used
    // Zero asks for the smallest heap that keeps what is in use. The third allocation still sits
    // at the top, so the limit ends at 40,008 bytes even though the middle third is free.
    mem->ResizeMainHeap(0);
    const uint32_t origin = mem->Current.HeapOrigin.linear();
    EXPECT_EQ(mem->Current.HeapLimit.linear(), origin + 40008);
    EXPECT_EQ(mem->MainHeap.HeapLimit, mem->Current.HeapLimit);
    EXPECT_EQ(mem->MainHeap.Capacity(), 40008u);
    auto blocks = pc->dos().arena();
    auto mine = std::find_if(blocks.begin(), blocks.end(), [&](auto& b) { return b.mcb == blockSeg - 1; });
    ASSERT_NE(mine, blocks.end());
    // DOS sizes blocks in paragraphs, so the end is rounded up: 40,008 bytes become 40,016, while
    // the heap limit itself stays at 40,008.
    EXPECT_EQ(uint32_t(blockSeg + mine->size) * 16, (origin + 40008 + 15) & ~15u) << "block ends at the limit";
    ExpectArenaIntact();

    // The child gets the rest; the allocator works on below the limit
    // without touching DOS's header behind the block.
    uint16_t child = DosAlloc(0x2000);
    ASSERT_NE(child, 0);
    FarPtr again;
    // The freed middle is the one range left below the limit, so this request gets exactly that
    // address and the next one, for just 16 bytes, gets null.
    mem->MainHeap.Alloc(again, 13336);
    EXPECT_EQ(again, gap);
    FarPtr none;
    mem->MainHeap.Alloc(none, 16);
    EXPECT_TRUE(IsNull(none));
    mem->MainHeap.Free(again, 13336);
    // This frees the piece at the top of the heap, right beside the header of the child's block,
    // which the arena check then finds unharmed.
    mem->MainHeap.Free(used[2], 13336);
    ExpectArenaIntact();
    DosFree(child);

    mem->ResizeMainHeap(int32_t(capacity));
    EXPECT_EQ(mem->Current.HeapLimit, startEnd);
    EXPECT_EQ(mem->MainHeap.Capacity(), capacity);
    mem->ResizeMainHeap(1000000000);
    EXPECT_EQ(mem->Current.HeapLimit, startEnd) << "never above the start-up end";
    ExpectArenaIntact();
}

TEST_F(OnPc, RegrowRefusedByDosFollowsWhatDosGranted) {
    StartPlayer();
    const uint32_t capacity = mem->MainHeap.Capacity();
    FarPtr used;
    mem->MemoryPool.Alloc(used, 5000);
    mem->ResizeMainHeap(0);
    // A resident program settles right behind the shrunk block.
    uint16_t hole = DosAlloc(0x100);
    ASSERT_NE(hole, 0);
    uint16_t tsr = DosAlloc(0x100);
    ASSERT_NE(tsr, 0);
    DosFree(hole);
    mem->ResizeMainHeap(int32_t(capacity));
    // The paragraph at tsr - 1 is the resident block's header, so the heap may reach up to it but
    // not include it.
    EXPECT_EQ(mem->Current.HeapLimit, FarPtr(uint16_t(tsr - 1), 0)) << "the heap ends where DOS let the block end";
    auto blocks = pc->dos().arena();
    auto mine = std::find_if(blocks.begin(), blocks.end(), [&](auto& b) { return b.mcb == blockSeg - 1; });
    ASSERT_NE(mine, blocks.end());
    EXPECT_EQ(blockSeg + mine->size, tsr - 1);
    // Filling the heap stays inside the block: the TSR's header is intact.
    for (;;) {
        FarPtr p;
        mem->MemoryPool.Alloc(p, 4000);
        if (IsNull(p)) break;
        // Writing over each piece makes a limit that is too high visible, because the fill would
        // then destroy the header checked below.
        cpu().fillBlock(p, 0xEE, 4000);
    }
    ExpectArenaIntact();
    EXPECT_EQ(cpu().rd8(FarPtr(uint16_t(tsr - 1), 0)), 'M');
}

TEST_F(OnPc, SongSurvivesAChildThatTakesAllMemory) {
    StartPlayer();
    ModFile f = Basic({ModSample{"a", Wave(30000)}, ModSample{"b", Wave(30000, 2)}});
    // Index 17 is the fifth row, second channel, read back below as row 5, channel 2.
    f.patterns[0][17] = ModNote{2, 400, 0xC, 33};
    Put("KEEP.MOD", WriteMod(f));
    Song song(*mem);
    song.LowQuality = false;
    song.Load("KEEP");
    ASSERT_EQ(song.LoadStatus, 1);
    const uint32_t capacity = mem->MainHeap.Capacity();
    // Noted before the shrink, as the block must afterwards end at this address rounded up to a
    // paragraph.
    const uint32_t top = mem->Current.HeapTop.linear();
    mem->ResizeMainHeap(0);
    EXPECT_EQ(OwnBlockParas(), ((top + 15) >> 4) - blockSeg);
    // The exit code is the memory the child got, in units of 4 KB. The check below compares it
    // with the space from the heap top to 640 KB, less 8 KB of allowance.
    int code = Exec("FILLMEM.EXE", "");
    ASSERT_GE(code, 0);
    // The child had everything above the used part of the heap.
    EXPECT_GE(uint32_t(code) * 4096, 0xA0000u - top - 0x2000);
    mem->ResizeMainHeap(int32_t(capacity));
    EXPECT_EQ(mem->Current.HeapLimit, mem->StartupHeapEnd);
    EXPECT_EQ(OwnBlockParas(), blockParas);
    ExpectArenaIntact();
    // The child ran in the memory right above these samples, so unchanged bytes show that the
    // shrink kept the whole used part of the heap.
    EXPECT_EQ(SampleBytes(HeaderOf(song, 1), 0, 30000), Wave(30000));
    EXPECT_EQ(SampleBytes(HeaderOf(song, 2), 0, 30000), Wave(30000, 2));
    PatternCell c;
    song.SongCell(1, 5, 2, c);
    EXPECT_EQ(c, (PatternCell{2, 400, 0, 13, 33}));
    // The regrown heap serves again.
    FarPtr big;
    mem->MemoryPool.Alloc(big, 60000);
    EXPECT_FALSE(IsNull(big));
}

TEST_F(OnPc, AResidentChildLimitsTheRegrowToWhatDosGives) {
    StartPlayer();
    Put("KEEP.MOD", WriteMod(Basic({ModSample{"a", Wave(3000)}})));
    Song song(*mem);
    song.Load("KEEP");
    ASSERT_EQ(song.LoadStatus, 1);
    const SampleHeader h = HeaderOf(song, 1);
    // Copied out before the child runs and before the heap is filled to the brim, to be compared
    // at the very end.
    const std::vector<int8_t> before = SampleBytes(h, 0, h.Length);
    const uint32_t capacity = mem->MainHeap.Capacity();
    mem->ResizeMainHeap(0);
    // With the tail R the program stays resident, so part of the memory is still taken when the
    // heap asks for it back.
    ASSERT_GE(Exec("FILLMEM.EXE", "R"), 0);
    mem->ResizeMainHeap(int32_t(capacity));
    // The real end of the block comes from DOS's arena. It lies below the start-up end, and the
    // heap limit and capacity must both follow it.
    const uint32_t blockEnd = uint32_t(blockSeg + OwnBlockParas()) * 16;
    EXPECT_LT(blockEnd, mem->StartupHeapEnd.linear());
    EXPECT_EQ(mem->Current.HeapLimit.linear(), blockEnd) << "the heap ends where the block ends";
    EXPECT_EQ(mem->MainHeap.Capacity(), blockEnd - mem->Current.HeapOrigin.linear());
    // Filling the heap stays inside the block.
    for (;;) {
        FarPtr p;
        mem->MemoryPool.Alloc(p, 1000);
        if (IsNull(p)) break;
        EXPECT_LE(p.linear() + 1000, blockEnd);
        cpu().fillBlock(p, 0xEE, 1000);
    }
    ExpectArenaIntact();
    EXPECT_EQ(SampleBytes(h, 0, h.Length), before);
}

TEST_F(OnPc, CreationOnAccessWhileTheHeapIsShrunk) {
    StartPlayer();
    ModFile f = Basic({ModSample{"a", Wave(500)}});
    f.patterns.push_back(EmptyPattern(4));
    f.orders[1] = 1;
    // The cut falls 500 bytes into the second pattern, so the song loads with status 2 and has no
    // instruments.
    f.cutAt = 1084 + 1024 + 500;
    Put("CUT.MOD", WriteMod(f));
    Song song(*mem);
    song.Load("CUT");
    ASSERT_EQ(song.LoadStatus, 2);
    const uint32_t capacity = mem->MainHeap.Capacity();
    mem->ResizeMainHeap(0);
    // Takes the memory right behind the shrunk block, so anything created past the limit would run
    // into the child's header.
    uint16_t child = DosAlloc(0x1000);
    ASSERT_NE(child, 0);
    // The engine meets instruments, patterns and tracks the load never made:
    // made from what is free below the limit, or null.
    SampleObject late = song.Instrument(31);
    SampleHeader h;
    if (late) {
        EXPECT_FALSE(late.GetHeader(h));
    }
    // Track numbers climb from 100 to 10,050, far beyond what the file has, which forces requests
    // the small heap must in the end refuse without passing its limit.
    for (int i = 0; i < 200; ++i) song.Track(uint16_t(100 + 50 * i));
    EXPECT_LE(mem->Current.HeapTop.linear(), mem->Current.HeapLimit.linear());
    // Filled with ones beforehand, so that an empty result shows SongCell writes the cell even
    // when the pattern has nothing there.
    PatternCell c{1, 1, 1, 1, 1};
    song.SongCell(1, 1, 1, c);
    EXPECT_EQ(c, PatternCell{});
    ExpectArenaIntact();
    DosFree(child);
    mem->ResizeMainHeap(int32_t(capacity));
    // With the memory back, the same instrument can be created, so an earlier refusal must not be
    // remembered.
    EXPECT_TRUE(song.Instrument(31));
}

}  // namespace
}  // namespace pel::player
