// FXPART.EXE, a whole test part on the run-time, run from the test drive as a
// DOS program: the start and exit order, the frame rate, IRQ0 and the clock
// given back, the early key test.
#include <gtest/gtest.h>

#include <string>

#include "effect_runtime.hpp"
#include "fake_player.hpp"

namespace pel::fx {
namespace {

constexpr double kFrameHz = 25'175'000.0 / (449.0 * 800.0);  // 70.086

PcConfig Config() {
    PcConfig cfg;
    cfg.showDir = std::string(PEL_TEST_DRIVE) + "/effects";
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

struct Rig {
    Rig() : pc(Config()), m(pc.machine()) {
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    }
    int run(const std::string& tail) {
        out.clear();
        Time t0 = m.now();
        int code = pc.run("FXPART.EXE", tail);
        seconds = double(m.now() - t0) / double(kPicosPerSecond);
        return code;
    }
    // The number after "[tag".
    long field(char tag) const {
        size_t at = out.find(std::string("[") + tag);
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 2));
    }
    testing::TestPc pc;
    Machine& m;
    std::string out;
    double seconds = 0;
};

TEST(EffectPart, WithoutAPlayerRunsSilentAndGivesEverythingBack) {
    Rig rig;
    FarPtr bios8 = GetVector(rig.m, 8);
    ASSERT_EQ(rig.run(" v s:120 f:140"), 0) << rig.pc.lastFault();
    EXPECT_EQ(rig.field('p'), 0);
    EXPECT_EQ(rig.field('t'), 0);
    EXPECT_EQ(rig.field('T'), 0);
    EXPECT_EQ(rig.field('w'), 140);
    EXPECT_GE(rig.field('f'), 140);
    EXPECT_LE(rig.field('f'), 141);
    EXPECT_GE(rig.field('s'), rig.field('f') - 1);
    EXPECT_LE(rig.field('s'), rig.field('f'));
    EXPECT_EQ(GetVector(rig.m, 8), bios8);

    // The BIOS clock runs again at 18.2 Hz, from the time the CMOS clock gave.
    uint32_t ticks = rig.m.rd32(FarPtr(0x40, 0x6C));
    Time end = rig.m.now() + kPicosPerSecond;
    while (rig.m.now() < end) rig.m.Idle();
    uint32_t passed = rig.m.rd32(FarPtr(0x40, 0x6C)) - ticks;
    EXPECT_GE(passed, 18u);
    EXPECT_LE(passed, 19u);
    Regs t;
    t.ah = 0x2C;
    rig.m.Int(0x21, t);
    double dos = t.ch * 3600.0 + t.cl * 60.0 + t.dh + t.dl / 100.0;
    double cmos = 13 * 3600.0 + 5 * 60.0 + 59 + double(rig.m.now()) / double(kPicosPerSecond);
    EXPECT_NEAR(dos, cmos, 1.1);  // the CMOS clock counts whole seconds
}

TEST(EffectPart, FramesComeAtTheVgaFrameRateAndThePartRunsAgain) {
    Rig rig;
    ASSERT_EQ(rig.run(" f:70"), 0) << rig.pc.lastFault();
    double shortRun = rig.seconds;
    ASSERT_EQ(rig.run(" s:200 f:280"), 0) << rig.pc.lastFault();
    EXPECT_EQ(rig.field('w'), 280);
    EXPECT_NEAR((rig.seconds - shortRun) * kFrameHz, 210.0, 1.0);
}

TEST(EffectPart, AWaitingKeyEndsTheEarlyKeyTestAtOnce) {
    Rig rig;
    uint16_t tail = rig.m.rd16(FarPtr(0x40, 0x1C));
    rig.m.wr16(FarPtr(0x40, tail), 0x1C0D);
    rig.m.wr16(FarPtr(0x40, 0x1C), uint16_t(tail + 2));
    FarPtr bios8 = GetVector(rig.m, 8);
    EXPECT_EQ(rig.run(" K v f:140"), 0);
    EXPECT_EQ(rig.out, "");
    EXPECT_FALSE(KeyWaiting(rig.m));
    EXPECT_EQ(GetVector(rig.m, 8), bios8);
}

TEST(EffectPart, WithAPlayerPollsTheMusicAlongAndMeetsTheMark) {
    Rig rig;
    testing::FakePlayer fake(rig.m);
    // The engine is paced by the audio: a poll runs a tick when the sound
    // played so far calls for one, 50 a second.
    Time origin = rig.m.now();
    uint64_t given = 0;
    fake.onPoll = [&](testing::FakePlayer& f) {
        if (given < EventsBy(origin, rig.m.now(), 50)) {
            f.Tick();
            ++given;
        }
    };
    fake.marks = {{60, 3}};
    ASSERT_EQ(rig.run(" r m:2:4:1 f:140"), 0) << rig.pc.lastFault();
    EXPECT_EQ(rig.field('p'), 1);
    EXPECT_EQ(fake.field(syncblock::kJumpRequest), 1);  // mark 2 had not been played
    EXPECT_EQ(fake.field(syncblock::kJumpOrder), 4);
    EXPECT_EQ(fake.field(syncblock::kJumpRow), 1);
    EXPECT_EQ(rig.field('t'), 60);  // the mark came at tick 60 after the time origin
    EXPECT_EQ(rig.field('w'), 140);
    // Two seconds of frames, fifty ticks a second.
    EXPECT_NEAR(double(rig.field('T') - rig.field('t')), 140 / kFrameHz * 50, 2.0);
    EXPECT_EQ(fake.codes.front(), service::kSuspendBackground);
    EXPECT_EQ(fake.codes.back(), service::kResumeBackground);
    EXPECT_EQ(fake.count(service::kResync), 1u);
}

}  // namespace
}  // namespace pel::fx
