// Row and tick sequencing: speed and tempo, orders, song end and loop, the
// order range, jumps through the SyncBlock, the sync counters, the mixing
// rate and the silent device's counter.
#include "rig.hpp"

namespace pel::player::test {
namespace {

using Sequence = EngineRig;

ModFile OneNoteSong() {
    ModFile f = Module();
    f.samples.push_back(Ramp(20000));
    f.patterns[0][0] = N(1, 428);
    return f;
}

// The ticks (1-based) on which rows were played, over n ticks.
std::vector<int> RowTicks(EngineRig& rig, int n) {
    std::vector<int> at;
    std::string last;
    for (int i = 1; i <= n; ++i) {
        rig.Tick();
        std::string where = rig.Where();
        where = where.substr(0, where.rfind('.'));
        if (where != last) at.push_back(i);
        last = where;
    }
    return at;
}

TEST_F(Sequence, FirstRowOnFirstTickSecondOnSeventh) {
    ASSERT_TRUE(Play(Module()));
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        Tick();
        seen.push_back(Where());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1.1.0", "1.1.1", "1.1.2", "1.1.3", "1.1.4", "1.1.5", "1.2.0",
                                             "1.2.1"}));
    EXPECT_EQ(TickCount(), 8u);
    EXPECT_EQ(e().Speed, 6);
    EXPECT_EQ(e().Tempo, 125);
}

TEST_F(Sequence, NoTickWhileTheBlockIsNotTaken) {
    ASSERT_TRUE(Play(OneNoteSong()));
    e().EngineTickCallback();
    EXPECT_EQ(e().Block.Busy, 1);
    uint32_t position = e().MixVoices[1].Offset();
    e().EngineTickCallback();  // the output has not taken it: rendered later
    e().EngineTickCallback();
    EXPECT_TRUE(e().RenderPending);
    EXPECT_EQ(TickCount(), 2u);
    EXPECT_EQ(e().MixVoices[1].Offset(), position);
    e().Block.Busy = 0;
    e().EngineTickCallback();  // the pending tick's audio, nothing more
    EXPECT_FALSE(e().RenderPending);
    EXPECT_EQ(e().Block.Busy, 1);
    EXPECT_EQ(TickCount(), 2u);
    EXPECT_EQ(e().MixVoices[1].Offset(), 640u * 34304 >> 16);  // two ticks of 320 frames
    e().Block.Busy = 0;
    e().EngineTickCallback();
    EXPECT_EQ(TickCount(), 3u);
    EXPECT_EQ(Where(), "1.1.2");
}

TEST_F(Sequence, SpeedAndTempoSplitAt48) {
    struct Case {
        uint8_t param;
        std::vector<int> rows;  // ticks of rows 1..3
        uint8_t speed;
        uint16_t tempo;
    } cases[] = {
        {0x00, {1, 7, 13}, 6, 125},    // F00 changes nothing
        {0x01, {1, 2, 3}, 1, 125},     // speed 1: a row every tick
        {0x30, {1, 49, 97}, 48, 125},  // F30: speed 48
        {0x31, {1, 17, 32}, 6, 49},    // F31: tempo 49
        {0xFA, {1, 4, 7}, 6, 250},     // tempo 250: RowTick steps by 2
        {0x3E, {1, 14, 26}, 6, 62},    // tempo 62: a row tick every other engine tick
    };
    for (const Case& c : cases) {
        ModFile f = Module();
        Put(f, 0, 0, 1, N(0, 0, 0xF, c.param));
        ASSERT_TRUE(Play(f));
        std::vector<int> at = RowTicks(*this, c.rows.back());
        EXPECT_EQ(at, c.rows) << int(c.param);
        EXPECT_EQ(e().Speed, c.speed) << int(c.param);
        EXPECT_EQ(e().Tempo, c.tempo) << int(c.param);
    }
}

// Two orders, speed 1: order 1 broken after row 4, order 2 whole.
ModFile TwoOrders() {
    ModFile f = Module(2);
    Put(f, 0, 0, 1, N(0, 0, 0xF, 1));
    Put(f, 0, 3, 2, N(0, 0, 0xD, 0));
    return f;
}

TEST_F(Sequence, OrdersAdvanceAndTheSongEnds) {
    ASSERT_TRUE(Play(TwoOrders()));
    Ticks(4);
    EXPECT_EQ(Where(), "1.4.0");
    Tick();
    EXPECT_EQ(Where(), "2.1.0");
    Ticks(63);
    EXPECT_EQ(Where(), "2.64.0");
    EXPECT_TRUE(e().Playing);
    EXPECT_EQ(e().NextRowNumber, Engine::kSongEnd);
    Tick();
    EXPECT_FALSE(e().Playing);
    size_t blocks = taken.size();
    uint32_t ticks = TickCount();
    Ticks(5);
    EXPECT_EQ(taken.size(), blocks);  // no more blocks
    EXPECT_EQ(TickCount(), ticks);    // nor ticks
}

TEST_F(Sequence, LoopsToTheRestartOrderOrTheFirstWhenForced) {
    ModFile f = TwoOrders();
    f.restart = 1;  // order 2
    ASSERT_TRUE(Play(f));
    Ticks(68);
    EXPECT_EQ(Where(), "2.64.0");
    Tick();
    EXPECT_EQ(Where(), "2.1.0");
    EXPECT_TRUE(e().Playing);

    cfg().ForceLoopMod = true;
    ASSERT_TRUE(Play(TwoOrders()));
    Ticks(69);
    EXPECT_EQ(Where(), "1.1.0");
    EXPECT_EQ(e().Speed, 1);  // the speed is not reset by the loop

    // Order range: first 2, last 2, forced loop: order 2 over again.
    ASSERT_TRUE(Play(TwoOrders(), 2, 0, 2));
    Tick();
    EXPECT_EQ(Where(), "2.1.0");
    Ticks(6 * 63);
    EXPECT_EQ(Where(), "2.64.0");
    Ticks(6);
    EXPECT_EQ(Where(), "2.1.0");
    // A restart order below the first is raised to it.
    ASSERT_TRUE(Play(TwoOrders(), 2, 1, 2));
    EXPECT_EQ(e().PlayRestart, 2);
}

TEST_F(Sequence, OrderRangeRefusedOrClamped) {
    EXPECT_FALSE(Play(TwoOrders(), 3, 0, 2));
    EXPECT_FALSE(e().Playing);
    ModFile empty = Module();
    empty.songLength = 0;
    EXPECT_FALSE(Play(empty));
    // A last order beyond 255: orders without patterns up to 255, then the end.
    ASSERT_TRUE(Play(TwoOrders(), 0, 0, 300));
    EXPECT_EQ(e().PlayLast, 255);
    Ticks(68);
    EXPECT_EQ(Where(), "2.64.0");
    Tick();  // order 3 has no pattern, nor any up to 255
    EXPECT_EQ(e().NextRowNumber, Engine::kSongEnd);
    // The file's "no restart" (order 128) now lies in the range: the song
    // loops there and skips to the end again, a row step at a time.
    EXPECT_EQ(e().PlayRestart, 128);
    Ticks(60);
    EXPECT_TRUE(e().Playing);
    EXPECT_LE(e().CurrentOrder, 256);
}

TEST_F(Sequence, PositionJumpAndPatternBreak) {
    // Five orders of patterns 0-4, speed 1.
    auto five = [] {
        ModFile f = Module(5);
        Put(f, 0, 0, 1, N(0, 0, 0xF, 1));
        return f;
    };
    // B00 on the last row of order 4: order 1, row 1.
    ModFile f = five();
    Put(f, 3, 63, 1, N(0, 0, 0xB, 0x00));
    ASSERT_TRUE(Play(f, 0, 0, 10));
    Ticks(4 * 64);
    EXPECT_EQ(Where(), "4.64.0");
    Tick();
    EXPECT_EQ(Where(), "1.1.0");
    // B09 (order 10) with last order 10 ends the song; with a loop it restarts.
    f = five();
    Put(f, 0, 1, 1, N(0, 0, 0xB, 0x09));
    ASSERT_TRUE(Play(f, 0, 0, 10));
    Ticks(2);
    EXPECT_EQ(e().NextRowNumber, Engine::kSongEnd);
    Tick();
    EXPECT_FALSE(e().Playing);
    cfg().ForceLoopMod = true;
    ASSERT_TRUE(Play(f, 0, 0, 10));
    Ticks(3);
    EXPECT_EQ(Where(), "1.1.0");
    cfg().ForceLoopMod = false;
    // D20 on the last row of order 3: order 4, row 1.
    f = five();
    Put(f, 2, 63, 3, N(0, 0, 0xD, 0x20));
    ASSERT_TRUE(Play(f, 0, 0, 10));
    Ticks(3 * 64 + 1);
    EXPECT_EQ(Where(), "4.1.0");
    // D00 in the middle of order 1: order 2, row 1.
    f = five();
    Put(f, 0, 9, 2, N(0, 0, 0xD, 0x00));
    ASSERT_TRUE(Play(f, 0, 0, 10));
    Ticks(11);
    EXPECT_EQ(Where(), "2.1.0");
}

TEST_F(Sequence, OrderWithoutPatternResetsAndSkips) {
    ModFile f = Module(4);
    Put(f, 0, 0, 1, N(0, 0, 0xF, 1));
    Put(f, 0, 0, 2, N(0, 0, 0xF, 0x90));
    Put(f, 0, 0, 3, N(1, 300));
    f.samples.push_back(Ramp(64));
    Put(f, 0, 1, 4, N(0, 0, 0xD, 0));  // order 1 has two rows
    ASSERT_TRUE(Play(f));
    // Orders 2 and 3 hold no pattern.
    cpu().wr8(song().OrderTable + 1, 0);
    cpu().wr8(song().OrderTable + 2, 0);
    Ticks(2);
    EXPECT_EQ(Where(), "1.2.0");
    EXPECT_EQ(View(3).period, 300);
    Tick();
    EXPECT_EQ(Where(), "4.1.0");
    EXPECT_EQ(e().CurrentOrder, 4);
    EXPECT_EQ(e().NextRowNumber, 2);
    EXPECT_EQ(e().Speed, 6);
    EXPECT_EQ(e().Tempo, 125);
    EXPECT_EQ(View(3).period, 800);
    EXPECT_EQ(View(3).volume, 0);
    EXPECT_EQ(e().ChannelStates[3].Instrument, 1);
    // No pattern up to the last order: the song ends at the next row step.
    ASSERT_TRUE(Play(f));
    for (int k = 1; k < 4; ++k) cpu().wr8(song().OrderTable + k, 0);
    Ticks(3);
    EXPECT_EQ(e().NextRowNumber, Engine::kSongEnd);
    Ticks(6);
    EXPECT_FALSE(e().Playing);
}

TEST_F(Sequence, JumpRequestsTakenAtTheNextRow) {
    auto request = [&](uint8_t order, uint8_t row) {
        cpu().wr8(sync() + 0x204, order);
        cpu().wr8(sync() + 0x205, row);
        cpu().wr8(sync() + 0x203, 1);
    };
    ModFile f = Module(6);
    Put(f, 0, 0, 1, N(0, 0, 0xF, 1));
    ASSERT_TRUE(Play(f));
    Ticks(3);
    request(5, 10);
    EXPECT_EQ(Where(), "1.3.0");
    Tick();
    EXPECT_EQ(Where(), "5.10.0");
    EXPECT_EQ(cpu().rd8(sync() + 0x203), 0);
    // Made while the last row plays (no loop): the song goes on.
    Ticks(64 - 10 + 64);
    EXPECT_EQ(Where(), "6.64.0");
    request(2, 1);
    Tick();
    EXPECT_EQ(Where(), "2.1.0");
    EXPECT_TRUE(e().Playing);
    // Made after the end: the next song starts there.
    request(6, 1);  // taken at once, then the song runs out
    Ticks(65);
    EXPECT_FALSE(e().Playing);
    request(5, 1);
    Ticks(3);
    EXPECT_EQ(cpu().rd8(sync() + 0x203), 1);  // waits for a song
    ASSERT_TRUE(Play(f));
    Tick();
    EXPECT_EQ(Where(), "5.1.0");
    // Order 0 and row 0 are taken as 1.
    request(0, 0);
    Ticks(6);  // order 5 plays at speed 6
    EXPECT_EQ(Where(), "1.1.0");
}

TEST_F(Sequence, SyncCountersCountTheCellsPlayed) {
    ModFile f = Module();
    Put(f, 0, 0, 1, N(0, 0, 8, 0x10));
    Put(f, 0, 5, 2, N(0, 0, 8, 0x10));
    Put(f, 0, 9, 4, N(0, 0, 8, 0x10));
    Put(f, 0, 9, 3, N(0, 0, 8, 0xFF));
    Put(f, 0, 9, 1, N(0, 0, 8, 0x00));
    ASSERT_TRUE(Play(f));
    cpu().wr8(sync() + 0xFF, 255);
    Ticks(6 * 10);
    EXPECT_EQ(cpu().rd8(sync() + 0x10), 3);
    EXPECT_EQ(cpu().rd8(sync() + 0xFF), 0);  // wraps at 256
    EXPECT_EQ(cpu().rd8(sync() + 0x00), 1);
    EXPECT_EQ(cpu().rd8(sync() + 0x11), 0);
    // The counters and the tick count carry over to the next song.
    ASSERT_TRUE(Play(f));
    Tick();
    EXPECT_EQ(cpu().rd8(sync() + 0x10), 4);
    EXPECT_EQ(TickCount(), 61u);
}

// ------------------------------------------------------------ mixing rate

// A card whose rates come from a 1 MHz time constant (nearest rounds up).
uint16_t TimeConstantRate(uint16_t f) {
    if (f < 3907) f = 3907;
    return uint16_t(1000000 / (1000000 / f));
}

TEST_F(Sequence, MixesAtTheRateTheCardPlays) {
    nearest = TimeConstantRate;
    cfg().SampleFreq = 16000;
    for (int song = 0; song < 3; ++song) {
        ASSERT_TRUE(Play(Module()));
        EXPECT_EQ(e().MixRate, 16129) << song;
        EXPECT_EQ(cfg().SampleFreq, 16000) << song;
        Tick();
        EXPECT_EQ(e().BlockRate, 16129);
        EXPECT_EQ(e().FramesPerTick, 322);
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken[0].size(), 322u * 4);
        EXPECT_EQ(p().out.RingSize, 16129 / 2 & 0xFFFC);
    }
    // A higher rate asked for between songs is taken.
    cfg().SampleFreq = 22050;
    ASSERT_TRUE(Play(Module()));
    EXPECT_EQ(e().MixRate, 22222);
    cfg().SampleFreq = 11025;
    ASSERT_TRUE(Play(Module()));
    EXPECT_EQ(e().MixRate, 11111);
}

TEST_F(Sequence, FallBackLowersTheRateOnUnderruns) {
    nearest = TimeConstantRate;
    cfg().SampleFreq = 16000;
    ASSERT_TRUE(Play(Module()));
    Tick();
    p().out.UnderrunCount = 1;
    Tick();
    EXPECT_EQ(p().out.UnderrunCount, 0);
    EXPECT_EQ(cfg().SampleFreq, 15800);  // the first request giving another rate
    EXPECT_EQ(e().MixRate, 15873);
    EXPECT_EQ(e().FramesPerTick, 322);  // until the next row step
    Ticks(5);
    EXPECT_EQ(e().FramesPerTick, 317);
    EXPECT_EQ(e().BlockRate, 15873);
    // Not armed: the count is dropped.
    cfg().CanFallBack = false;
    ASSERT_TRUE(Play(Module()));
    p().out.UnderrunCount = 3;
    Tick();
    EXPECT_EQ(p().out.UnderrunCount, 0);
    EXPECT_EQ(e().MixRate, 15873);
    // At the device's lowest rate nothing changes.
    cfg().CanFallBack = true;
    nearest = [](uint16_t f) -> uint16_t { return f < 8000 ? 8000 : f; };
    cfg().SampleFreq = 8000;
    ASSERT_TRUE(Play(Module()));
    p().out.UnderrunCount = 1;
    Tick();
    EXPECT_EQ(e().MixRate, 8000);
}

TEST_F(Sequence, NoMemoryForTheFrameBuffer) {
    ASSERT_TRUE(Play(Module()));
    e().StopPlaying();
    started = false;
    // Everything the pool has, taken.
    std::vector<std::pair<FarPtr, uint16_t>> held;
    for (uint16_t size : {uint16_t(65520), uint16_t(4096), uint16_t(256), uint16_t(8)}) {
        for (;;) {
            FarPtr b;
            p().mem->MemoryPool.Alloc(b, size);
            if (IsNull(b)) break;
            held.push_back({b, size});
        }
    }
    EXPECT_FALSE(e().StartPlaying(song()));
    EXPECT_EQ(song().LoadStatus, kLoadNoMemory);
    EXPECT_FALSE(e().Playing);
    Tick();
    EXPECT_TRUE(taken.empty());
    for (auto& [b, size] : held) p().mem->MemoryPool.Free(b, size);
    song().LoadStatus = kLoadOk;
    EXPECT_TRUE(e().StartPlaying(song()));
    started = true;
}

TEST_F(Sequence, RateSearchEndsWhenTheDeviceHasNoRateInRange) {
    struct Case {
        uint16_t (*rule)(uint16_t);
        uint16_t maxFreq, sample, mix;
    } cases[] = {
        {[](uint16_t) -> uint16_t { return 500; }, 44000, 16000, 500},
        {[](uint16_t) -> uint16_t { return 60000; }, 44000, 16000, 60000},
        {[](uint16_t f) -> uint16_t { return f < 5000 ? 5000 : f; }, 3000, 3000, 5000},
        {[](uint16_t f) -> uint16_t { return f; }, 22050, 30000, 22000},  // lowered in 100 Hz steps
    };
    for (const Case& c : cases) {
        nearest = c.rule;
        cfg().MaxFreq = c.maxFreq;
        e().ResetEngine();
        e().SetMixRate(c.sample);
        EXPECT_EQ(e().MixRate, c.mix) << c.mix;
    }
}

TEST_F(Sequence, TicksPerSecondZeroDoesNotDivideByZero) {
    cfg().TicksPerSec = 0;
    e().ResetEngine();
    ASSERT_TRUE(Play(Module()));
    Ticks(3);
    EXPECT_EQ(e().FramesPerTick, e().MaxFramesPerTick);
    EXPECT_EQ(TickCount(), 3u);
}

// ------------------------------------------------------------ silent timing

TEST_F(Sequence, SilentTimingFollowsTheCounter) {
    deviceSilent = true;
    p().out.SilenceTicks = 40000;  // counted before the song: not the song's
    ASSERT_TRUE(Play(Module()));
    Ticks(5);
    EXPECT_EQ(TickCount(), 0u);
    p().out.SilenceTicks += 3;
    Ticks(10);
    EXPECT_EQ(TickCount(), 3u);
    EXPECT_EQ(Where(), "1.1.2");
    p().out.SilenceTicks = 0xFFFF;
    e().SilenceTicksTaken = 0xFFFE;
    p().out.SilenceTicks = 1;  // wraps
    Ticks(10);
    EXPECT_EQ(TickCount(), 6u);
}

TEST_F(Sequence, SilentTimingStartingLaterDropsNothingAndRushesNothing) {
    ASSERT_TRUE(Play(Module()));
    Ticks(100);
    EXPECT_EQ(TickCount(), 100u);
    EXPECT_EQ(e().SilenceTicksTaken, p().out.SilenceTicks);  // no count under a card
    // The card stops consuming: silent timing on the counter from now on.
    p().out.SilenceTicks = 1234;
    p().out.SilentTiming = true;
    Ticks(20);
    EXPECT_EQ(TickCount(), 100u);
    p().out.SilenceTicks += 2;
    Ticks(20);
    EXPECT_EQ(TickCount(), 102u);
}

TEST_F(Sequence, PollOutputRunsOneTickPerPoll) {
    deviceSilent = true;
    ASSERT_TRUE(Play(Module()));
    p().out.SilenceTicks += 7;
    for (int i = 0; i < 20; ++i) p().out.PollOutput();
    EXPECT_EQ(TickCount(), 7u);
    EXPECT_EQ(Where(), "1.2.0");
}

}  // namespace
}  // namespace pel::player::test
