// The core alone: memory addressing, callbacks, timers and interrupt delivery.
#include <gtest/gtest.h>

#include "machine.hpp"

namespace pel {
namespace {

TEST(Memory, WrapsAtOneMegabyteAndWithinTheSegment) {
    Machine m;
    m.wr8(FarPtr(0xFFFF, 0x0010), 0x5A);  // FFFF:0010 is linear 100000h, wraps to 0
    EXPECT_EQ(m.rd8(FarPtr(0, 0)), 0x5A);
    m.wr16(FarPtr(0x1000, 0xFFFF), 0x1234);  // high byte at offset 0 of the same segment
    EXPECT_EQ(m.rd8(FarPtr(0x1000, 0xFFFF)), 0x34);
    EXPECT_EQ(m.rd8(FarPtr(0x1000, 0x0000)), 0x12);
    m.wr32(FarPtr(0x2000, 0x10), 0xAABBCCDD);
    EXPECT_EQ(m.rd16(FarPtr(0x2001, 0x00)), 0xCCDD);
    EXPECT_EQ(FarPtr(0x1234, 0x5678).normalized(), FarPtr(0x179B, 0x8));
    EXPECT_EQ(FarPtr(0x1234, 0x5678).linear(), 0x179B8u);
    // Empty blocks, as from an empty host buffer, touch nothing.
    m.writeBlock(FarPtr(0x2000, 0x10), nullptr, 0);
    m.readBlock(FarPtr(0x2000, 0x10), nullptr, 0);
    EXPECT_EQ(m.rd32(FarPtr(0x2000, 0x10)), 0xAABBCCDDu);
}

TEST(Callbacks, VectorCallAndDeadHandlerFault) {
    Machine m;
    m.setCurrentOwner(1, "TEST.EXE");
    int calls = 0;
    FarPtr cb = m.RegisterCallback([&](Regs& r, std::span<const uint16_t> args) {
        ++calls;
        r.ax = uint16_t(args.empty() ? 0 : args[0]);
    }, "probe");
    SetVector(m, 0x60, cb);
    Regs r;
    m.Int(0x60, r);
    EXPECT_EQ(calls, 1);
    const uint16_t code[] = {7};
    m.FarCall(cb, r, code);
    EXPECT_EQ(r.ax, 7);
    m.endOwner(1);
    try {
        m.Int(0x60, r);
        FAIL() << "a dead handler must fault";
    } catch (const MachineFault& f) {
        EXPECT_NE(std::string(f.what()).find("TEST.EXE"), std::string::npos) << f.what();
        EXPECT_NE(std::string(f.what()).find("60h"), std::string::npos) << f.what();
    }
    SetVector(m, 0x61, FarPtr(0x1234, 0x5678));
    EXPECT_THROW(m.Int(0x61, r), MachineFault);
}

TEST(Clock, TimersFireInOrderAndIdleJumps) {
    Machine m;
    std::vector<int> order;
    Timer a([&] { order.push_back(1); });
    Timer b([&] { order.push_back(2); });
    m.addTimer(&a);
    m.addTimer(&b);
    m.arm(b, 5 * kMicrosecond);
    m.arm(a, 3 * kMicrosecond);
    m.advanceTo(10 * kMicrosecond);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    m.arm(a, 1000 * kMicrosecond);
    m.Idle();
    EXPECT_EQ(m.now(), 1000 * kMicrosecond);
    EXPECT_THROW(m.Idle(), MachineFault);  // nothing armed: a wait that never ends
    EXPECT_EQ(EventTime(0, 1193182, 1193182), kPicosPerSecond);
    for (uint64_t n : {1ull, 7ull, 1000ull, 123456ull}) {
        for (uint64_t hz : {1193182ull, 25175000ull, 44100ull, 3ull}) {
            EXPECT_EQ(EventsBy(0, EventTime(0, n, hz), hz), n) << n << " at " << hz << " Hz";
            EXPECT_EQ(EventsBy(0, EventTime(0, n, hz) - 1, hz), n - 1) << n << " at " << hz << " Hz";
        }
    }
}

TEST(Flags, ModelBitsTwelveToFifteen) {
    Machine m;
    m.setCpuModel(CpuModel::i386);
    m.Popf(0x7202);
    EXPECT_EQ(m.Pushf() & 0xF000, 0x7000);
    m.setCpuModel(CpuModel::i286);
    m.Popf(0x7202);
    EXPECT_EQ(m.Pushf() & 0xF000, 0);
    m.setCpuModel(CpuModel::i8086);
    m.Popf(0x0202);
    EXPECT_EQ(m.Pushf() & 0xF000, 0xF000);
    m.setCpuModel(CpuModel::i386);
    m.setV86(true);
    EXPECT_EQ(m.Smsw() & 1, 1);
}

}  // namespace
}  // namespace pel

namespace pel {
namespace {

TEST(Callbacks, UnwindingThroughAnInterruptHandlerRestoresTheFlag) {
    Machine m;
    struct Gone {};
    SetVector(m, 0x60, m.RegisterCallback([](Regs&, std::span<const uint16_t>) { throw Gone{}; }, "ends"));
    m.Sti();
    Regs r;
    EXPECT_THROW(m.Int(0x60, r), Gone);
    EXPECT_TRUE(m.InterruptsEnabled());
}

TEST(Callbacks, BackToBackInterruptsDoNotNest) {
    // A request that is back as each handler returns (a storm) is taken
    // after the return, one after another: a long storm must not grow the
    // host's stack with every interrupt.
    struct Storm : InterruptController {
        int left = 200000;
        bool pending() override { return left > 0; }
        uint8_t acknowledge() override {
            --left;
            return 0x60;
        }
    } storm;
    Machine m;
    int calls = 0;
    SetVector(m, 0x60, m.RegisterCallback([&](Regs&, std::span<const uint16_t>) { ++calls; }, "storm"));
    m.Cli();
    m.setInterruptController(&storm);
    m.Sti();
    EXPECT_EQ(calls, 200000);
}

}  // namespace
}  // namespace pel
