// The DOS clock restored from the CMOS clock, and the usual start and exit
// order of a part against a fake player.
#include <gtest/gtest.h>

#include "effect_runtime.hpp"
#include "fake_player.hpp"

namespace pel::fx {
namespace {

struct DosClock {
    int year, month, day, hour, minute, second, hundredths;
    // Seconds of the day; DOS keeps time in BIOS ticks, so a time set is read
    // back to within one tick (55 ms).
    double secondOfDay() const { return hour * 3600.0 + minute * 60.0 + second + hundredths / 100.0; }
};
// One BIOS tick lasts 65536 / 1193182 s, about 54.9 ms; the bound is rounded up so that an error
// of one whole tick still passes.
constexpr double kTick = 0.056;

// Date and time take two separate DOS calls, so a read that straddles midnight can pair the old
// date with the new time.
DosClock ReadDosClock(Cpu& cpu) {
    Regs d;
    d.ah = 0x2A;
    cpu.Int(0x21, d);
    Regs t;
    t.ah = 0x2C;
    cpu.Int(0x21, t);
    return {d.cx, d.dh, d.dl, t.ch, t.cl, t.dh, t.dl};
}

// DOS answers AL = 0 when it accepts a value and 0xFF when it rejects one. A failed ASSERT returns
// from this helper only, and the calling test runs on.
void SetDosClock(Cpu& cpu, int year, int month, int day, int hour, int minute, int second) {
    Regs d;
    d.ah = 0x2B;
    d.cx = uint16_t(year);
    d.dh = uint8_t(month);
    d.dl = uint8_t(day);
    cpu.Int(0x21, d);
    ASSERT_EQ(d.al, 0);
    Regs t;
    t.ah = 0x2D;
    t.ch = uint8_t(hour);
    t.cl = uint8_t(minute);
    t.dh = uint8_t(second);
    t.dl = 0;
    cpu.Int(0x21, t);
    ASSERT_EQ(t.al, 0);
}


TEST(RestoreClock, DosDateAndTimeComeFromTheCmosClock) {
    struct Case {
        const char* cmos;
        DosClock expect;
    } cases[] = {
        {"1993-12-31T13:05:59", {1993, 12, 31, 13, 5, 59, 0}},
        {"1980-01-01T00:00:00", {1980, 1, 1, 0, 0, 0, 0}},
        {"2026-03-04T23:59:07", {2026, 3, 4, 23, 59, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmos);
        PcConfig cfg;
        cfg.clock = c.cmos;
        testing::TestPc pc(cfg);
        Machine& m = pc.machine();
        // Every field of this date and time differs from all three cases, so a restore that does
        // nothing, or skips a field, shows up.
        SetDosClock(m, 2001, 6, 15, 8, 30, 10);
        RestoreClockFromRtc(m);
        DosClock got = ReadDosClock(m);
        EXPECT_EQ(got.year, c.expect.year);
        EXPECT_EQ(got.month, c.expect.month);
        EXPECT_EQ(got.day, c.expect.day);
        // Compared as seconds of the day because one tick can change several fields: 13:05:59 is
        // 47159 s, and a read of 13:05:58.95 is still within the bound.
        EXPECT_NEAR(got.secondOfDay(), c.expect.secondOfDay(), kTick);
    }
}

TEST(RestoreClock, PutsBackTheTimeTheFrameTimerHeldStill) {
    PcConfig cfg;
    cfg.clock = "1993-12-31T23:59:59";
    testing::TestPc pc(cfg);
    Machine& m = pc.machine();
    RestoreClockFromRtc(m);
    FrameTimer timer(m);
    timer.StartFrameTimer(0);
    while (m.now() < 3 * kPicosPerSecond) timer.WaitNextFrame();
    timer.StopFrameTimer();
    // The BIOS clock stood still: still the old year, a second before midnight.
    DosClock stale = ReadDosClock(m);
    EXPECT_EQ(stale.day, 31);
    EXPECT_NEAR(stale.secondOfDay(), 86399, kTick);
    // The CMOS clock ran on while the BIOS ticks stood still: 23:59:59 plus 3 s of machine time is
    // 00:00:02 on the next day, which also rolls the month and the year.
    RestoreClockFromRtc(m);
    DosClock now = ReadDosClock(m);
    EXPECT_EQ(now.year, 1994);
    EXPECT_EQ(now.month, 1);
    EXPECT_EQ(now.day, 1);
    EXPECT_NEAR(now.secondOfDay(), 2, kTick);
}

TEST(PartOrder, StartAndEndTakeThePlayerAndTheTimerInOrder) {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    testing::TestPc pc(cfg);
    Machine& m = pc.machine();
    // The constructor hooks INT 2Fh with callbacks that hold its own address, so it must exist
    // before the part looks for a player and must outlive the part.
    testing::FakePlayer fake(m);
    FarPtr bios8 = GetVector(m, 8);
    int frames = 0;
    {
        // The inner scope destroys the run time while the machine and the fake player live on, so
        // the checks after it see what the destructor left behind.
        EffectRuntime rt(m);
        rt.StartPart(VideoSetup::Full, 0, [&] { ++frames; });
        EXPECT_TRUE(rt.player.present());
        EXPECT_EQ(fake.codes, (std::vector<uint16_t>{service::kSuspendBackground}));
        EXPECT_EQ(GetVector(m, 8), rt.timer.isrAddress());
        // One poll and one frame per pass, which gives the exact counts of 5 checked below.
        for (int i = 0; i < 5; ++i) {
            rt.player.PlayerPoll();
            rt.timer.WaitNextFrame();
        }
        rt.LeaveTimerAndPlayer();
        EXPECT_EQ(GetVector(m, 8), bios8);
        EXPECT_EQ(fake.codes.back(), service::kResumeBackground);
        EXPECT_EQ(rt.FinishPart(true), 0);
    }
    // Suspended before the timer took IRQ0, resumed after it gave it back.
    EXPECT_EQ(fake.vector8.front(), bios8);
    EXPECT_EQ(fake.vector8.back(), bios8);
    EXPECT_EQ(fake.count(service::kPoll), 5u);
    EXPECT_EQ(frames, 5);
    // Checked a second time because the destructor runs after the vector was already given back
    // and must not change it again.
    EXPECT_EQ(GetVector(m, 8), bios8);
}

// No StopFrameTimer here: the destructor alone has to restore vector 8, or the next IRQ0 would
// enter the handler of a destroyed timer.
TEST(PartOrder, ARunTimeDroppedWithTheTimerRunningLeavesNoDeadVector) {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    testing::TestPc pc(cfg);
    Machine& m = pc.machine();
    FarPtr bios8 = GetVector(m, 8);
    {
        FrameTimer timer(m);
        timer.StartFrameTimer(0);
        timer.WaitNextFrame();
    }
    EXPECT_EQ(GetVector(m, 8), bios8);
}

}  // namespace
}  // namespace pel::fx
