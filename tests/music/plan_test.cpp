// The sync plan the effect parts are timed to, checked on the built modules:
// which marks each song plays and in what order, where the parts' jump
// targets lie, and how far apart the marks are in engine ticks (50 a
// second), by stepping the row timeline as the player's engine does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "songs.hpp"

namespace pel::music::test {
namespace {

constexpr uint32_t kTicks = 50;  // engine ticks a second

struct Played {
    mod::ModFile file;
    mod::Timeline timeline;
    std::vector<PlayedMark> marks;
    std::map<int, PlayedMark> byCounter;
    uint32_t Tick(int counter) const { return byCounter.at(counter).tick; }
    // The engine tick at which the song plays an order and row, or 0.
    uint32_t TickOf(int order, int row) const {
        for (const auto& r : timeline.rows)
            if (r.order == order && r.row == row) return r.tick;
        return 0;
    }
};

Played Play(const std::string& number) {
    Played p{Song(number), {}, {}, {}};
    p.timeline = mod::SimulateTimeline(p.file);
    p.marks = PlayedMarks(p.file, p.timeline);
    for (const auto& m : p.marks) p.byCounter.emplace(m.counter, m);
    return p;
}

std::vector<int> Counters(const Played& p) {
    std::vector<int> out;
    for (const auto& m : p.marks) out.push_back(m.counter);
    return out;
}

// Every song loops, each sample fits one block and a loop is at least 4
// bytes (one word marks a sample without a loop), and no pattern row the song can reach holds a mark it does not play.
TEST(MusicPlan, EverySongLoopsAndHoldsOnlyItsMarks) {
    std::set<int> seen;
    for (const char* number : {"003", "005", "008", "014"}) {
        SCOPED_TRACE(number);
        Played p = Play(number);
        EXPECT_NE(p.timeline.loopOrder, 0);
        EXPECT_GT(p.timeline.endTick, 0u);
        for (const auto& s : p.file.samples) {
            EXPECT_LE(s.data.size(), 65520u) << s.name;
            // A one-word loop marks a sample that plays once.
            if (s.loopLengthWords > 1) {
                EXPECT_GE(s.loopLengthWords, 2) << s.name;
                EXPECT_LE(size_t(s.loopStartWords + s.loopLengthWords) * 2, s.data.size()) << s.name;
            }
        }
        std::multiset<int> inPatterns;
        for (size_t k = 0; k < p.file.patterns.size(); ++k) {
            int rows = mod::PatternRows(p.file, int(k));
            for (int r = 0; r < rows * p.file.channels; ++r) {
                const mod::ModNote& n = p.file.patterns[k][size_t(r)];
                if (n.effect == 8) inPatterns.insert(n.param);
                if (n.instrument) {
                    EXPECT_FALSE(p.file.samples[n.instrument - 1u].data.empty());
                }
            }
        }
        // Each counter once per song, and no song uses another's counter.
        std::vector<int> counters = Counters(p);
        std::multiset<int> played(counters.begin(), counters.end());
        for (int c : played) EXPECT_EQ(played.count(c), 1u) << "counter " << c;
        for (int c : inPatterns) EXPECT_TRUE(played.count(c)) << "a stray counter " << c;
        for (int c : played) EXPECT_TRUE(seen.insert(c).second) << "counter " << c << " in two songs";
    }
}

TEST(MusicPlan, OpenerAndMazeSongsHaveNoMarksAndLastLongEnough) {
    Played opener = Play("003");
    EXPECT_TRUE(opener.marks.empty());
    EXPECT_GE(opener.timeline.endTick - 1, 13 * kTicks);
    Played maze = Play("005");
    EXPECT_TRUE(maze.marks.empty());
    EXPECT_GE(maze.timeline.endTick - 1, 60 * kTicks);
}

TEST(MusicPlan, MainSongMarksInOrderWithTheirJumpTargets) {
    Played p = Play("008");
    EXPECT_EQ(Counters(p), (std::vector<int>{0x00, 0x01, 0x40, 0x06, 0x07, 0x04, 0x05, 0x43, 0x44, 0x45, 0x46,
                                             0x02, 0x03, 0x42}));
    ASSERT_EQ(p.byCounter.size(), 14u);
    EXPECT_GE(p.file.songLength, 30);
    // A part that waits for mark N + 1 makes the song jump to its target when
    // mark N has not been played: mark N comes before the target and the
    // first mark at or after it is N + 1.
    struct Target {
        int counter, order, row;
    } targets[] = {{0x00, 5, 1}, {0x06, 9, 49}, {0x04, 15, 1}, {0x02, 30, 1}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.counter);
        uint32_t at = p.TickOf(t.order, t.row);
        ASSERT_NE(at, 0u) << "the song never plays its jump target";
        EXPECT_LT(p.Tick(t.counter), at);
        const PlayedMark* next = nullptr;
        for (const auto& m : p.marks)
            if (m.tick >= at) {
                next = &m;
                break;
            }
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->counter, t.counter + 1);
    }
    // The balls need about 17 s to arrive.
    EXPECT_GE(p.Tick(0x00), 18 * kTicks);
    EXPECT_LE(p.Tick(0x00), 23 * kTicks);
    // The glass ball flies 33-38 s and dissolves at least a second before it ends.
    EXPECT_GE(p.Tick(0x06) - p.Tick(0x01), 33 * kTicks);
    EXPECT_LE(p.Tick(0x06) - p.Tick(0x01), 38 * kTicks);
    EXPECT_GE(p.Tick(0x06) - p.Tick(0x40), 1 * kTicks);
    // The logo runs 2443 frames at 70.086 Hz after its mark; the starfield's
    // mark 4 falls within the last 3 s of that, so the starfield finds it.
    const uint32_t logoEnd = p.Tick(0x07) + uint32_t(2443 * 50 / 70.086);
    EXPECT_LE(p.Tick(0x04), logoEnd);
    EXPECT_GE(p.Tick(0x04), logoEnd - 3 * kTicks);
    // The plasma is all lit 1292 frames after its mark (1100 frames of
    // scroll text, 192 of fade-in) and shows whole for at least 25 s before
    // its fade-out mark, its window moving up and down from frame 2630; the
    // song plays on for its fade-out.
    EXPECT_GE(p.Tick(0x42) - p.Tick(0x03), uint32_t((1292 / 70.086 + 25) * kTicks));
    EXPECT_GE(p.timeline.endTick - p.Tick(0x42), 3 * kTicks);
}

// The credits' 26 pages take about 182 s (one step every 3 frames: typing a
// glyph a step, 385 frames of fade and heat a page, the last page's fade-in
// of 256 frames); the fire's end mark comes after that, and the song goes on
// while the fire dies.
TEST(MusicPlan, FinaleMarksTheCreditsEnd) {
    Played p = Play("014");
    EXPECT_EQ(Counters(p), std::vector<int>{0x41});
    ASSERT_EQ(p.byCounter.size(), 1u);
    EXPECT_GE(p.Tick(0x41), 185 * kTicks);
    EXPECT_GE(p.timeline.endTick - p.Tick(0x41), 6 * kTicks);
}

// Two runs of modbuild on the same score give the same bytes as the build.
TEST(MusicBuild, IsDeterministic) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "music_build";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* number : {"003", "005", "008", "014"}) {
        SCOPED_TRACE(number);
        std::string score = std::string(PEL_MUSIC_DIR) + "/pelumbri" + number + ".score";
        for (const char* run : {"a", "b"}) {
            std::string cmd = std::string(PEL_MODBUILD) + " " + score + " " + (dir / run).string();
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
        auto shipped = ReadBytes(fs::path(PEL_SHOW_DIR) / (std::string("PELUMBRI.") + number));
        EXPECT_EQ(ReadBytes(dir / "a"), shipped);
        EXPECT_EQ(ReadBytes(dir / "b"), shipped);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pel::music::test
