// The device models on a bare machine: 8259 pair, 8253, MC146818, keyboard.
#include <gtest/gtest.h>

#include <vector>

#include "cmos.hpp"
#include "keyboard.hpp"
#include "machine.hpp"
#include "pic.hpp"
#include "pit.hpp"

namespace pel {
namespace {

// ---------------------------------------------------------------- 8259

TEST(Pic, FullyNestedPriorityAndNonSpecificEoi) {
    Machine m;
    Pic pic(m);
    pic.portOut(0x21, 0x00);  // all master lines open
    pic.pulse(3);
    pic.pulse(1);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x09);  // IRQ1 outranks IRQ3
    EXPECT_FALSE(pic.pending());         // IRQ3 waits behind IRQ1 in service
    pic.pulse(0);
    ASSERT_TRUE(pic.pending());          // IRQ0 outranks IRQ1: it nests
    EXPECT_EQ(pic.acknowledge(), 0x08);
    EXPECT_EQ(pic.isr(0), 0x03);
    pic.portOut(0x20, 0x20);             // non-specific EOI ends the highest: IRQ0
    EXPECT_EQ(pic.isr(0), 0x02);
    EXPECT_FALSE(pic.pending());
    pic.portOut(0x20, 0x20);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x0B);
}

TEST(Pic, SpecificEoiAndRegisterReads) {
    Machine m;
    Pic pic(m);
    pic.portOut(0x21, 0x00);
    pic.pulse(3);
    pic.pulse(5);
    pic.portOut(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(pic.portIn(0x20), 0x28);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.portOut(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(pic.portIn(0x20), 0x08);
    pic.portOut(0x20, 0x0A);
    EXPECT_EQ(pic.portIn(0x20), 0x20);
    pic.portOut(0x20, 0x65);  // specific EOI of a level not in service changes nothing
    EXPECT_EQ(pic.isr(0), 0x08);
    pic.portOut(0x20, 0x63);  // specific EOI 3
    EXPECT_EQ(pic.isr(0), 0x00);
    EXPECT_EQ(pic.portIn(0x21), 0x00);
}

TEST(Pic, MaskedRequestIsHeldUntilUnmasked) {
    Machine m;
    Pic pic(m);
    EXPECT_EQ(pic.imr(0), 0xF8);  // as the BIOS leaves it
    pic.portOut(0x21, 0xF9);      // mask IRQ0 too
    pic.raise(0);
    pic.lower(0);                 // the edge was latched; the line going low keeps it
    pic.raise(6);                 // a masked line
    EXPECT_FALSE(pic.pending());
    pic.portOut(0x21, 0xF8);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.portOut(0x20, 0x20);
    EXPECT_FALSE(pic.pending());
    pic.raise(6);                 // still high: no new edge
    pic.portOut(0x21, 0x00);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x0E);
}

TEST(Pic, CascadeThroughMasterLineTwo) {
    Machine m;
    Pic pic(m);
    pic.portOut(0xA1, 0x00);
    pic.pulse(10);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x72);
    EXPECT_EQ(pic.isr(0), 0x04);
    EXPECT_EQ(pic.isr(1), 0x04);
    pic.pulse(8);                 // higher on the slave, but master line 2 is in service
    EXPECT_FALSE(pic.pending());
    pic.pulse(1);                 // the keyboard outranks the whole slave
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x09);
    pic.portOut(0x20, 0x20);      // ends IRQ1
    pic.portOut(0xA0, 0x20);
    EXPECT_FALSE(pic.pending());  // master line 2 still in service
    pic.portOut(0x20, 0x20);
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x70);
    pic.portOut(0xA0, 0x20);
    pic.portOut(0x20, 0x20);
    pic.pulse(2);                 // the bus's IRQ 2 pin arrives as IRQ 9
    ASSERT_TRUE(pic.pending());
    EXPECT_EQ(pic.acknowledge(), 0x71);
}

TEST(Pic, ReinitialisationSetsBaseAndClearsState) {
    Machine m;
    Pic pic(m);
    pic.pulse(0);
    pic.portOut(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
    pic.portOut(0x21, 0x50);  // ICW2
    pic.portOut(0x21, 0x04);  // ICW3
    pic.portOut(0x21, 0x01);  // ICW4: 8086 mode
    EXPECT_EQ(pic.imr(0), 0x00);
    EXPECT_FALSE(pic.pending());
    pic.pulse(3);
    EXPECT_EQ(pic.acknowledge(), 0x53);
    // Auto-EOI leaves nothing in service.
    pic.portOut(0x20, 0x11);
    pic.portOut(0x21, 0x50);
    pic.portOut(0x21, 0x04);
    pic.portOut(0x21, 0x03);
    pic.pulse(4);
    EXPECT_EQ(pic.acknowledge(), 0x54);
    EXPECT_EQ(pic.isr(0), 0x00);
}

TEST(Pic, DeliveryWaitsForInterruptFlag) {
    Machine m;
    Pic pic(m);
    m.setInterruptController(&pic);
    int calls = 0;
    SetVector(m, 0x09, m.registerMachineCallback([&](Regs&, std::span<const uint16_t>) {
        ++calls;
        m.out8(0x20, 0x20);
    }, "irq1"));
    m.mapPorts(0x20, 0x21, &pic);
    m.Cli();
    pic.pulse(1);
    m.in8(0x80);
    EXPECT_EQ(calls, 0);
    m.Sti();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pic.isr(0), 0);
}

// ---------------------------------------------------------------- 8253

struct PitRig {
    Machine m;
    Pic pic{m};
    Pit pit{m, pic};
    // Moves the clock to input clock edge n.
    void at(uint64_t n) { m.advanceTo(Pit::timeOf(n)); }
    uint64_t clk() { return Pit::clockAt(m.now()); }
    void program(int ch, uint8_t mode, uint16_t count) {
        pit.portOut(0x43, uint8_t(ch << 6 | 0x30 | mode << 1));
        pit.portOut(uint16_t(0x40 + ch), uint8_t(count));
        pit.portOut(uint16_t(0x40 + ch), uint8_t(count >> 8));
    }
    uint16_t readLatched(int ch) {
        pit.portOut(0x43, uint8_t(ch << 6));
        uint16_t lo = pit.portIn(uint16_t(0x40 + ch));
        return uint16_t(lo | pit.portIn(uint16_t(0x40 + ch)) << 8);
    }
};

TEST(Pit, ClockEdgesMatchTheExactRate) {
    // Edge n lies at floor(n * 10^12 / 1193182) ps; clockAt is its inverse.
    uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        uint64_t n = (seed >> 20) % (Pit::kHz * 86400 * 100);  // up to 100 days
        Time t = Pit::timeOf(n);
        ASSERT_EQ(t, EventTime(0, n, Pit::kHz)) << n;
        ASSERT_EQ(Pit::clockAt(t), n) << n;
        ASSERT_EQ(Pit::clockAt(Pit::timeOf(n + 1) - 1), n) << n;
    }
    EXPECT_EQ(Pit::clockAt(0), 0u);
    EXPECT_EQ(Pit::clockAt(kPicosPerSecond), Pit::kHz);
}

TEST(Pit, LatchHoldsTheCountUntilRead) {
    PitRig r;
    r.at(100);
    r.program(2, 2, 1000);  // loads at the next clock: 101
    r.pit.setGate2(true);   // a rising gate restarts mode 2 at the next clock (101)
    r.at(401);
    r.pit.portOut(0x43, 0x80);  // latch channel 2
    r.at(700);
    EXPECT_EQ(r.pit.portIn(0x42), uint8_t(700));
    r.at(800);
    EXPECT_EQ(r.pit.portIn(0x42), uint8_t(700 >> 8));
    // Unlatched reads follow the counter again, low then high byte.
    uint16_t live = uint16_t(r.pit.portIn(0x42) | r.pit.portIn(0x42) << 8);
    EXPECT_EQ(live, 1000 - (800 - 101));
    // A second latch before the first is read changes nothing.
    r.pit.portOut(0x43, 0x80);
    r.at(900);
    r.pit.portOut(0x43, 0x80);
    EXPECT_EQ(r.readLatched(2), 1000 - (800 - 101));
}

TEST(Pit, Mode3CountsDownByTwoEachHalf) {
    PitRig r;
    r.at(10);
    r.program(0, 3, 1000);  // loaded at clock 11
    struct Case { uint64_t at; uint16_t count; };
    const Case cases[] = {{11, 1000}, {111, 800}, {510, 2}, {511, 1000}, {611, 800}, {1011, 1000}, {1261, 500}};
    for (const Case& c : cases) {
        r.at(c.at);
        EXPECT_EQ(r.readLatched(0), c.count) << "clock " << c.at;
    }
    // Count 0 is 65536: the first read after loading gives 0, then 65534.
    r.program(0, 3, 0);
    r.at(r.clk() + 1);
    EXPECT_EQ(r.readLatched(0), 0);
    r.at(r.clk() + 1);
    EXPECT_EQ(r.readLatched(0), 65534);
    EXPECT_EQ(r.pit.reload(0), 65536u);
}

TEST(Pit, ControlWordAndCountRestartCounting) {
    PitRig r;
    r.at(50);
    r.program(0, 3, 2000);
    r.at(551);
    EXPECT_EQ(r.readLatched(0), 1000);
    r.program(0, 3, 2000);  // at clock 551: counting starts again at 552
    r.at(652);
    EXPECT_EQ(r.readLatched(0), 1800);
    // Mode 2: a count alone takes effect at the end of the current cycle.
    r.program(0, 2, 100);   // loaded at 653
    r.at(700);
    r.pit.portOut(0x40, 50);
    r.pit.portOut(0x40, 0);
    r.at(750);
    EXPECT_EQ(r.readLatched(0), 100 - 97);
    r.at(753 + 10);
    EXPECT_EQ(r.readLatched(0), 50 - 10);
}

// IRQ0 edges counted on a machine running its idle loop.
int CountIrq0(PitRig& r, Time until) {
    int n = 0;
    r.m.setInterruptController(&r.pic);
    r.m.mapPorts(0x20, 0x21, &r.pic);
    SetVector(r.m, 0x08, r.m.registerMachineCallback([&](Regs&, std::span<const uint16_t>) {
        ++n;
        r.m.out8(0x20, 0x20);
    }, "irq0"));
    r.m.Sti();
    r.m.setStopTime(until, 0);
    try {
        for (;;) r.m.Idle();
    } catch (const MachineStop&) {
    }
    return n;
}

TEST(Pit, Mode2Irq0Rate) {
    PitRig r;
    r.program(0, 2, 1193);  // loads at clock 1: edges at 1 + 1193k
    EXPECT_EQ(CountIrq0(r, Pit::timeOf(1 + 1193 * 500) + kMicrosecond), 500);
}

TEST(Pit, PowerOnRateAndMode0SingleEdge) {
    PitRig a;  // BIOS state: mode 3, 65536
    EXPECT_EQ(CountIrq0(a, kPicosPerSecond), 18);
    PitRig b;
    b.program(0, 0, 5000);
    EXPECT_EQ(CountIrq0(b, kPicosPerSecond / 10), 1);
}

TEST(Pit, Channel2GateAndOutput) {
    PitRig r;
    r.program(2, 3, 100);
    EXPECT_TRUE(r.pit.out2());  // gate low: mode 3 output held high
    r.pit.setGate2(true);       // counting starts at the next clock
    uint64_t start = r.clk() + 1;
    r.at(start + 49);
    EXPECT_TRUE(r.pit.out2());
    r.at(start + 50);
    EXPECT_FALSE(r.pit.out2());
    r.at(start + 100);
    EXPECT_TRUE(r.pit.out2());
}

// ---------------------------------------------------------------- MC146818

TEST(Cmos, BcdTimeRunsWithVirtualTime) {
    Machine m;
    Cmos c(m, "1993-12-31T23:59:58");
    auto rd = [&](uint8_t reg) {
        c.portOut(0x70, reg);
        return c.portIn(0x71);
    };
    EXPECT_EQ(rd(0x0B), 0x02);
    EXPECT_EQ(rd(0x00), 0x58);
    EXPECT_EQ(rd(0x02), 0x59);
    EXPECT_EQ(rd(0x04), 0x23);
    EXPECT_EQ(rd(0x07), 0x31);
    EXPECT_EQ(rd(0x08), 0x12);
    EXPECT_EQ(rd(0x09), 0x93);
    EXPECT_EQ(rd(0x32), 0x19);
    EXPECT_EQ(rd(0x06), 0x06);  // Friday
    EXPECT_FALSE(rd(0x0A) & 0x80);
    m.advanceTo(2 * kPicosPerSecond - 100 * kMicrosecond);
    EXPECT_TRUE(rd(0x0A) & 0x80);  // update in progress just before the second turns
    m.advanceTo(2 * kPicosPerSecond);
    EXPECT_EQ(rd(0x00), 0x00);
    EXPECT_EQ(rd(0x04), 0x00);
    EXPECT_EQ(rd(0x07), 0x01);
    EXPECT_EQ(rd(0x08), 0x01);
    EXPECT_EQ(rd(0x09), 0x94);
    EXPECT_EQ(rd(0x06), 0x07);  // Saturday
    // Setting the hour keeps the rest and runs on from there.
    c.portOut(0x70, 0x04);
    c.portOut(0x71, 0x13);
    m.advanceTo(3 * kPicosPerSecond);
    EXPECT_EQ(rd(0x04), 0x13);
    EXPECT_EQ(rd(0x00), 0x01);
    EXPECT_EQ(rd(0x07), 0x01);
    // The SET bit stops the clock.
    c.portOut(0x70, 0x0B);
    c.portOut(0x71, 0x82);
    m.advanceTo(10 * kPicosPerSecond);
    EXPECT_EQ(rd(0x00), 0x01);
    c.portOut(0x70, 0x0B);
    c.portOut(0x71, 0x02);
    m.advanceTo(11 * kPicosPerSecond);
    EXPECT_EQ(rd(0x00), 0x02);
}

TEST(Cmos, PeriodicAndUpdateInterruptsOnIrq8) {
    Machine m;
    Pic pic(m);
    Cmos c(m, "2000-01-01T00:00:00");
    c.connectPic(pic);
    m.setInterruptController(&pic);
    m.mapPorts(0x20, 0x21, &pic);
    m.mapPorts(0xA0, 0xA1, &pic);
    m.mapPorts(0x70, 0x71, &c);
    int periodic = 0, updates = 0;
    SetVector(m, 0x70, m.registerMachineCallback([&](Regs&, std::span<const uint16_t>) {
        m.out8(0x70, 0x0C);
        uint8_t flags = m.in8(0x71);
        if (flags & 0x40) ++periodic;
        if (flags & 0x10) ++updates;
        m.out8(0xA0, 0x20);
        m.out8(0x20, 0x20);
    }, "irq8"));
    m.out8(0xA1, 0xFC);  // open IRQ 8 (IRQ 9 stays open)
    // Flags without interrupts: status C shows an update once a second has turned.
    m.advanceTo(kPicosPerSecond + kMicrosecond);
    EXPECT_EQ(c.reg(0x0C), 0x50);  // periodic and update-ended, no IRQF: nothing enabled
    EXPECT_EQ(c.reg(0x0C), 0x00);
    Timer wake([] {});
    m.addTimer(&wake);
    auto runFor = [&](Time d) {
        Time end = m.now() + d;
        m.arm(wake, end);
        while (m.now() < end) m.Idle();
    };
    c.setReg(0x0B, 0x42);          // periodic interrupt at the default 1024 Hz
    m.Sti();
    runFor(kPicosPerSecond / 2);
    EXPECT_NEAR(periodic, 512, 1);
    EXPECT_EQ(updates, 0);
    c.setReg(0x0B, 0x12);          // update-ended interrupt only
    periodic = 0;
    runFor(3 * kPicosPerSecond);
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(periodic, 3);        // the periodic flag shows whether or not it interrupts
    m.removeTimer(&wake);
}

// ---------------------------------------------------------------- keyboard

TEST(Keyboard, OneByteAtATimeHeldUntilRead) {
    Machine m;
    Pic pic(m);
    Keyboard kb(m, pic);
    kb.keyDown(0x48, true);  // grey Up: E0 48
    kb.keyUp(0x48, true);    // E0 C8
    EXPECT_EQ(pic.irr(0), 0x02);
    EXPECT_EQ(kb.portIn(0x64) & 1, 1);
    EXPECT_EQ(pic.acknowledge(), 0x09);
    pic.portOut(0x20, 0x20);
    std::vector<uint8_t> got;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kb.portIn(0x64) & 1, 1);
        got.push_back(kb.portIn(0x60));
        EXPECT_EQ(kb.portIn(0x64) & 1, 0);
        EXPECT_EQ(kb.portIn(0x60), got.back());  // reading again gives the same byte
        m.advance(kMicrosecond * 1000);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
    EXPECT_EQ(kb.queued(), 0u);
}

TEST(Keyboard, Port61KeepsLatchesAndShowsTimer2) {
    Machine m;
    Pic pic(m);
    Pit pit(m, pic);
    Keyboard kb(m, pic);
    kb.connectTimer(pit);
    kb.portOut(0x61, 0x83);  // the old acknowledge pulse on bit 7 is harmless
    EXPECT_EQ(kb.portIn(0x61) & 0x0F, 0x03);
    EXPECT_TRUE(pit.gate2());
    kb.portOut(0x61, 0x03);
    EXPECT_EQ(kb.portIn(0x61) & 0x0F, 0x03);
    EXPECT_TRUE(pit.gate2());
    // Bit 4 toggles with the refresh.
    m.advanceTo(Pit::timeOf(1 + 18 * 5));
    uint8_t a = kb.portIn(0x61) & 0x10;
    m.advanceTo(Pit::timeOf(1 + 18 * 6));
    EXPECT_NE(kb.portIn(0x61) & 0x10, a);
}

}  // namespace
}  // namespace pel
