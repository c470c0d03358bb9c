// The player link against a fake resident player, and without any player.
#include <gtest/gtest.h>

#include "effect_runtime.hpp"
#include "fake_player.hpp"

namespace pel::fx {
namespace {

using testing::FakePlayer;

// The fixed clock string gives every run the same starting date and time, so no result depends on
// when the tests run.
PcConfig TestConfig() {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

class PlayerLinkTest : public ::testing::Test {
protected:
    PlayerLinkTest() : pc(TestConfig()), m(pc.machine()) { testing::EnsureMultiplexVector(m); }
    // Members are built in declaration order, so pc must stay ahead of m, which refers to the
    // machine inside it.
    testing::TestPc pc;
    Machine& m;
};

TEST_F(PlayerLinkTest, DetectsThePlayerAndLinksItsSyncBlock) {
    FakePlayer fake(m);
    PlayerLink link(m);
    EXPECT_EQ(link.DetectPlayer(), 1);
    EXPECT_TRUE(link.present());
    EXPECT_EQ(link.PlayerNamePtr, FakePlayer::kName);
    EXPECT_EQ(link.SyncBlockPtr, FakePlayer::kBlock);
    EXPECT_TRUE(fake.codes.empty());  // detection calls no service
}

// Each case spoils the reply in one way and then makes the calls a part would make. A link that
// rejects the handshake must keep null far pointers and leave the fake's sync block untouched,
// even though that block exists in memory.
TEST_F(PlayerLinkTest, AnAnswerThatIsNotExactlyTheHandshakeIsNoPlayer) {
    struct Case {
        const char* what;
        uint16_t ax, mask1, mask2;
    } cases[] = {
        {"BX off by one bit", 0, uint16_t(kHandshakeMask1 ^ 0x0001), kHandshakeMask2},
        {"BX off in the top bit", 0, uint16_t(kHandshakeMask1 ^ 0x8000), kHandshakeMask2},
        {"CX off by one bit", 0, kHandshakeMask1, uint16_t(kHandshakeMask2 ^ 0x0100)},
        {"masks swapped", 0, kHandshakeMask2, kHandshakeMask1},
        {"AX not zero", 1, kHandshakeMask1, kHandshakeMask2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlayer fake(m);
        fake.replyAx = c.ax;
        fake.mask1 = c.mask1;
        fake.mask2 = c.mask2;
        // A nonzero counter makes a leak visible: SetSyncCounter(3, 0) would turn the 7 into 0,
        // and TestSyncCounter(3, 200) would compare 7 with 200 and not report equal.
        fake.counter(3) = 7;
        // Mark 4 falls at tick 1, so AwaitSyncMark(3, 5, 1) could still finish if a bad reply were
        // accepted, and the checks below would report the failure.
        fake.marks = {{1, 4}};
        PlayerLink link(m);
        EXPECT_EQ(link.DetectPlayer(), 0);
        EXPECT_EQ(link.SyncBlockPtr, FarPtr());
        EXPECT_EQ(link.PlayerNamePtr, FarPtr());
        // Everything else behaves as without a player, and nothing reaches the block.
        link.PlayerSuspendBackground();
        link.PlayerPoll();
        link.AwaitSyncMark(3, 5, 1);
        link.WaitFirstTicks();
        link.RequestSongJump(9, 9);
        link.SetSyncCounter(3, 0);
        EXPECT_TRUE(fake.codes.empty());
        EXPECT_EQ(link.ReadTickCounter(), 0u);
        EXPECT_TRUE(CounterEqual(link.TestSyncCounter(3, 200)));
        EXPECT_EQ(fake.counter(3), 7);
        EXPECT_EQ(fake.field(syncblock::kJumpRequest), 0);
        // The multiplex vector goes back before this fake leaves scope, so the next case does not
        // start with the vector pointing at a dead fake.
        SetVector(m, 0x2F, fake.previous);
    }
}

TEST_F(PlayerLinkTest, WithoutAPlayerEverythingIsANoOp) {
    PlayerLink link(m);
    // Despite its name, this holds the number of port accesses so far. The same number after all
    // the calls proves that none of them touched the hardware.
    uint64_t calls = m.portAccesses();
    EXPECT_EQ(link.DetectPlayer(), 0);
    link.PlayerSuspendBackground();
    link.PlayerResync();
    link.WaitFirstTicks();
    link.PlayerPoll();
    link.AwaitSyncMark(0, 5, 1);  // returns at once
    link.RequestSongJump(5, 1);
    link.SetSyncCounter(1, 1);
    link.PlayerResumeBackground();
    EXPECT_EQ(link.ReadTickCounter(), 0u);
    // The counter number and the compared value differ in each pass (0 against 0x55, 255 against
    // 0xAA), yet ZF is set and CF clear. A caller looping until a counter matches therefore gets
    // through without a player.
    for (int al : {0, 1, 128, 255}) {
        uint16_t f = link.TestSyncCounter(uint16_t(al), uint8_t(al ^ 0x55));
        EXPECT_TRUE(f & flag::ZF) << al;
        EXPECT_FALSE(f & flag::CF) << al;
    }
    EXPECT_EQ(m.portAccesses(), calls);

    MazePlayerLink maze(m);
    EXPECT_EQ(maze.DetectPlayer(), 0);
    maze.WaitFirstTicks();
    maze.PlayerPoll();
    EXPECT_EQ(maze.ReadTickCounter(), 0u);
}

TEST_F(PlayerLinkTest, ServicesReachTheEntryAsOneCodeWordWithTheBlockInEsSi) {
    FakePlayer fake(m);
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    link.PlayerSuspendBackground();
    link.PlayerResync();
    link.PlayerPoll();
    link.PlayerResumeBackground();
    // The codes follow the call order: suspend is 1, resync 3, poll 2 and resume 0. A change in
    // the numbering breaks the agreement with the resident player.
    EXPECT_EQ(fake.codes, (std::vector<uint16_t>{1, 3, 2, 0}));
    EXPECT_EQ(fake.argWords, (std::vector<size_t>{1, 1, 1, 1}));
    for (FarPtr p : fake.entryEsSi) EXPECT_EQ(p, FakePlayer::kBlock);
}

TEST_F(PlayerLinkTest, TickCounterIsBothWords) {
    FakePlayer fake(m);
    PlayerLink link(m);
    MazePlayerLink maze(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    ASSERT_EQ(maze.DetectPlayer(), 1);
    // The low word is full, so one more tick must carry into the high word. A reader that took
    // only the low word would give 0xFFFF here and 0 after the poll.
    m.wr32(FakePlayer::kBlock + syncblock::kTickCount, 0x0001FFFF);
    EXPECT_EQ(link.ReadTickCounter(), 0x0001FFFFu);
    EXPECT_EQ(maze.ReadTickCounter(), 0x0001FFFFu);
    link.PlayerPoll();
    EXPECT_EQ(link.ReadTickCounter(), 0x00020000u);
}

TEST_F(PlayerLinkTest, WaitFirstTicksStartsTheClockTwentyFiveTicksLater) {
    FakePlayer fake(m);
    // Starting far above 25 shows that the wait counts from its own beginning: a bare comparison
    // of this value with 25 would end without letting 25 ticks pass.
    m.wr32(FakePlayer::kBlock + syncblock::kTickCount, 1234567);  // carried over from an earlier song
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    link.PlayerResync();
    link.WaitFirstTicks();
    EXPECT_EQ(fake.polls, 25);
    EXPECT_EQ(link.ReadTickCounter(), 0u);
    link.PlayerPoll();
    EXPECT_EQ(link.ReadTickCounter(), 1u);

    // Music that ticks only on every other poll: still exactly 25 ticks.
    fake.polls = 0;
    // The flag turns true on the first poll, so ticks fall on polls 1, 3, 5 and so on. Tick 25
    // comes on poll 2 * 25 - 1 = 49, the number expected below.
    bool odd = false;
    fake.onPoll = [&odd](FakePlayer& f) {
        if ((odd = !odd)) f.Tick();
    };
    link.WaitFirstTicks();
    EXPECT_EQ(fake.polls, 49);
    EXPECT_EQ(link.ReadTickCounter(), 0u);
}

TEST_F(PlayerLinkTest, MazeCopyEndsOnceTwentyFiveTicksHavePassed) {
    // Two ticks per poll never shows 25 itself; the older copy's test is
    // "at least 25".
    FakePlayer fake(m);
    // Twelve polls give 24 ticks and the thirteenth gives 26, so a test for exactly 25 would be
    // stepped over. The counter still has to read 0 afterwards, not the surplus tick.
    fake.onPoll = [](FakePlayer& f) {
        f.Tick();
        f.Tick();
    };
    MazePlayerLink maze(m);
    ASSERT_EQ(maze.DetectPlayer(), 1);
    maze.WaitFirstTicks();
    EXPECT_EQ(fake.polls, 13);
    EXPECT_EQ(maze.ReadTickCounter(), 0u);
    EXPECT_EQ(maze.TickScratch, 0);
}

TEST_F(PlayerLinkTest, SongJumpAndCountersWriteTheSyncBlock) {
    FakePlayer fake(m);
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    link.RequestSongJump(7, 33);
    EXPECT_EQ(fake.field(syncblock::kJumpRequest), 1);
    EXPECT_EQ(fake.field(syncblock::kJumpOrder), 7);
    EXPECT_EQ(fake.field(syncblock::kJumpRow), 33);
    // Counter 200 lies above 127, so an index treated as a signed byte would land elsewhere. The
    // checks on 199 and 201 show that the write is one byte wide.
    link.SetSyncCounter(200, 9);
    EXPECT_EQ(fake.counter(200), 9);
    EXPECT_EQ(fake.counter(199), 0);
    EXPECT_EQ(fake.counter(201), 0);
}

TEST_F(PlayerLinkTest, TestSyncCounterGivesTheFlagsOfAnEightBitCompare) {
    FakePlayer fake(m);
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    using namespace flag;
    // The flags follow from the 8-bit difference counter - AL. For 3 and 5 it is 0xFE: a borrow
    // sets CF, the low nibble borrows too and sets AF, the top bit sets SF, and seven one bits
    // leave PF clear. For 0x80 and 0x01 it is 0x7F, a signed overflow, hence OF with AF.
    struct Case {
        uint8_t counter, al;
        uint16_t flags;  // CF PF AF ZF SF OF of CMP counter, AL
    } cases[] = {
        {5, 5, ZF | PF},
        {3, 5, CF | SF | AF},
        {5, 3, 0},
        {0x10, 0x01, AF | PF},
        {0x80, 0x01, OF | AF},
        {0x00, 0x80, CF | SF | OF},
        {0xFF, 0x00, SF | PF},
        {0x00, 0xFF, CF | AF},
    };
    // Only the six arithmetic flags are compared, since the returned word may carry other bits
    // that a compare does not define.
    constexpr uint16_t kArith = CF | PF | AF | ZF | SF | OF;
    for (const Case& c : cases) {
        fake.counter(17) = c.counter;
        uint16_t f = link.TestSyncCounter(17, c.al);
        EXPECT_EQ(f & kArith, c.flags) << int(c.counter) << " vs " << int(c.al);
        // The three helpers must order the bytes as unsigned: 0x80 against 0x01 is above, although
        // a signed reading would make it -128 and below.
        EXPECT_EQ(CounterEqual(f), c.counter == c.al);
        EXPECT_EQ(CounterBelow(f), c.counter < c.al);
        EXPECT_EQ(CounterAbove(f), c.counter > c.al);
    }
}

TEST_F(PlayerLinkTest, AwaitSyncMarkAsksForTheJumpWhenEarly) {
    FakePlayer fake(m);
    // A mark is a pair of tick and counter: at tick 40 counter 6 is raised. Waiting on N = 5 means
    // waiting for counter 6, so at one tick per poll the call takes 40 polls.
    fake.marks = {{40, 6}};
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    // Counter 5 is still 0, which means the music has not reached mark 5, so the jump is requested
    // before the polling starts.
    link.AwaitSyncMark(5, 5, 1);
    EXPECT_EQ(fake.field(syncblock::kJumpRequest), 1);
    EXPECT_EQ(fake.field(syncblock::kJumpOrder), 5);
    EXPECT_EQ(fake.field(syncblock::kJumpRow), 1);
    EXPECT_EQ(fake.polls, 40);
    EXPECT_EQ(fake.counter(6), 1);
}

TEST_F(PlayerLinkTest, AwaitSyncMarkAfterTheMarkRequestsNoJump) {
    FakePlayer fake(m);
    // A nonzero counter 0 says mark 0 has been played. The value 2 shows that the test is not for
    // exactly 1.
    fake.counter(0) = 2;
    fake.marks = {{3, 1}};
    PlayerLink link(m);
    ASSERT_EQ(link.DetectPlayer(), 1);
    link.AwaitSyncMark(0, 9, 9);
    EXPECT_EQ(fake.field(syncblock::kJumpRequest), 0);
    EXPECT_EQ(fake.field(syncblock::kJumpOrder), 0);
    EXPECT_EQ(fake.polls, 3);  // returns after the first poll that finds mark 1

    // Mark N + 1 already played: one poll, then back.
    fake.polls = 0;
    // Counter 1 is still set from the first wait. The single poll shows that the loop polls before
    // it looks at the counter.
    link.AwaitSyncMark(0, 9, 9);
    EXPECT_EQ(fake.polls, 1);
}

}  // namespace
}  // namespace pel::fx
