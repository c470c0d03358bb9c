// modbuild on small scores: what a score's tracks, repeats, transposed and
// delayed copies, marks and pattern lengths become in the module, and the
// scores it refuses, with the line at fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "songs.hpp"

namespace pel::music::test {
namespace {

namespace fs = std::filesystem;

struct Built {
    int code = -1;
    std::string errors;
    std::optional<mod::ModFile> file;
};

// Each test builds in a directory of its own (the tests may run at once).
Built Build(const std::string& score) {
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "music_modbuild" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    std::ofstream(dir / "s.score") << score;
    fs::remove(dir / "s.mod");
    std::string cmd = std::string(PEL_MODBUILD) + " " + (dir / "s.score").string() + " " + (dir / "s.mod").string() +
                      " 2>" + (dir / "err.txt").string();
    Built b;
    b.code = std::system(cmd.c_str());
    auto err = ReadBytes(dir / "err.txt");
    b.errors.assign(err.begin(), err.end());
    if (b.code == 0) b.file = mod::ReadMod(ReadBytes(dir / "s.mod"));
    return b;
}

const char* kHead =
    "title Test\nchannels 4\nspeed 5\ntempo 150\nmark go 4A\n"
    "instrument beep 40 tone wave=square len=0.05 loop=0.05\n"
    "instrument tick 64 hat shift=1 len=0.02\n";

TEST(Modbuild, TracksRepeatsTransposesAndPlacesSongEffects) {
    Built b = Build(std::string(kHead) + "restart 2\n" +
                    "track up   @beep C-4 D-4/C20 . E-4    # a comment\n"
                    "track both [up] [up-12] ( @tick C-4 . )*2\n"
                    "pattern one 12\n"
                    "  1: [both]\n"
                    "  2: .*3 @beep G-4 ^\n"
                    "  3: [up>2v10]\n"
                    "  sync 5 go\n"
                    "pattern two 64\n"
                    "  4: @tick C-4*2\n"
                    "     . C-4\n"
                    "  fx 64 E01\n"
                    "order one two\n");
    ASSERT_EQ(b.code, 0) << b.errors;
    ASSERT_TRUE(b.file);
    const mod::ModFile& f = *b.file;
    EXPECT_EQ(f.title, "Test");
    EXPECT_EQ(f.tag, (std::array<uint8_t, 4>{'F', 0, 0, 0}));
    EXPECT_EQ(f.songLength, 2);
    EXPECT_EQ(f.restart, 1);
    ASSERT_EQ(f.patterns.size(), 2u);
    auto cell = [&](int p, int row, int ch) { return f.patterns[size_t(p)][size_t((row - 1) * 4 + ch - 1)]; };
    // Channel 1: C-4 D-4 . E-4, the same an octave down, then tick . tick .
    // (C-4 of an unshifted sample is period 428: the pitched beep is stored
    // unshifted, the highest rate at which its highest note, G-4, still has
    // a period of at least 162, and the note table holds all its notes within
    // 3 cents; the hat is shifted as its score says).
    const uint16_t periods[] = {428, 381, 0, 340, 856, 763, 0, 679};
    for (int r = 1; r <= 8; ++r) {
        EXPECT_EQ(cell(0, r, 1).period, periods[r - 1]) << r;
        EXPECT_EQ(cell(0, r, 1).instrument, periods[r - 1] ? 1 : 0) << r;
    }
    EXPECT_EQ(cell(0, 2, 1).effect, 0xC);
    EXPECT_EQ(cell(0, 2, 1).param, 0x20);
    EXPECT_EQ(cell(0, 9, 1).instrument, 2);
    EXPECT_EQ(cell(0, 9, 1).period, 214);
    EXPECT_EQ(cell(0, 10, 1).period, 0);
    // Channel 2: G-4 on row 4, cut on row 5.
    EXPECT_EQ(cell(0, 4, 2).period, 286);
    EXPECT_EQ(cell(0, 5, 2).effect, 0xC);
    EXPECT_EQ(cell(0, 5, 2).param, 0);
    // Channel 3: the track two rows late, its notes without an effect at
    // volume 10h, its last two rows dropped.
    EXPECT_EQ(cell(0, 1, 3).period, 0);
    EXPECT_EQ(cell(0, 3, 3).period, 428);
    EXPECT_EQ(cell(0, 3, 3).effect, 0xC);
    EXPECT_EQ(cell(0, 3, 3).param, 0x10);
    EXPECT_EQ(cell(0, 4, 3).period, 381);
    EXPECT_EQ(cell(0, 4, 3).param, 0x20);
    EXPECT_EQ(cell(0, 5, 3).period, 0);
    EXPECT_EQ(cell(0, 6, 3).period, 0);
    // Speed and tempo on row 1 of the first order, the mark on row 5 and the
    // pattern's end on row 12, each in the last channel free there.
    EXPECT_EQ(cell(0, 1, 4).effect, 0xF);
    EXPECT_EQ(cell(0, 1, 4).param, 5);
    EXPECT_EQ(cell(0, 1, 3).effect, 0xF);
    EXPECT_EQ(cell(0, 1, 3).param, 150);
    EXPECT_EQ(cell(0, 5, 4).effect, 8);
    EXPECT_EQ(cell(0, 5, 4).param, 0x4A);
    EXPECT_EQ(cell(0, 12, 4).effect, 0xD);
    EXPECT_EQ(mod::PatternRows(f, 0), 12);
    EXPECT_EQ(mod::PatternRows(f, 1), 64);
    // A continued channel line; a song effect beside a note that has none.
    EXPECT_EQ(cell(1, 1, 4).period, 214);
    EXPECT_EQ(cell(1, 2, 4).period, 214);
    EXPECT_EQ(cell(1, 3, 4).period, 0);
    EXPECT_EQ(cell(1, 4, 4).period, 214);
    EXPECT_EQ(cell(1, 64, 4).effect, 0xE);
    // Samples: signed bytes, a looped tone and a one-shot hat.
    ASSERT_GE(f.samples.size(), 2u);
    EXPECT_EQ(f.samples[0].name, "beep");
    EXPECT_EQ(f.samples[0].volume, 40);
    EXPECT_GT(f.samples[0].loopLengthWords, 1);
    EXPECT_EQ(f.samples[1].loopLengthWords, 1);
    // The timeline: row 1 at tick 1, then 5 x 125 / 150 ticks a row.
    mod::Timeline t = mod::SimulateTimeline(f);
    ASSERT_GE(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0].tick, 1u);
    EXPECT_EQ(t.rows[1].tick, 6u);  // at tempo 150 the row ticks go 1, 2, 3, 4, 6: past speed 5 at tick 6
    EXPECT_EQ(t.rows.size(), 12u + 64u);
    EXPECT_EQ(t.loopOrder, 2);
}

TEST(Modbuild, RefusesFaultyScoresNamingTheLine) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"pattern p 4\n  1: @beep C-4*5\norder p\n", "more than 4"},
        {"pattern p 4\n  1: @beep H-4\norder p\n", "not a note"},
        {"pattern p 4\n  1: C-4\norder p\n", "before any @instrument"},
        {"pattern p 4\n  1: [nothing]\norder p\n", "no track nothing"},
        {"pattern p 4\n  sync 2 stop\norder p\n", "no mark stop"},
        {"pattern p 4\n  1: @beep C-4/B01\norder p\n", "not written in tracks"},
        {"pattern p 4\n  1: @tick C-0\norder p\n", "beyond the period table"},
        {"pattern p 4\n  1: ./F01\n  2: ./F02\n  3: ./F03\n  4: ./F04\n  fx 1 F06\norder p\n", "no free effect slot"},
        {"instrument bad 64 tone wav=saw\npattern p 4\norder p\n", "no parameter wav"},
        {"pattern p 4\npattern q 4\norder p\n", "never played"},
        {"order p\n", "no pattern p"},
        {"channels 5\n", "4, 6 or 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Built b = Build(std::string(kHead) + c.body);
        EXPECT_NE(b.code, 0);
        EXPECT_NE(b.errors.find(c.message), std::string::npos) << b.errors;
    }
    // The line number of the fault.
    Built b = Build(std::string(kHead) + "track t @beep C-4\n\nbogus\n");
    EXPECT_NE(b.errors.find(":10: unknown statement bogus"), std::string::npos) << b.errors;
}

}  // namespace
}  // namespace pel::music::test
