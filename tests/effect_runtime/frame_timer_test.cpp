// The frame timer on the machine's PIT, PIC and VGA: the measured period, the
// callbacks at the retrace start and at the split line, lost interrupts, the
// waits, and the BIOS timer given back.
#include <gtest/gtest.h>

#include <vector>

#include "effect_runtime.hpp"
#include "test_pc.hpp"
#include "pit.hpp"
#include "vga/vga.hpp"

namespace pel::fx {
namespace {

// 400-line timing: 449 lines of 800 dots at 25.175 MHz.
constexpr double kFrameUs = 449.0 * 800.0 / 25.175;
constexpr double kPitHz = 1193182.0;
// One frame lasts about 14,268 us, and 14,268 us * 1.193182 clocks per us gives the figure at the
// end of the line.
constexpr double kExpectedPeriod = kPitHz * kFrameUs / 1e6;  // about 17,024 clocks
constexpr int kRetraceLine = 412;

double Us(Time t) { return double(t) / double(kMicrosecond); }

PcConfig TestConfig() {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

// Time advances through Idle, so the loop ends at the first return at or after the target, which
// can be slightly late.
void RunFor(Machine& m, double us) {
    Time end = m.now() + Time(us * double(kMicrosecond));
    while (m.now() < end) m.Idle();
}

// State of the machine as seen from inside a callback; vector8 shows which handler a further IRQ0
// would reach at that moment.
struct Event {
    char kind;  // 'R' retrace, 'S' split
    Time at;
    bool inRetrace;
    FarPtr vector8;
    bool interruptsOn;
    int beamLine;  // the VGA's scan line at the callback
};

// Declaration order matters: m refers into pc and timer is built on m, so the timer is also
// destroyed before the machine it uses.
class FrameTimerTest : public ::testing::Test {
protected:
    FrameTimerTest() : pc(TestConfig()), m(pc.machine()), timer(m) {}

    void Record() {
        timer.RetraceCallback = [this] { events.push_back(Sample('R')); };
        timer.SplitCallback = [this] { events.push_back(Sample('S')); };
    }
    // Time and beam position are taken before the status port is read, because a port read itself
    // advances machine time.
    Event Sample(char kind) {
        Event e{kind, m.now(), false, GetVector(m, 8), m.InterruptsEnabled(), 0};
        int dot = 0;
        pc.vga().beam(e.beamLine, dot);
        e.inRetrace = m.in8(kStatusPort) & kRetraceBit;
        return e;
    }
    // Distances between successive retrace callbacks in microseconds, skipping split events: 30
    // retraces give 29 gaps, and fewer than two give none.
    std::vector<double> RetraceGaps() const {
        std::vector<double> gaps;
        const Event* last = nullptr;
        for (const Event& e : events)
            if (e.kind == 'R') {
                if (last) gaps.push_back(Us(e.at - last->at));
                last = &e;
            }
        return gaps;
    }

    testing::TestPc pc;
    Machine& m;
    FrameTimer timer;
    std::vector<Event> events;
};

TEST_F(FrameTimerTest, MeasuresTheFramePeriodAndArms) {
    FarPtr bios8 = GetVector(m, 8);
    uint8_t mask = m.in8(kPicMask);
    timer.StartFrameTimer(0);
    EXPECT_NEAR(timer.FramePeriod, kExpectedPeriod, 4.0);
    // The count is 256 clocks short of a frame, about 215 us or nearly 7 scan lines, so the
    // interrupt can arrive ahead of the retrace: 17024 gives 16768.
    EXPECT_EQ(timer.RetraceReload, uint16_t(timer.FramePeriod - 256));
    EXPECT_EQ(timer.SplitEnabled, 0);
    EXPECT_EQ(timer.TimerArmed, 1);
    EXPECT_EQ(timer.OldTimerVector, bios8);
    EXPECT_EQ(GetVector(m, 8), timer.isrAddress());
    EXPECT_EQ(timer.isrAddress().seg, timer.eoiStubAddress().seg);
    EXPECT_EQ(m.in8(kPicMask), mask);
    EXPECT_TRUE(m.InterruptsEnabled());
    timer.StopFrameTimer();
}

TEST_F(FrameTimerTest, RetraceCallbackRunsOncePerFrameAtTheRetraceStart) {
    Record();
    timer.StartFrameTimer(0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(timer.WaitNextFrame(), 1) << i;
    EXPECT_EQ(timer.FrameCount, 30);
    ASSERT_EQ(events.size(), 30u);
    for (const Event& e : events) {
        EXPECT_EQ(e.kind, 'R');
        EXPECT_TRUE(e.inRetrace);
        EXPECT_EQ(e.beamLine, kRetraceLine);
        EXPECT_TRUE(e.interruptsOn);
        // Interrupts are on during the callback, so vector 8 points to the stub meanwhile and a
        // further IRQ0 does not enter the frame handler again.
        EXPECT_EQ(e.vector8, timer.eoiStubAddress());
    }
    // Locked to the retrace: every frame exactly one VGA frame long.
    for (double g : RetraceGaps()) EXPECT_NEAR(g, kFrameUs, 3.0);
    EXPECT_EQ(GetVector(m, 8), timer.isrAddress());
    timer.StopFrameTimer();
}

TEST_F(FrameTimerTest, SplitCallbackRunsOncePerFrameNearTheFormulasLine) {
    for (uint16_t line : {1, 100, 250, 407}) {
        SCOPED_TRACE(line);
        events.clear();
        Record();
        timer.StartFrameTimer(line);
        uint16_t p = timer.FramePeriod;
        EXPECT_EQ(timer.SplitEnabled, 1);
        EXPECT_EQ(timer.SplitDelay, uint16_t(uint32_t(p) * (line + 35u) / 449u));
        EXPECT_EQ(timer.SplitReload, uint16_t(p - 256 - timer.SplitDelay));
        for (int i = 0; i < 12; ++i) ASSERT_EQ(timer.WaitNextFrame(), 1);
        while (events.back().kind != 'S') m.Idle();
        timer.StopFrameTimer();

        // R S R S ...: the split between two retrace callbacks.
        ASSERT_GE(events.size(), 24u);
        // Stops one short of the end because each retrace is measured against the event after it.
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            ASSERT_EQ(events[i].kind, i % 2 ? 'S' : 'R') << i;
            if (events[i].kind != 'R') continue;
            double delay = Us(events[i + 1].at - events[i].at);
            EXPECT_NEAR(delay, timer.SplitDelay / kPitHz * 1e6, 6.0);
            // The split lands near line SI - 2 (A counts from the retrace start).
            EXPECT_EQ(events[i].beamLine, kRetraceLine);
            EXPECT_NEAR(events[i + 1].beamLine, (line - 2 + 449) % 449, 1);
            EXPECT_EQ(events[i + 1].vector8, timer.eoiStubAddress());
            EXPECT_TRUE(events[i + 1].interruptsOn);
        }
        for (double g : RetraceGaps()) EXPECT_NEAR(g, kFrameUs, 3.0);
    }
}

TEST_F(FrameTimerTest, WithoutASplitLineTheSplitCallbackNeverRuns) {
    Record();
    timer.StartFrameTimer(0);
    timer.WaitFrames(10);
    timer.StopFrameTimer();
    EXPECT_GE(events.size(), 10u);
    for (const Event& e : events) EXPECT_EQ(e.kind, 'R');
}

// Each wait returns the frames counted since the previous wait returned, so late callers learn how
// many they missed.
TEST_F(FrameTimerTest, WaitsReturnTheFramesSinceTheLastWait) {
    timer.StartFrameTimer(0);
    EXPECT_EQ(timer.WaitNextFrame(), 1);
    EXPECT_EQ(timer.WaitNextFrame(), 1);
    EXPECT_EQ(timer.WaitFrames(0), 0);  // at once, nothing passed
    EXPECT_EQ(timer.WaitTwoFrames(), 2);
    EXPECT_EQ(timer.WaitFrames(5), 5);

    // Three frames pass in the loop body: the next wait returns 3 at once.
    while (uint16_t(timer.FrameCount - timer.LastFrameSeen) < 3) m.Idle();
    Time before = m.now();
    uint16_t count = timer.FrameCount;
    EXPECT_EQ(timer.WaitNextFrame(), 3);
    // Unchanged machine time proves that the wait returned without idling for another frame.
    EXPECT_EQ(m.now(), before);
    EXPECT_EQ(timer.FrameCount, count);
    EXPECT_EQ(timer.WaitFrames(2), 2);
    // Starting just after a retrace, 4.5 frames contain exactly four retrace starts, with half a
    // frame of margin on either side.
    RunFor(m, 4.5 * kFrameUs);
    EXPECT_EQ(timer.WaitFrames(0), 4);
    timer.StopFrameTimer();
}

// The fifth call is still busy when the sixth retrace passes, so that frame gets no callback and
// the next call comes at the seventh retrace.
TEST_F(FrameTimerTest, ACallbackThatOverrunsLosesOneInterrupt) {
    int calls = 0;
    timer.RetraceCallback = [&] {
        events.push_back(Sample('R'));
        if (++calls == 5) {
            // Busy for a frame and a half, interrupts enabled.
            Time end = m.now() + Time(1.5 * kFrameUs * double(kMicrosecond));
            while (m.now() < end) m.in8(kStatusPort);
        }
    };
    timer.StartFrameTimer(0);
    while (calls < 10) m.Idle();
    timer.StopFrameTimer();
    std::vector<double> gaps = RetraceGaps();
    ASSERT_GE(gaps.size(), 9u);
    // Index 4 is the gap between calls 5 and 6, the only one two frames long; later gaps return to
    // one frame, so the timer locks on again.
    for (size_t i = 0; i < gaps.size(); ++i)
        EXPECT_NEAR(gaps[i], i == 4 ? 2 * kFrameUs : kFrameUs, 3.0) << "gap after call " << i + 1;
    // FrameCount follows the callbacks, not the elapsed frames: ten calls here span eleven frames.
    EXPECT_EQ(timer.FrameCount, calls);
}

// The second start finds the timer's own handler in vector 8; saving that as the old vector would
// make the stop restore the wrong one.
TEST_F(FrameTimerTest, StartedTwiceItStillGivesTheBiosVectorBack) {
    FarPtr bios8 = GetVector(m, 8);
    timer.StartFrameTimer(0);
    timer.WaitNextFrame();
    timer.StartFrameTimer(150);
    EXPECT_EQ(timer.WaitNextFrame(), 1);
    timer.StopFrameTimer();
    EXPECT_EQ(GetVector(m, 8), bios8);
}

TEST_F(FrameTimerTest, StopGivesVectorEightAndTheBiosRateBack) {
    FarPtr bios8 = GetVector(m, 8);
    // The BIOS keeps its tick count as a 32-bit value at 0040:006C, advanced by its own IRQ0
    // handler.
    auto biosTicks = [&] { return m.rd32(FarPtr(0x40, 0x6C)); };
    timer.StartFrameTimer(100);
    uint32_t frozen = biosTicks();
    // Half a second would add about nine ticks if the BIOS handler still ran.
    RunFor(m, 500'000);
    EXPECT_EQ(biosTicks(), frozen);  // the BIOS clock stands still
    timer.StopFrameTimer();
    EXPECT_EQ(GetVector(m, 8), bios8);
    // A PIT reload of 65536 gives 1193182 / 65536, about 18.2 interrupts a second, so the
    // one-second run below sees 18 or 19 depending on where in a tick it starts.
    EXPECT_EQ(pc.pit().reload(0), 65536u);
    EXPECT_EQ(pc.pit().mode(0), 3);
    EXPECT_TRUE(m.InterruptsEnabled());
    uint32_t start = biosTicks();
    RunFor(m, 1'000'000);
    uint32_t ticks = biosTicks() - start;
    EXPECT_GE(ticks, 18u);
    EXPECT_LE(ticks, 19u);
}

}  // namespace
}  // namespace pel::fx
