// The core alone: memory addressing, callbacks, timers and interrupt delivery.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "machine.hpp"

namespace pel {
namespace {

// Segmented and linear views of the same memory are checked against each other: a pointer's offset
// wraps inside its 64 KB segment, while the sum of segment and offset wraps at 1 MB.
TEST(Memory, WrapsAtOneMegabyteAndWithinTheSegment) {
    Machine m;
    m.wr8(FarPtr(0xFFFF, 0x0010), 0x5A);  // FFFF:0010 is linear 100000h, wraps to 0
    EXPECT_EQ(m.rd8(FarPtr(0, 0)), 0x5A);
    m.wr16(FarPtr(0x1000, 0xFFFF), 0x1234);  // high byte at offset 0 of the same segment
    EXPECT_EQ(m.rd8(FarPtr(0x1000, 0xFFFF)), 0x34);
    EXPECT_EQ(m.rd8(FarPtr(0x1000, 0x0000)), 0x12);
    // 2000:0010 and 2001:0000 both name linear 20010h, so the word read through the second pointer
    // is the dword's low half, which is stored first.
    m.wr32(FarPtr(0x2000, 0x10), 0xAABBCCDD);
    EXPECT_EQ(m.rd16(FarPtr(0x2001, 0x00)), 0xCCDD);
    EXPECT_EQ(FarPtr(0x1234, 0x5678).normalized(), FarPtr(0x179B, 0x8));
    EXPECT_EQ(FarPtr(0x1234, 0x5678).linear(), 0x179B8u);
    // Empty blocks, as from an empty host buffer, touch nothing.
    m.writeBlock(FarPtr(0x2000, 0x10), nullptr, 0);
    m.readBlock(FarPtr(0x2000, 0x10), nullptr, 0);
    EXPECT_EQ(m.rd32(FarPtr(0x2000, 0x10)), 0xAABBCCDDu);
}

// Words, dwords, blocks, fills, exchanges and copies are their bytes at
// ascending offsets: the same as byte accesses across the segment wrap, the
// A20 wrap at 1 MB, the ROM at F0000h (writes there vanish), inside a
// device's region and across its edges.
TEST(Memory, WidthsAndBlocksEqualTheirBytes) {
    // A device at A0000h-BFFFFh that keeps what is written and reads back
    // bytes made from the address.
    struct Recorder : MemoryDevice {
        std::vector<std::pair<uint32_t, uint8_t>> writes;
        uint8_t memRead(uint32_t lin) override { return uint8_t(lin * 7 + (lin >> 8)); }
        void memWrite(uint32_t lin, uint8_t v) override { writes.emplace_back(lin, v); }
    };
    struct Case {
        const char* what;
        FarPtr at;
        size_t n;
    };
    const Case cases[] = {
        {"inside a segment", FarPtr(0x2000, 0x0100), 0x40},
        {"across the segment wrap", FarPtr(0x3000, 0xFFF0), 0x40},
        {"across the A20 wrap", FarPtr(0xF000, 0xFFF0), 0x40},
        {"above 1 MB", FarPtr(0xFFFF, 0x0020), 0x40},
        {"into the ROM", FarPtr(0xE000, 0xFFF0), 0x40},
        {"into the device", FarPtr(0x9000, 0xFFF0), 0x40},
        {"inside the device", FarPtr(0xA000, 0x0100), 0x40},
        {"the device across its regions", FarPtr(0xA000, 0xFFF0), 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int op = 0; op < 8; ++op) {
            Machine fast, bytes;
            Recorder fastDev, bytesDev;
            fast.mapMemory(0xA0000, 0xBFFFF, &fastDev);
            bytes.mapMemory(0xA0000, 0xBFFFF, &bytesDev);
            std::vector<uint8_t> data(c.n), gotFast(c.n), gotBytes(c.n);
            for (size_t i = 0; i < c.n; ++i) data[i] = uint8_t(0x40 + i * 3);
            for (Machine* m : {&fast, &bytes})
                for (uint32_t lin = 0; lin < Machine::kMemSize; lin += 97) m->poke8(lin, uint8_t(lin));
            switch (op) {
            case 0:
                fast.writeBlock(c.at, data.data(), c.n);
                for (size_t i = 0; i < c.n; ++i) bytes.wr8(c.at + int(i), data[i]);
                break;
            case 1:
                fast.fillBlock(c.at, 0xC3, c.n);
                for (size_t i = 0; i < c.n; ++i) bytes.wr8(c.at + int(i), 0xC3);
                break;
            case 2:
                for (size_t i = 0; i + 4 <= c.n; i += 4) fast.wr32(c.at + int(i), 0x11223344u + uint32_t(i));
                for (size_t i = 0; i + 4 <= c.n; i += 4)
                    for (int k = 0; k < 4; ++k) bytes.wr8(c.at + int(i) + k, uint8_t((0x11223344u + i) >> (8 * k)));
                break;
            case 3:
                for (size_t i = 1; i + 2 <= c.n; i += 2) fast.wr16(c.at + int(i), uint16_t(0xA55A + i));
                for (size_t i = 1; i + 2 <= c.n; i += 2)
                    for (int k = 0; k < 2; ++k) bytes.wr8(c.at + int(i) + k, uint8_t((0xA55A + i) >> (8 * k)));
                break;
            case 4:
                // Exchanges: what each byte held comes back.
                gotFast = data;
                fast.exchangeBlock(c.at, gotFast.data(), c.n);
                for (size_t i = 0; i < c.n; ++i) {
                    gotBytes[i] = bytes.rd8(c.at + int(i));
                    bytes.wr8(c.at + int(i), data[i]);
                }
                EXPECT_EQ(gotFast, gotBytes);
                break;
            case 5:
            case 6: {
                // Copies from 13 bytes below (each byte read again after it
                // was written: a repeating pattern) and from 13 above.
                const int from = op == 5 ? -13 : 13;
                fast.copyBlock(c.at, c.at + from, c.n);
                for (size_t i = 0; i < c.n; ++i) bytes.wr8(c.at + int(i), bytes.rd8(c.at + from + int(i)));
                break;
            }
            default:
                // Reads: a block, and words and dwords at every offset.
                fast.readBlock(c.at, gotFast.data(), c.n);
                for (size_t i = 0; i < c.n; ++i) gotBytes[i] = bytes.rd8(c.at + int(i));
                EXPECT_EQ(gotFast, gotBytes);
                for (size_t i = 0; i + 4 <= c.n; ++i) {
                    uint32_t b4 = 0;
                    for (int k = 3; k >= 0; --k) b4 = b4 << 8 | bytes.rd8(c.at + int(i) + k);
                    EXPECT_EQ(fast.rd32(c.at + int(i)), b4) << i;
                    EXPECT_EQ(fast.rd16(c.at + int(i)), uint16_t(b4)) << i;
                }
                break;
            }
            bool same = true;
            for (uint32_t lin = 0; lin < Machine::kMemSize && same; ++lin) same = fast.peek8(lin) == bytes.peek8(lin);
            EXPECT_TRUE(same) << "op " << op;
            EXPECT_EQ(fastDev.writes, bytesDev.writes) << "op " << op;
        }
    }
}

TEST(Callbacks, VectorCallAndDeadHandlerFault) {
    Machine m;
    // The owner is set before the callback is registered; the fault after endOwner must carry this
    // name.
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
    // Vector 60h still points at the callback; only its owner has ended, so the next Int must
    // fault instead of running the lambda.
    m.endOwner(1);
    try {
        m.Int(0x60, r);
        FAIL() << "a dead handler must fault";
    } catch (const MachineFault& f) {
        EXPECT_NE(std::string(f.what()).find("TEST.EXE"), std::string::npos) << f.what();
        EXPECT_NE(std::string(f.what()).find("60h"), std::string::npos) << f.what();
    }
    // No callback was registered at this address, so calling through the vector must fault as
    // well.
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
    // The later timer is armed first, so the expected order can only come from the due times, not
    // from the order of arming.
    m.arm(b, 5 * kMicrosecond);
    m.arm(a, 3 * kMicrosecond);
    m.advanceTo(10 * kMicrosecond);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Due times are absolute: the clock already stands at 10 microseconds, yet Idle must stop at
    // 1000, not 1010. Firing also disarms the timer, which is why the second Idle finds nothing to
    // wait for.
    m.arm(a, 1000 * kMicrosecond);
    m.Idle();
    EXPECT_EQ(m.now(), 1000 * kMicrosecond);
    EXPECT_THROW(m.Idle(), MachineFault);  // nothing armed: a wait that never ends
    EXPECT_EQ(EventTime(0, 1193182, 1193182), kPicosPerSecond);
    for (uint64_t n : {1ull, 7ull, 1000ull, 123456ull}) {
        for (uint64_t hz : {1193182ull, 25175000ull, 44100ull, 3ull}) {
            // EventTime must give the first picosecond at which EventsBy counts the nth event; one
            // picosecond earlier the count is still n - 1. At 3 Hz the first event falls on a
            // fraction of a picosecond, so the two must round consistently.
            EXPECT_EQ(EventsBy(0, EventTime(0, n, hz), hz), n) << n << " at " << hz << " Hz";
            EXPECT_EQ(EventsBy(0, EventTime(0, n, hz) - 1, hz), n - 1) << n << " at " << hz << " Hz";
        }
    }
}

// Programs tell these processors apart by bits 12 to 15 of the flags: the 386 keeps 12 to 14 as
// written, the 286 in real mode reads them as 0, and the 8086 reads all four as 1 even after they
// were popped as 0.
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
    // Bit 0 of the machine status word is protection enable, which must read as set because
    // virtual 8086 mode exists only under protected mode.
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
    // The flag has to be on beforehand, or the final check could not tell a restored flag from one
    // left cleared by the interrupt's entry.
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
        // The request stays up until acknowledge has counted it down to zero, so another is
        // already waiting whenever a handler returns.
        bool pending() override { return left > 0; }
        uint8_t acknowledge() override {
            --left;
            return 0x60;
        }
    } storm;
    Machine m;
    int calls = 0;
    SetVector(m, 0x60, m.RegisterCallback([&](Regs&, std::span<const uint16_t>) { ++calls; }, "storm"));
    // With interrupts off, attaching the controller delivers nothing yet; the whole storm runs
    // inside the Sti call, so the count is complete when it returns.
    m.Cli();
    m.setInterruptController(&storm);
    m.Sti();
    EXPECT_EQ(calls, 200000);
}

}  // namespace
}  // namespace pel

namespace pel {
namespace {

// Far calls: each costs its microsecond; a handler of the machine's pays
// the owed work first and a program's leaves it owed; a handler that
// releases itself runs to its end and is gone after it.
TEST(Callbacks, FarCallsPayOwedWorkForTheMachineAndOutliveTheirRelease) {
    Machine m;
    struct Work : OwedWork {
        int paid = 0;
        void pay() override { ++paid; }
    } work;
    m.setCurrentOwner(1, "TEST.EXE");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    FarPtr self;
    int ran = 0;
    self = m.RegisterCallback(
        [&m, &self, &ran, token](Regs& r, std::span<const uint16_t> args) {
            m.ReleaseCallback(self);
            ++*token;  // still here after the release
            ++ran;
            r.ax = args.empty() ? 0 : args[0];
        },
        "releases itself");
    token.reset();
    const FarPtr program = m.RegisterCallback([](Regs& r, std::span<const uint16_t>) { r.bx = 1; }, "program");
    const FarPtr machine = m.registerMachineCallback([](Regs& r, std::span<const uint16_t>) { r.cx = 2; }, "machine");
    Regs r;
    m.FarCall(program, r);  // the first cycle sets the clock's limits up
    const Time t0 = m.now();
    struct Case {
        FarPtr at;
        bool pays;
    };
    for (Case c : {Case{program, false}, Case{machine, true}, Case{program, false}}) {
        m.owe(&work, 0x1000, 0x2000);
        const int before = work.paid;
        m.FarCall(c.at, r);
        EXPECT_EQ(work.paid - before, c.pays ? 1 : 0) << c.at.str();
        m.forgetOwed(&work);
    }
    EXPECT_EQ(m.now() - t0, 3 * Machine::kCallCost);
    EXPECT_EQ(r.bx, 1);
    EXPECT_EQ(r.cx, 2);
    const uint16_t arg[] = {9};
    m.FarCall(self, r, arg);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(r.ax, 9);
    EXPECT_TRUE(watch.expired());  // dropped as it returned
    EXPECT_THROW(m.FarCall(self, r), MachineFault);
}

// Reads of one value again and again from a device that promises when its
// value may change are taken as made up to that time, each at its bus
// cycle; a read of any other device between them ends the poll.
TEST(Ports, APollOfAStableReadMovesTheClockAndAnotherReadEndsIt) {
    struct Device : PortDevice {
        int reads = 0;
        Time until = 0;
        uint8_t portIn(uint16_t) override {
            ++reads;
            return 5;
        }
        void portOut(uint16_t, uint8_t) override {}
        Time readStableUntil(uint16_t) override { return until; }
    };
    struct Cases {
        bool promises;
        bool otherBetween;
        int reads;
        uint64_t accesses;
    };
    for (Cases c : {Cases{true, false, 4, 100}, Cases{false, false, 4, 4}, Cases{true, true, 4, 5}}) {
        Machine m;
        Device stable, other;
        stable.promisesStableReads = c.promises;
        stable.until = 100 * kMicrosecond;
        m.mapPorts(0x300, 0x300, &stable);
        m.mapPorts(0x301, 0x301, &other);
        EXPECT_EQ(m.in8(0x300), 5);
        EXPECT_EQ(m.in8(0x300), 5);
        if (c.otherBetween) m.in8(0x301);
        EXPECT_EQ(m.in8(0x300), 5);
        EXPECT_EQ(m.in8(0x300), 5);
        EXPECT_EQ(stable.reads, c.reads);
        EXPECT_EQ(m.portAccesses(), c.accesses) << c.promises << c.otherBetween;
        EXPECT_EQ(m.now(), c.accesses * Machine::kPortCost);
    }
}

}  // namespace
}  // namespace pel
