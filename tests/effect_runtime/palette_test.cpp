// Palette routines: the two fade rules, distances, and the DAC writes read
// back through the DAC read port.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "effect_runtime.hpp"
#include "test_pc.hpp"

namespace pel::fx {
namespace {

using Block = std::vector<uint8_t>;

PcConfig TestConfig() {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

Block ReadDac(Cpu& cpu, uint8_t first, size_t colours) {
    cpu.out8(kDacReadIndex, first);
    Block b(3 * colours);
    for (auto& v : b) v = cpu.in8(kDacData);
    return b;
}

// A target with gaps of every size from a working block of zeros.
Block Ramp(size_t colours) {
    Block b(3 * colours);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 7) % 64);
    return b;
}

TEST(PaletteFade, BlockEqualToItsTargetIsLeftAloneAndReportsDone) {
    Block target = Ramp(16), work = target;
    EXPECT_EQ(FadeTowardPalette(16, target.data(), work.data(), 0), 1);
    EXPECT_EQ(work, target);
    Block grey(48, 20);
    EXPECT_EQ(FadeTowardLevel(16, grey.data(), 20, 0), 1);
    EXPECT_EQ(grey, Block(48, 20));
}

TEST(PaletteFade, ThresholdRulesOfTheTwoRoutines) {
    // Every component 3 below its target, threshold 3: the palette rule needs
    // a gap greater than the threshold, the level rule one at least as large.
    Block target(12, 10), work(12, 7);
    EXPECT_EQ(FadeTowardPalette(4, target.data(), work.data(), 3), 0);
    EXPECT_EQ(work, Block(12, 7));
    EXPECT_EQ(FadeTowardLevel(4, work.data(), 10, 3), 0);
    EXPECT_EQ(work, Block(12, 8));
    // Now the gap is below the threshold: neither rule raises it.
    EXPECT_EQ(FadeTowardLevel(4, work.data(), 10, 3), 0);
    EXPECT_EQ(FadeTowardPalette(4, target.data(), work.data(), 2), 0);
    EXPECT_EQ(work, Block(12, 8));
    EXPECT_EQ(FadeTowardLevel(4, work.data(), 10, 2), 0);
    EXPECT_EQ(work, Block(12, 9));
}

TEST(PaletteFade, FallingComponentsDropByOneWhateverTheThreshold) {
    Block target = {0, 10, 62, 5, 5, 5}, work = {63, 10, 63, 5, 9, 0};
    EXPECT_EQ(FadeTowardPalette(2, target.data(), work.data(), 63), 0);
    EXPECT_EQ(work, (Block{62, 10, 62, 5, 8, 0}));  // the rising 0 -> 5 waits
    Block w2 = {63, 40, 0};
    EXPECT_EQ(FadeTowardLevel(1, w2.data(), 0, 63), 0);
    EXPECT_EQ(w2, (Block{62, 39, 0}));
}

TEST(PaletteFade, DescendingThresholdScheduleArrivesTogether) {
    // FadeTowardPalette with DH = D, D-1, ..., 0: after the step with DH = t
    // every gap g has become min(g, t), so all arrive in the step with DH = 0.
    Block target = Ramp(256), work(768, 0);
    uint8_t d = PaletteDistance(256, target.data(), work.data());
    ASSERT_EQ(d, 63);
    for (int t = d; t >= 0; --t) {
        EXPECT_EQ(FadeTowardPalette(256, target.data(), work.data(), uint8_t(t)), 0) << t;
        for (size_t i = 0; i < work.size(); ++i)
            ASSERT_EQ(target[i] - work[i], std::min<int>(target[i], t)) << "DH " << t << " component " << i;
    }
    EXPECT_EQ(FadeTowardPalette(256, target.data(), work.data(), 0), 1);
}

TEST(PaletteFade, LevelScheduleArrivesOneStepEarlier) {
    // FadeTowardLevel rises while gap >= DH: after the step with DH = t >= 1
    // every gap g is min(g, t - 1), so all arrive in the step with DH = 1.
    Block work = Ramp(256);
    uint8_t d = LevelDistance(256, work.data(), 63);
    ASSERT_EQ(d, 63);
    for (int t = d; t >= 1; --t) {
        EXPECT_EQ(FadeTowardLevel(256, work.data(), 63, uint8_t(t)), 0) << t;
        for (size_t i = 0; i < work.size(); ++i)
            ASSERT_EQ(63 - work[i], std::min<int>(63 - Ramp(256)[i], t - 1)) << "DH " << t << " component " << i;
    }
    EXPECT_EQ(FadeTowardLevel(256, work.data(), 63, 0), 1);
}

TEST(PaletteFade, DistancesAreTheLargestAbsoluteGap) {
    Block black(768, 0), white(768, 63);
    EXPECT_EQ(PaletteDistance(256, black.data(), black.data()), 0);
    EXPECT_EQ(PaletteDistance(256, black.data(), white.data()), 63);
    EXPECT_EQ(PaletteDistance(256, white.data(), black.data()), 63);
    Block a = {10, 20, 30, 40, 50, 60}, b = {12, 20, 1, 40, 50, 63};
    EXPECT_EQ(PaletteDistance(2, a.data(), b.data()), 29);  // current above target
    EXPECT_EQ(PaletteDistance(1, a.data(), b.data()), 29);
    EXPECT_EQ(LevelDistance(2, a.data(), 0), 60);
    EXPECT_EQ(LevelDistance(2, a.data(), 63), 53);
    EXPECT_EQ(LevelDistance(2, a.data(), 35), 25);
    // Only the first count colours are looked at.
    EXPECT_EQ(LevelDistance(1, a.data(), 63), 53);
    EXPECT_EQ(PaletteDistance(1, a.data(), a.data() + 3), 30);
}

TEST(PaletteFade, BlocksInMachineMemoryFadeAsHostBlocks) {
    testing::TestPc pc(TestConfig());
    Cpu& cpu = pc.machine();
    Block target = Ramp(256), work(768, 40), hostWork = work;
    FarPtr t(0x7000, 0x0010), w(0x7000, 0x0400);
    cpu.writeBlock(t, target.data(), target.size());
    cpu.writeBlock(w, work.data(), work.size());
    EXPECT_EQ(PaletteDistance(cpu, 256, t, w), PaletteDistance(256, target.data(), hostWork.data()));
    for (int step = 0; step < 70; ++step) {
        uint8_t th = uint8_t(step % 5);
        ASSERT_EQ(FadeTowardPalette(cpu, 256, t, w, th), FadeTowardPalette(256, target.data(), hostWork.data(), th));
    }
    cpu.readBlock(w, work.data(), work.size());
    EXPECT_EQ(work, hostWork);
    EXPECT_EQ(work, target);
    EXPECT_EQ(FadeTowardLevel(cpu, 256, w, 0, 0), 0);
    EXPECT_EQ(LevelDistance(cpu, 256, w, 0), 62);
}

TEST(PaletteDac, BlockWriteReachesOnlyItsColours) {
    testing::TestPc pc(TestConfig());
    Cpu& cpu = pc.machine();
    BlackPalette(cpu);
    EXPECT_EQ(ReadDac(cpu, 0, 256), Block(768, 0));

    const uint8_t colour[3] = {63, 32, 1};
    EXPECT_EQ(SetPaletteBlock(cpu, 16, 1, colour), colour + 3);
    Block expect(768, 0);
    std::copy(colour, colour + 3, expect.begin() + 48);
    EXPECT_EQ(ReadDac(cpu, 0, 256), expect);

    // A block from machine memory, the whole palette.
    Block ramp = Ramp(256);
    FarPtr at(0x7000, 0);
    cpu.writeBlock(at, ramp.data(), ramp.size());
    EXPECT_EQ(SetPaletteBlock(cpu, 0, 256, at), at + 768);
    EXPECT_EQ(ReadDac(cpu, 0, 256), ramp);

    BlackPalette(cpu);
    EXPECT_EQ(ReadDac(cpu, 0, 256), Block(768, 0));
}

}  // namespace
}  // namespace pel::fx
