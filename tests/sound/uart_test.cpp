// COM1's 8250 driven as a program drives it: power-on registers, divisor and
// framing, the transmitter-empty interrupt and its rate.
#include <gtest/gtest.h>

#include "driver.hpp"
#include "uart/uart.hpp"

namespace soundtest {
namespace {

using pel::kPicosPerSecond;
constexpr uint16_t kCom1 = 0x3F8;

// Members are built top down, so pc exists before c takes its reference from it. The handler
// captures this, so a bench must stay where it was built.
struct UartBench {
    UartBench() : pc(pel::PcConfig{}), c(pc.machine()) {
        pc.machine().addTimer(&alarm);
        // Both interrupt controllers start fully masked, so a test gets only the line it opens
        // itself.
        c.out8(0x21, 0xFF);
        c.out8(0xA1, 0xFF);
    }
    // alarm is declared last and so destroyed before pc; without this the machine would still hold
    // a pointer to a dead timer.
    ~UartBench() { pc.machine().removeTimer(&alarm); }
    uint8_t in(int reg) { return c.in8(uint16_t(kCom1 + reg)); }
    void out(int reg, uint8_t v) { c.out8(uint16_t(kCom1 + reg), v); }
    // Bit 7 of the line control register turns ports 0 and 1 into the divisor's low and high
    // bytes. The last write drops that bit and leaves the framing in force.
    void program(uint16_t divisor, uint8_t lcr) {
        out(3, uint8_t(0x80 | lcr));
        out(0, uint8_t(divisor));
        out(1, uint8_t(divisor >> 8));
        out(3, lcr);
    }
    // The silent device's handler: send a zero, end the interrupt.
    void hookTransmitter() {
        pel::FarPtr h = c.RegisterCallback(
            [this](pel::Regs&, std::span<const uint16_t>) {
                irqTimes.push_back(pc.machine().now());
                // This write starts the next character, so each interrupt brings on the following
                // one.
                out(0, 0x00);
                writeTimes.push_back(pc.machine().now());
                c.out8(0x20, 0x20);
            },
            "test THRE handler");
        // IRQ 4 arrives at vector 8 + 4 = 0Ch, which is set before the line is opened.
        pel::SetVector(c, 0x0C, h);
        OnlyIrq(c, 4);
    }
    // maxIrqs counts all interrupts since the bench was built, not those of this call. Interrupts
    // stay enabled on return.
    void idleUntil(Time limit, size_t maxIrqs = ~size_t(0)) {
        // Gives the machine an event at the limit even when the UART raises none.
        pc.machine().arm(alarm, limit);
        c.Sti();
        while (pc.machine().now() < limit && irqTimes.size() < maxIrqs) c.Idle();
    }
    pel::Pc pc;
    Cpu& c;
    std::vector<Time> irqTimes, writeTimes;
    pel::Timer alarm{[] {}};
};

TEST(Uart, PowerOnRegistersReadBackAndRestore) {
    UartBench b;
    EXPECT_EQ(b.in(1), 0x00);  // IER
    EXPECT_EQ(b.in(2), 0x01);  // IIR: nothing pending
    EXPECT_EQ(b.in(3), 0x00);  // LCR
    EXPECT_EQ(b.in(4), 0x00);  // MCR
    EXPECT_EQ(b.in(5), 0x60);  // LSR: transmitter empty
    EXPECT_EQ(b.in(6), 0x00);  // MSR: nothing attached
    b.out(7, 0x5A);
    EXPECT_EQ(b.in(7), 0x5A);
    // Save the divisor, change it, put it back.
    b.out(3, 0x80);
    uint8_t lo = b.in(0), hi = b.in(1);
    b.program(0x0060, 0x03);
    EXPECT_EQ(b.pc.uart().divisor(), 0x0060);
    // program() left the divisor hidden, so it has to be exposed again.
    b.out(3, 0x80);
    EXPECT_EQ(b.in(0), 0x60);
    b.out(0, lo);
    b.out(1, hi);
    b.out(3, 0x00);
    EXPECT_EQ(b.pc.uart().divisor(), uint16_t(lo | hi << 8));
    EXPECT_EQ(b.in(3), 0x00);
    EXPECT_EQ(b.in(1), 0x00) << "with DLAB off, port 3F9h is the IER again";
}

TEST(Uart, TransmitterInterruptComesOneCharacterTimeAfterEachWrite) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        double bits;  // start + data + parity + stop
    };
    const Case cases[] = {
        {96, 0x03, 10},    // 1200 baud 8N1: 120 a second
        {12, 0x1B, 11},    // 9600 8E1
        {3, 0x07, 11},     // 38400 8N2
        {384, 0x00, 7},    // 300 5N1
        {48, 0x04, 7.5},   // 2400 5N1.5
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("divisor " + std::to_string(k.divisor) + " lcr " + std::to_string(k.lcr));
        UartBench b;
        b.hookTransmitter();
        b.c.Cli();
        b.out(4, 0x08);  // OUT2 on: the interrupt reaches the bus
        b.program(k.divisor, k.lcr);
        b.out(1, 0x00);
        b.out(1, 0x02);
        Time enabled = b.pc.machine().now();
        // The UART clock is divided by 16 for each bit: 10 x 16 x 96 / 1843200 is 1/120 s.
        const double charSeconds = k.bits * 16 * k.divisor / 1843200.0;
        // Thirteen interrupts span twelve character times, well inside the limit of thirty.
        b.idleUntil(enabled + Time(charSeconds * 30 * double(kPicosPerSecond)), 13);
        ASSERT_EQ(b.irqTimes.size(), 13u);
        EXPECT_EQ(b.irqTimes[0], enabled) << "enabling with the holding register empty interrupts at once";
        for (size_t i = 1; i < b.irqTimes.size(); ++i) {
            double gap = double(b.irqTimes[i] - b.writeTimes[i - 1]) / double(kPicosPerSecond);
            EXPECT_NEAR(gap, charSeconds, 1e-11) << "interrupt " << i;
        }
    }
}

TEST(Uart, TwelveHundredBaudGivesAHundredAndTwentyASecond) {
    UartBench b;
    b.hookTransmitter();
    b.c.Cli();
    b.out(4, 0x08);
    b.program(0x0060, 0x03);
    b.out(1, 0x02);
    Time t0 = b.pc.machine().now();
    b.idleUntil(t0 + kPicosPerSecond);
    size_t inSecond = 0;
    for (Time t : b.irqTimes) inSecond += t < t0 + kPicosPerSecond;
    // The first interrupt comes at once, so 119 more follow; the next is due about a full second
    // after t0.
    EXPECT_EQ(inSecond, 120u);
}

TEST(Uart, Out2GatesTheLineAndIdentificationClearsTheTransmitterReason) {
    UartBench b;
    b.hookTransmitter();
    b.c.Cli();
    b.program(0x0060, 0x03);
    b.out(1, 0x02);
    EXPECT_EQ(b.in(2), 0x02) << "the transmitter reason";
    EXPECT_EQ(b.in(2), 0x01) << "reading it cleared it";
    // The same value again suffices, as the holding register is still empty.
    b.out(1, 0x02);  // pending again
    b.idleUntil(b.pc.machine().now() + kPicosPerSecond / 100);
    EXPECT_TRUE(b.irqTimes.empty()) << "OUT2 off: no interrupt on the bus";
    b.out(4, 0x08);
    // The cap matters: a second interrupt would follow after 8.3 ms, within these 10 ms.
    b.idleUntil(b.pc.machine().now() + kPicosPerSecond / 100, 1);
    EXPECT_EQ(b.irqTimes.size(), 1u);
}

TEST(Uart, LoopbackReceivesWhatIsSentAndMirrorsTheModemLines) {
    UartBench b;
    b.program(0x0001, 0x03);
    b.out(4, 0x1F);
    // This read also clears the change bits, so the later 0Fh comes from the drop alone.
    EXPECT_EQ(b.in(6) & 0xF0, 0xF0);
    b.out(0, 'Z');
    // Mask 61h takes data ready (01h), holding register empty (20h) and transmitter empty (40h).
    EXPECT_EQ(b.in(5) & 0x61, 0x00) << "sending";
    b.pc.machine().advance(b.pc.uart().characterTime());
    EXPECT_EQ(b.in(5) & 0x61, 0x61) << "sent and received";
    EXPECT_EQ(b.in(0), 'Z');
    EXPECT_EQ(b.in(5) & 0x01, 0x00);
    b.out(4, 0x00);
    EXPECT_EQ(b.in(6), 0x0F) << "CTS, DSR and DCD dropped; the trailing edge of RI";
    EXPECT_EQ(b.in(6), 0x00);
}

}  // namespace
}  // namespace soundtest
