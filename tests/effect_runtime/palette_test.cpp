// Palette routines: the two fade rules, distances, and the DAC writes read
// back through the DAC read port.
#include <gtest/gtest.h>

#include <algorithm>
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

// The registers each routine leaves (SI and DI past the blocks, BX the count,
// BL the level) let a caller go on with the next block: two calls over
// halves do what one call over the whole does, in host and machine memory.
TEST(PaletteFade, ResultsChainOntoTheNextBlock) {
    Block target = Ramp(32), work(96, 40), whole = work;
    auto first = FadeTowardPalette(16, target.data(), work.data(), 2);
    EXPECT_EQ(first.si, target.data() + 48);
    EXPECT_EQ(first.di, work.data() + 48);
    EXPECT_EQ(first.bx, 16);
    FadeTowardPalette(16, first.si, first.di, 2);
    FadeTowardPalette(32, target.data(), whole.data(), 2);
    EXPECT_EQ(work, whole);
    auto distance = PaletteDistance(16, target.data(), work.data());
    EXPECT_EQ(distance.si, target.data() + 48);
    EXPECT_EQ(distance.di, work.data() + 48);
    EXPECT_EQ(std::max(uint8_t(distance), uint8_t(PaletteDistance(16, distance.si, distance.di))),
              uint8_t(PaletteDistance(32, target.data(), work.data())));
    auto level = FadeTowardLevel(10, work.data(), 20, 1);
    EXPECT_EQ(level.di, work.data() + 30);
    EXPECT_EQ(level.bl, 20);
    auto levelDistance = LevelDistance(10, work.data(), 63);
    EXPECT_EQ(levelDistance.di, work.data() + 30);
    EXPECT_EQ(levelDistance.bl, 63);

    testing::TestPc pc(TestConfig());
    Cpu& cpu = pc.machine();
    FarPtr t(0x7000, 0x0010), w(0x7000, 0x0400);
    cpu.writeBlock(t, target.data(), target.size());
    cpu.writeBlock(w, work.data(), work.size());
    auto far = FadeTowardPalette(cpu, 16, t, w, 0);
    EXPECT_EQ(far.si, t + 48);
    EXPECT_EQ(far.di, w + 48);
    EXPECT_EQ(far.bx, 16);
    auto farDistance = PaletteDistance(cpu, 4, t, w);
    EXPECT_EQ(farDistance.si, t + 12);
    EXPECT_EQ(farDistance.di, w + 12);
    auto farLevel = FadeTowardLevel(cpu, 2, w, 7, 0);
    EXPECT_EQ(farLevel.di, w + 6);
    EXPECT_EQ(farLevel.bl, 7);
    auto farLevelDistance = LevelDistance(cpu, 256, w, 9);
    EXPECT_EQ(farLevelDistance.di, w + 768);
    EXPECT_EQ(farLevelDistance.bl, 9);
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
