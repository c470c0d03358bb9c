// The DMA controller and the Sound Blaster card driven as a DOS driver drives
// them: what plays, when, and what reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "driver.hpp"
#include "wav_writer.hpp"

namespace soundtest {
namespace {

using pel::kPicosPerSecond;

// One card model: the value of the sb setting, the DSP version with the major number in the high
// byte (0x0405 is 4.05), and whether mixer registers hold what is written to them.
struct ModelCase {
    const char* setting;
    uint16_t version;
    bool mixer;
};
const ModelCase kModels[] = {
    {"sb1", 0x0105, false},
    {"sb2", 0x0201, false},
    {"sbpro", 0x0302, true},
    {"sb16", 0x0405, true},
};

// From here to the end of the 64 KB page are CBB0h bytes (52,144), more than the longest buffer of
// these tests, so an 8-bit channel does not wrap at the page end. The address is even, as the
// 16-bit channel needs.
constexpr uint32_t kBuf = 0x23450;  // linear address of the sample buffer (page 2)
constexpr uint8_t kTc10k = 156;     // 1,000,000 / (256 - 156) = 10,000 bytes a second
// 100 microseconds, a whole number of picoseconds, so the tests can compare block ends for
// equality without a rounding margin.
constexpr Time kByte10k = kPicosPerSecond / 10000;

// With seed 3 the bytes run 3, 10, 17 and so on. Two patterns whose seeds differ by less than 128
// differ at every index, which lets a test tell an old buffer from a new one.
std::vector<uint8_t> Pattern(size_t n, int seed = 3) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + size_t(seed)) & 0x7F);  // never 80h (silence)
    return v;
}

// One PC with its card, a driver, and a capture of the output.
struct Bench {
    // Works without a card too: with sb=none no sink is attached and dsp.base is left for the test
    // to set.
    explicit Bench(const std::string& settings) : pc(Config(settings)), c(pc.machine()), dsp{c} {
        pc.machine().addTimer(&alarm);
        c.out8(0x21, 0xFF);  // every interrupt line masked until a test opens one
        c.out8(0xA1, 0xFF);
        if (pc.soundBlaster()) {
            dsp.base = pc.soundBlaster()->config().port;
            pc.soundBlaster()->addSink(&capture);
        }
    }
    // Members are destroyed in reverse order, so capture and alarm are gone before pc. They are
    // taken out here so that the machine and the card hold no pointer to a dead object.
    ~Bench() {
        if (pc.soundBlaster()) pc.soundBlaster()->removeSink(&capture);
        pc.machine().removeTimer(&alarm);
    }
    void load(const std::vector<uint8_t>& data, uint32_t linear = kBuf) {
        // Splits the linear address into a real-mode pointer: 23450h becomes 2345:0000.
        c.writeBlock(pel::FarPtr(uint16_t(linear >> 4), uint16_t(linear & 15)), data.data(), data.size());
    }
    // An IRQ handler that acknowledges the DSP and the 8259 and notes the time.
    void hookIrq(int irq, std::function<void()> more = {}) {
        pel::FarPtr h = c.RegisterCallback(
            [this, irq, more](pel::Regs&, std::span<const uint16_t>) {
                // The clock is read before the first port access, because port accesses take
                // emulated time and the tests compare these times exactly.
                irqTimes.push_back(pc.machine().now());
                dsp.ack();
                // The extra work runs after the DSP acknowledge, so the card's line is already low
                // when a test arms the next block here, and before the end of interrupt.
                if (more) more();
                Eoi(c, irq);
            },
            "test DSP IRQ");
        pel::SetVector(c, VectorOf(irq), h);
        OnlyIrq(c, irq);
    }
    // Waits with interrupts enabled (HLT) until `n` interrupts came or `limit` passed.
    void waitIrqs(size_t n, Time limit) {
        // The alarm gives HLT an event to wake on at the limit, for the case that no interrupt
        // comes. The number n counts all interrupts since the bench was made: after waitIrqs(5),
        // waitIrqs(8) waits for three more. Interrupts stay enabled on return.
        pc.machine().arm(alarm, limit);
        c.Sti();
        while (irqTimes.size() < n && pc.machine().now() < limit) c.Idle();
    }
    // The same wait without a count: handlers run as interrupts come, and the loop ends at the
    // limit alone.
    void idleUntil(Time limit) {
        pc.machine().arm(alarm, limit);
        c.Sti();
        while (pc.machine().now() < limit) c.Idle();
    }
    // Moves the clock and then lets the card catch up, so that capture holds everything that
    // started up to t. It needs a card, since soundBlaster() is null with sb=none.
    void advanceTo(Time t) {
        pc.machine().advanceTo(t);
        pc.soundBlaster()->catchUp();
    }
    Time now() { return pc.machine().now(); }
    // Auto-initialised 8-bit output at 10,000 bytes a second from the
    // `length` bytes at kBuf, in blocks of `block` bytes.
    void playAutoInit10k(uint32_t length, uint32_t block) {
        // DMA buffer length and DSP block length are independent: the first sets where the data
        // wraps, the second how often the card interrupts. The DSP takes the block length less
        // one. No D1h is sent, so a card that obeys the speaker switch moves the bytes but plays
        // 80h.
        dsp.reset();
        dsp.write(0x40);
        dsp.write(kTc10k);
        DmaSetup(c, 1, 0x58, kBuf, length);
        dsp.write(0x48);
        dsp.write16(uint16_t(block - 1));
        dsp.write(0x1C);
    }

    // pc must come first: c refers to its machine and dsp to c, and members are initialised in the
    // order of declaration.
    pel::Pc pc;
    Cpu& c;
    Dsp dsp;
    Capture capture;
    std::vector<Time> irqTimes;
    // The callback is empty because only the moment it falls due matters.
    pel::Timer alarm{[] {}};  // an event to wake the HLT at a wait's limit
};

// ---------------------------------------------------------------- ports, reset, version

TEST(SoundBlasterPorts, ResetHandshakeAndVersionPerModel) {
    for (const ModelCase& mc : kModels) {
        for (const char* port : {"220", "240"}) {
            SCOPED_TRACE(std::string(mc.setting) + " at " + port);
            Bench b(std::string("sb=") + mc.setting + ",sbport=" + port);
            // The sbport setting is read as hexadecimal, so "220" is port 220h.
            EXPECT_EQ(b.dsp.base, std::stoi(port, nullptr, 16));
            EXPECT_FALSE(b.dsp.dataWaiting());
            ASSERT_TRUE(b.dsp.reset());
            EXPECT_FALSE(b.dsp.dataWaiting()) << "the read buffer holds only AAh after a reset";
            EXPECT_EQ(b.dsp.version(), mc.version);
            // A reset empties what was waiting.
            b.dsp.write(0xE1);
            // The version bytes are left unread on purpose, to give the reset something to
            // discard.
            ASSERT_TRUE(b.dsp.dataWaiting());
            ASSERT_TRUE(b.dsp.reset());
            EXPECT_FALSE(b.dsp.dataWaiting());
            EXPECT_EQ(b.c.in8(uint16_t(b.dsp.base + 0xC)) & 0x80, 0) << "ready for a command";
        }
    }
}

TEST(SoundBlasterPorts, NoCardReadsFFEverywhere) {
    Bench b("sb=none");
    EXPECT_EQ(b.pc.soundBlaster(), nullptr);
    for (uint16_t base : {0x210, 0x220, 0x280})
        for (uint16_t p = base; p < base + 16; ++p) EXPECT_EQ(b.c.in8(p), 0xFF) << std::hex << p;
    // Without a card the constructor sets no base. The reset has to fail because the ports read
    // FFh and the AAh answer does not come.
    b.dsp.base = 0x220;
    EXPECT_FALSE(b.dsp.reset());
}

TEST(SoundBlasterPorts, SettingsAreCheckedWithClearErrors) {
    // One setting and whether set() accepts it; an empty string from set() means accepted. The
    // ports 220, 0x240 and 280h are three ways to write a hexadecimal number.
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {"sb", "sb16", true},    {"sb", "none", true},    {"sb", "sb3", false},    {"sbport", "220", true},
        {"sbport", "0x240", true}, {"sbport", "280h", true}, {"sbport", "225", false}, {"sbport", "300", false},
        {"sbport", "zz", false}, {"sbirq", "2", true},    {"sbirq", "10", true},   {"sbirq", "4", false},
        {"sbirq", "x", false},   {"sbdma", "0", true},    {"sbdma", "3", true},    {"sbdma", "2", false},
        {"sbdma", "5", false},   {"sbhdma", "7", true},   {"sbhdma", "1", false},
    };
    for (const Case& k : cases) {
        // A new configuration for each case, so that an earlier value cannot change the outcome of
        // a later one.
        pel::PcConfig cfg;
        std::string err = cfg.set(k.key, k.value);
        EXPECT_EQ(err.empty(), k.ok) << k.key << "=" << k.value << ": " << err;
        if (!k.ok) {
            EXPECT_NE(err.find(k.key), std::string::npos) << "the error names the setting: " << err;
        }
    }
    pel::PcConfig bad;
    // Writing to extra goes round the check in set(), so here the constructor of Pc has to refuse
    // the value.
    bad.extra["sb"] = "gus";
    EXPECT_THROW(pel::Pc pc(bad), std::invalid_argument);
}

TEST(SoundBlasterPorts, MixerHoldsValuesOnlyOnProAnd16) {
    for (const ModelCase& mc : kModels) {
        SCOPED_TRACE(mc.setting);
        Bench b(std::string("sb=") + mc.setting);
        // The same three writes go to every model. With a mixer they read back; without one the
        // port reads FFh whatever was written.
        b.dsp.mixer(0x22, 0xF3);
        b.dsp.mixer(0x0E, 0x22);
        b.dsp.mixer(0x48, 0x5A);
        if (mc.mixer) {
            EXPECT_EQ(b.dsp.mixer(0x22), 0xF3);
            EXPECT_EQ(b.dsp.mixer(0x0E), 0x22);
            EXPECT_EQ(b.dsp.mixer(0x48), 0x5A);
            b.dsp.mixer(0x00, 0x00);  // mixer reset
            // The default of this register is not spelled out; it is enough that the written value
            // is gone.
            EXPECT_NE(b.dsp.mixer(0x22), 0xF3);
            EXPECT_EQ(b.dsp.mixer(0x0E), 0x00);
        } else {
            EXPECT_EQ(b.dsp.mixer(0x22), 0xFF);
            EXPECT_EQ(b.dsp.mixer(0x0E), 0xFF);
        }
    }
}

TEST(SoundBlasterPorts, Sb16MixerReportsItsConfiguration) {
    Bench b("sb=sb16,sbirq=5,sbdma=3,sbhdma=6");
    // Register 80h has one bit for each selectable line, and IRQ 5 is bit 1. Register 81h has a
    // bit for each DMA channel: channels 3 and 6 give 08h + 40h = 48h.
    EXPECT_EQ(b.dsp.mixer(0x80), 0x02);
    EXPECT_EQ(b.dsp.mixer(0x81), (1 << 3) | (1 << 6));
    // Bit 0 of register 82h stands for a pending 8-bit interrupt and bit 1 for a 16-bit one; the
    // mask leaves out the other bits.
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 0);
    b.dsp.reset();
    b.dsp.write(0xF2);  // the DSP raises its 8-bit interrupt on request
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 1);
    b.dsp.ack();
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 0);
}

// ---------------------------------------------------------------- what plays, and when

// Starts a single-cycle block of `n` bytes from kBuf on channel 1 at 10,000 bytes a second.
Time StartSingle(Bench& b, uint32_t n, uint8_t dmaMode = 0x48) {
    // D1h turns the speaker on, which older cards need to be heard. The time returned is the end
    // of the last command write, when the first byte starts, so callers measure from it. Mode 48h
    // has no auto-initialisation: the channel masks itself after n bytes.
    b.dsp.reset();
    b.dsp.write(0xD1);
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, dmaMode, kBuf, n);
    b.dsp.write(0x14);
    b.dsp.write16(n - 1);
    return b.now();
}

TEST(SoundBlasterOutput, SingleCycleBytesPlayInOrderAtTheByteRate) {
    for (const ModelCase& mc : kModels) {
        SCOPED_TRACE(mc.setting);
        Bench b(std::string("sb=") + mc.setting);
        auto data = Pattern(1000);
        b.load(data);
        Time t0 = StartSingle(b, 1000);
        // Half way through, exactly half the bytes have started.
        b.advanceTo(t0 + 500 * kByte10k - 1);
        // Byte k starts at t0 + k * 100 us. One picosecond before 500 * 100 us, bytes 0 to 499
        // have started; at that instant byte 500 would be the 501st.
        EXPECT_EQ(b.capture.bytes().size(), 500u);
        b.advanceTo(t0 + kPicosPerSecond);
        EXPECT_EQ(b.capture.bytes(), data);
        ASSERT_FALSE(b.capture.chunks.empty());
        EXPECT_EQ(b.capture.chunks[0].t, t0);
        EXPECT_EQ(b.capture.chunks[0].format.channels, 1);
        EXPECT_EQ(b.capture.chunks[0].format.nearestRate(), 10000u);
        for (size_t i = 1; i < b.capture.chunks.size(); ++i) {
            EXPECT_TRUE(b.capture.chunks[i].contiguous);
            // The integer division rounds down to a whole number of byte times, so this holds only
            // when the chunk begins exactly on a byte boundary.
            EXPECT_EQ(b.capture.chunks[i].t, t0 + (b.capture.chunks[i].t - t0) / kByte10k * kByte10k);
        }
        // The single-mode channel reached terminal count and masked itself.
        EXPECT_TRUE(b.pc.dma().channel(1).masked);
        // Bit 1 of the DMA status register is the terminal count of channel 1.
        EXPECT_EQ(b.c.in8(0x08) & 0x02, 0x02);
        EXPECT_FALSE(b.pc.soundBlaster()->playing());
    }
}

// Blocks of 100 bytes run over a 256-byte DMA buffer, so block ends (100, 200, 300) and buffer
// wraps (256, 512, 768) fall at different bytes. The order of the data must survive both.
TEST(SoundBlasterOutput, AutoInitDmaWrapsAndAutoInitBlocksRepeat) {
    struct Case {
        const char* setting;
        // The length is the block size less one, low byte first: 99, 0 means 100 bytes. C6h takes
        // a mode byte before it, while 48h sets the length for a separate start command.
        std::vector<uint8_t> start;  // the DSP commands after the time constant
    };
    const Case cases[] = {
        {"sb2", {0x48, 99, 0, 0x1C}},
        {"sb2", {0x48, 99, 0, 0x90}},          // high-speed auto-init
        {"sbpro", {0x48, 99, 0, 0x1C}},
        {"sb16", {0x48, 99, 0, 0x1C}},
        {"sb16", {0xC6, 0x00, 99, 0}},         // 4.xx 8-bit auto-init, mono
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.setting) + " command " + std::to_string(k.start.back()));
        Bench b(std::string("sb=") + k.setting);
        auto data = Pattern(256, 11);
        b.load(data);
        b.dsp.reset();
        b.dsp.write(0xD1);
        b.dsp.write(0x40);
        b.dsp.write(kTc10k);
        DmaSetup(b.c, 1, 0x58, kBuf, 256);
        for (uint8_t v : k.start) b.dsp.write(v);
        Time t0 = b.now();
        // One picosecond before byte 1000 would start, so exactly 1000 bytes are expected.
        b.advanceTo(t0 + 1000 * kByte10k - 1);
        auto got = b.capture.bytes();
        ASSERT_EQ(got.size(), 1000u);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], data[i % 256]) << "byte " << i;
        // In auto-initialise mode terminal count reloads the channel and leaves it open, here
        // after three wraps.
        EXPECT_FALSE(b.pc.dma().channel(1).masked);
        EXPECT_TRUE(b.pc.soundBlaster()->playing());
        // A reset stops it; nothing more plays.
        b.dsp.reset();
        size_t n = b.capture.bytes().size();
        // A tenth of a second is 1000 byte times, so a transfer that had gone on would show.
        b.advanceTo(b.now() + kPicosPerSecond / 10);
        EXPECT_EQ(b.capture.bytes().size(), n);
    }
}

TEST(SoundBlasterOutput, CountReadBackReflectsBytesMovedSoFar) {
    for (const char* model : {"sb2", "sbpro", "sb16"}) {
        SCOPED_TRACE(model);
        Bench b(std::string("sb=") + model);
        b.load(Pattern(1000));
        b.playAutoInit10k(1000, 500);
        Time t0 = b.now();
        // In the middle of byte 250's time, 251 bytes have moved (0..250).
        for (uint64_t k : {250ull, 999ull, 1000ull, 2345ull}) {
            // This moves the machine's clock directly and leaves out the catchUp() of
            // Bench::advanceTo, so the count read itself has to account for the bytes due by now.
            b.pc.machine().advanceTo(t0 + k * kByte10k + kByte10k / 2);
            // The count starts at 999 and drops by one a byte. After byte 999 a whole buffer has
            // moved and the count is back at 999; after byte 2345, 2346 bytes have moved, 346 into
            // the third round, which leaves 653.
            uint16_t expect = uint16_t(999 - (k + 1) % 1000);  // the reads take 3 us of the 100
            EXPECT_EQ(DmaCount(b.c, 1), expect) << "after byte " << k;
        }
        // A fast channel: two reads in a row see the count move.
        b.dsp.write(0x40);
        b.dsp.write(0xFF);  // 1,000,000 bytes a second: one byte per port access
        b.pc.machine().advance(kByte10k);  // from the end of the byte that was playing
        // The two reads are sequenced from left to right. Each takes about 3 us of port accesses,
        // so at a byte a microsecond the second count is a few lower.
        uint16_t first = DmaCount(b.c, 1), second = DmaCount(b.c, 1);
        uint16_t d = uint16_t(first - second);
        EXPECT_GE(d, 1);
        EXPECT_LT(d, 5);
    }
}

// A count read leaves the catch-up owed; machine code that writes the buffer
// directly must pay it first, and one that writes through the Cpu pays by
// the write: either way the bytes played before the read are the old ones.
TEST(SoundBlasterOutput, BytesBeforeACountReadPlayAsMemoryHeldThen) {
    // Both ways of writing must give the same sound, so the test runs once with each.
    for (bool throughCpu : {false, true}) {
        SCOPED_TRACE(throughCpu ? "through the Cpu" : "direct");
        Bench b("sb=sb16");
        // The seeds 3 and 40 make the buffers differ at every index, so each played byte shows
        // which one it came from.
        const auto old = Pattern(1000), fresh = Pattern(1000, 40);
        b.load(old);
        pel::Machine& m = b.pc.machine();
        pel::FarPtr h = m.registerMachineCallback(
            [&](pel::Regs&, std::span<const uint16_t>) {
                if (throughCpu) b.load(fresh);
                else std::copy(fresh.begin(), fresh.end(), m.ram() + kBuf);
            },
            "test writer", throughCpu);
        b.playAutoInit10k(1000, 1000);
        const Time t0 = b.now();
        m.advanceTo(t0 + 100 * kByte10k + kByte10k / 2);
        // The clock stands in the middle of byte 100, so 101 bytes have moved and 898 is read.
        // This read comes before the buffer is overwritten, which is the order under test.
        EXPECT_EQ(DmaCount(b.c, 1), 999 - 101);  // bytes 0..100 moved by now
        pel::Regs r;
        b.c.FarCall(h, r);
        b.advanceTo(t0 + 300 * kByte10k);
        const auto played = b.capture.bytes();
        ASSERT_GE(played.size(), 250u);
        for (size_t i = 0; i < 101; ++i) ASSERT_EQ(played[i], old[i]) << "byte " << i;
        // Byte 101 is in neither loop: bytes up to 100 must be old and bytes from 102 on must be
        // fresh.
        for (size_t i = 102; i < 250; ++i) ASSERT_EQ(played[i], fresh[i]) << "byte " << i;
    }
}

TEST(SoundBlasterOutput, MaskedChannelPlaysSilenceAndTheDspWaits) {
    Bench b("sb=sbpro");
    auto data = Pattern(300);
    b.load(data);
    b.dsp.reset();
    b.dsp.write(0xD1);
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    b.dsp.write(0x14);  // the DSP first, the channel later, as the player does it
    b.dsp.write16(299);
    // The block has been started but channel 1 is not set up, so no byte may play in this tenth of
    // a second.
    b.advanceTo(b.now() + kPicosPerSecond / 10);
    EXPECT_TRUE(b.capture.bytes().empty());
    DmaSetup(b.c, 1, 0x48, kBuf, 300);
    Time t1 = b.now();
    // Byte 99 starts at 9.9 ms and byte 100 at 10 ms. Stopping 2 us early leaves room for the mask
    // write to finish before byte 100 begins.
    b.advanceTo(t1 + 100 * kByte10k - 2 * pel::kMicrosecond);  // the mask write takes 1 us
    EXPECT_EQ(b.capture.bytes().size(), 100u);
    // Masking mid-block: the DSP waits; unmasking: it goes on where it was.
    DmaMask(b.c, 1);
    b.advanceTo(b.now() + kPicosPerSecond / 10);
    EXPECT_EQ(b.capture.bytes().size(), 100u);
    // Channel 1 with the mask bit clear. Address and count are not written again, so the channel
    // goes on at byte 100.
    b.c.out8(0x0A, 0x01);
    Time t2 = b.now();
    b.advanceTo(t2 + kPicosPerSecond);
    EXPECT_EQ(b.capture.bytes(), data);
    // Finds the first sound after the unmasking. It must start at that very instant and be marked
    // as not contiguous, since a pause lies before it.
    auto resumed = std::find_if(b.capture.chunks.begin(), b.capture.chunks.end(),
                                [&](const Capture::Chunk& ch) { return ch.t >= t2; });
    ASSERT_NE(resumed, b.capture.chunks.end());
    EXPECT_EQ(resumed->t, t2);
    EXPECT_FALSE(resumed->contiguous);
}

TEST(SoundBlasterOutput, EightBitCommandsUseOnlyTheEightBitChannel) {
    Bench b("sb=sb16,sbdma=1,sbhdma=5");
    b.load(Pattern(500));
    b.dsp.reset();
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    // The 8-bit channel 1 is left without a setup. If the card took its data from channel 5
    // instead, that count would fall from 499.
    DmaSetup(b.c, 5, 0x58, kBuf, 500);  // a 16-bit channel for an 8-bit transfer
    b.dsp.write(0xC6);
    b.dsp.write(0x00);
    b.dsp.write16(99);
    b.advanceTo(b.now() + kPicosPerSecond / 10);
    EXPECT_TRUE(b.capture.bytes().empty());
    EXPECT_EQ(b.pc.dma().channel(5).curCount, 499) << "the 16-bit channel moved nothing";
}

TEST(SoundBlasterOutput, ProStereoBitPlaysFramePairsAtTheSameByteRate) {
    Bench b("sb=sbpro");
    b.load(Pattern(400));
    b.dsp.reset();
    b.dsp.write(0xD1);
    // Bit 1 of register 0Eh selects stereo and bit 5 belongs to the filter; both must read back.
    b.dsp.mixer(0x0E, 0x22);  // stereo, filter bit kept
    EXPECT_EQ(b.dsp.mixer(0x0E), 0x22);
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, 0x58, kBuf, 400);
    b.dsp.write(0x48);
    b.dsp.write16(199);
    b.dsp.write(0x1C);
    Time t0 = b.now();
    b.advanceTo(t0 + 200 * kByte10k - 1);
    ASSERT_EQ(b.capture.bytes().size(), 200u);
    EXPECT_EQ(b.capture.chunks[0].format.channels, 2);
    // On this card the time constant sets the byte rate. At two bytes a frame, 10,000 bytes a
    // second are 5000 frames.
    EXPECT_EQ(b.capture.chunks[0].format.nearestRate(), 5000u);
    // Back to mono: the same bytes a second, one a frame.
    b.dsp.mixer(0x0E, 0x20);
    // The switch comes while the block is running. The DSP gets no new command, yet the last chunk
    // must already have the mono format.
    b.advanceTo(b.now() + 100 * kByte10k);
    EXPECT_EQ(b.capture.chunks.back().format.channels, 1);
    EXPECT_EQ(b.capture.chunks.back().format.nearestRate(), 10000u);
}

TEST(SoundBlasterOutput, Sb16RateCommandAndStereoMode) {
    Bench b("sb=sb16");
    b.load(Pattern(1000));
    b.dsp.reset();
    b.dsp.write(0x41);  // output rate, high byte first
    // 22050 is 5622h, so 56h is sent first and then 22h, the opposite order to a block length.
    b.dsp.write(uint8_t(22050 >> 8));
    b.dsp.write(uint8_t(22050 & 0xFF));
    DmaSetup(b.c, 1, 0x58, kBuf, 1000);
    b.dsp.write(0xC6);
    b.dsp.write(0x20);  // stereo, unsigned
    b.dsp.write16(499);
    Time t0 = b.now();
    b.advanceTo(t0 + kPicosPerSecond / 100);  // 10 ms: 220.5 frames, 441 bytes
    ASSERT_FALSE(b.capture.chunks.empty());
    EXPECT_EQ(b.capture.chunks[0].format.channels, 2);
    EXPECT_EQ(b.capture.chunks[0].format.nearestRate(), 22050u);
    // Both bytes of a frame start together. Frames 0 to 220 have begun after 220.5 frame times,
    // and 221 frames are 442 bytes.
    EXPECT_EQ(b.capture.bytes().size(), 442u);  // bytes 0..441 have started by then
    // Signed mode comes out as unsigned.
    Bench s("sb=sb16");
    std::vector<uint8_t> sig = {0x00, 0x7F, 0x80, 0xFF};
    s.load(sig);
    s.dsp.reset();
    s.dsp.write(0x40);
    s.dsp.write(kTc10k);
    DmaSetup(s.c, 1, 0x48, kBuf, 4);
    s.dsp.write(0xC0);
    // Mode bit 4 marks signed samples. The output is unsigned, so 80h is added to each: 00h
    // becomes 80h, 7Fh becomes FFh, 80h becomes 00h and FFh becomes 7Fh.
    s.dsp.write(0x10);
    s.dsp.write16(3);
    s.advanceTo(s.now() + kPicosPerSecond / 10);
    EXPECT_EQ(s.capture.bytes(), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F}));
}

// Covers the oldest and the newest model with the same commands, D0h and D4h.
TEST(SoundBlasterOutput, PauseHoldsTheBlockAndContinueGoesOn) {
    for (const char* model : {"sb1", "sb16"}) {
        SCOPED_TRACE(model);
        Bench b(std::string("sb=") + model);
        auto data = Pattern(300);
        b.load(data);
        b.hookIrq(7);
        Time t0 = StartSingle(b, 300);
        b.advanceTo(t0 + 100 * kByte10k - 3 * pel::kMicrosecond);  // the write takes a poll and the out
        b.dsp.write(0xD0);  // pause: no byte moves
        Time paused = b.now();
        b.advanceTo(paused + kPicosPerSecond / 2);
        EXPECT_EQ(b.capture.bytes().size(), 100u);
        // The count began at 299 and 100 bytes have moved. Half a second of pause must not change
        // it.
        EXPECT_EQ(DmaCount(b.c, 1), 199);
        b.dsp.write(0xD4);
        Time resumed = b.now();
        b.waitIrqs(1, resumed + kPicosPerSecond);
        ASSERT_EQ(b.irqTimes.size(), 1u);
        // 200 of the 300 bytes are left, and their time counts from the continue command. The
        // interrupt comes when the last byte has had its full time, not when it starts.
        EXPECT_EQ(b.irqTimes[0], resumed + 200 * kByte10k) << "the rest of the block after the pause";
        EXPECT_EQ(b.capture.bytes(), data);
    }
}

TEST(SoundBlasterOutput, Sb16SixteenBitOutputUsesTheHighChannel) {
    Bench b("sb=sb16,sbhdma=5");
    std::vector<uint8_t> words;
    for (int i = 0; i < 200; ++i) {
        // Runs from -30000 to 29700, which fits 16 bits and covers both signs. The words are
        // stored low byte first.
        int16_t v = int16_t(i * 300 - 30000);
        words.push_back(uint8_t(v));
        words.push_back(uint8_t(uint16_t(v) >> 8));
    }
    b.load(words);
    b.dsp.reset();
    b.dsp.write(0x41);
    b.dsp.write(uint8_t(10000 >> 8));
    b.dsp.write(uint8_t(10000 & 0xFF));
    // Channel 5 counts in words, so 200 here are 400 bytes of the buffer.
    DmaSetup(b.c, 5, 0x58, kBuf, 200);  // 200 words
    b.dsp.write(0xB6);                  // 16-bit output, auto-initialised
    b.dsp.write(0x10);                  // mono, signed
    b.dsp.write16(99);                  // blocks of 100 samples
    Time t0 = b.now();
    // Exactly one block of 100 samples has passed, so its interrupt is pending. Reading port base
    // + Eh acknowledges 8-bit interrupts and base + Fh 16-bit ones.
    b.advanceTo(t0 + 100 * kByte10k);
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 2) << "the 16-bit interrupt";
    b.c.in8(uint16_t(b.dsp.base + 0xE));
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 2) << "not acknowledged by the 8-bit port";
    b.c.in8(uint16_t(b.dsp.base + 0xF));
    EXPECT_EQ(b.dsp.mixer(0x82) & 3, 0);
    b.advanceTo(t0 + 200 * kByte10k - 1);
    auto got = b.capture.bytes();
    ASSERT_EQ(got.size(), 200u);
    // The capture holds one unsigned byte a sample: the high byte with its sign bit flipped. The
    // first sample, -30000, is 8AD0h and comes out as 0Ah.
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(got[i], uint8_t(words[2 * i + 1] ^ 0x80)) << i;
    EXPECT_EQ(b.pc.dma().channel(1).curCount, b.pc.dma().channel(1).baseCount) << "the 8-bit channel is not used";
    // The clock is one picosecond before the end of the second block and the write itself takes
    // time, so D9h arrives in the third block. That one still plays to its end, which makes 300
    // samples.
    b.dsp.write(0xD9);  // the running block is the last
    b.advanceTo(b.now() + kPicosPerSecond);
    EXPECT_FALSE(b.pc.soundBlaster()->playing());
    EXPECT_EQ(b.capture.bytes().size(), 300u);
}

TEST(SoundBlasterOutput, SpeakerOffSilencesOlderCards) {
    Bench b("sb=sb2");
    b.load(Pattern(100));
    b.dsp.reset();  // the speaker is off after a reset
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, 0x48, kBuf, 100);
    b.dsp.write(0x14);
    b.dsp.write16(99);
    b.advanceTo(b.now() + kPicosPerSecond / 10);
    // The DSP keeps fetching at its normal rate and each byte comes out as 80h, so the length of
    // the sound is unchanged.
    EXPECT_EQ(b.capture.bytes(), std::vector<uint8_t>(100, 0x80));
    // A finished channel has counted past zero to FFFFh. Both halves are FFh, so it does not
    // matter which one the flip-flop selects.
    EXPECT_EQ(b.c.in8(0x03), 0xFF) << "the channel still ran to its end";
}

// ---------------------------------------------------------------- interrupts

TEST(SoundBlasterIrq, OneInterruptAtEveryBlockEnd) {
    // The DSP commands and the line to listen on for one card. The irq field is the line as the PC
    // sees it, which can differ from the sbirq setting.
    struct Case {
        const char* settings;
        int irq;
        std::vector<uint8_t> start;
    };
    const Case cases[] = {
        {"sb=sb2,sbirq=7", 7, {0x48, 99, 0, 0x1C}},
        {"sb=sbpro,sbirq=5", 5, {0x48, 99, 0, 0x1C}},
        {"sb=sb16,sbirq=10", 10, {0xC6, 0x00, 99, 0}},
        {"sb=sb16,sbirq=2", 9, {0xC6, 0x00, 99, 0}},  // IRQ 2 arrives on the AT as IRQ 9
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings);
        Bench b(k.settings);
        b.load(Pattern(256));
        b.hookIrq(k.irq);
        b.dsp.reset();
        b.dsp.write(0x40);
        b.dsp.write(kTc10k);
        DmaSetup(b.c, 1, 0x58, kBuf, 256);
        for (uint8_t v : k.start) b.dsp.write(v);
        Time t0 = b.now();
        b.waitIrqs(5, t0 + kPicosPerSecond);
        ASSERT_EQ(b.irqTimes.size(), 5u);
        // Block ends lie on a fixed grid, 10 ms, 20 ms and so on after t0. Time spent in the
        // handler does not shift them, because the DSP repeats the block by itself.
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.irqTimes[i], t0 + (i + 1) * 100 * kByte10k) << "block " << i;
        // DAh: the running block is the last one.
        b.c.Cli();
        // The fifth interrupt has come and the sixth block is running, so one more block end
        // follows.
        b.dsp.write(0xDA);
        // Asks for more interrupts than can come, so the wait runs to its limit and a seventh
        // would be noticed.
        b.waitIrqs(8, b.now() + kPicosPerSecond / 2);
        EXPECT_EQ(b.irqTimes.size(), 6u);
        EXPECT_FALSE(b.pc.soundBlaster()->playing());
    }
}

TEST(SoundBlasterIrq, SingleCycleReArmedFromTheHandler) {
    // DSP 1.05: no auto-init blocks; the handler starts the next one.
    Bench b("sb=sb1");
    auto data = Pattern(256);
    b.load(data);
    std::vector<Time> rearmed;
    b.hookIrq(7, [&] {
        // This sends a new DSP command but leaves the DMA channel alone, which carries on through
        // its 256-byte ring from where it stopped.
        b.dsp.write(0x14);
        b.dsp.write16(99);
        // Taken after the last command byte, the instant at which the new block starts.
        rearmed.push_back(b.now());
    });
    b.dsp.reset();
    b.dsp.write(0xD1);
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, 0x58, kBuf, 256);
    b.dsp.write(0x14);
    b.dsp.write16(99);
    Time t0 = b.now();
    b.waitIrqs(4, t0 + kPicosPerSecond);
    ASSERT_EQ(b.irqTimes.size(), 4u);
    EXPECT_EQ(b.irqTimes[0], t0 + 100 * kByte10k);
    // Each block is timed from its own re-arming and not from the end of the one before, so the
    // handler's delay adds up from block to block.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(b.irqTimes[i], rearmed[i - 1] + 100 * kByte10k);
    auto got = b.capture.bytes();
    // Four finished blocks make 400 bytes. The fourth handler has already armed a fifth block, so
    // there may be more.
    ASSERT_GE(got.size(), 400u);
    for (size_t i = 0; i < 400; ++i) ASSERT_EQ(got[i], data[i % 256]) << i;
}

TEST(SoundBlasterIrq, UnacknowledgedInterruptRaisesNoSecondEdge) {
    Bench b("sb=sb16");
    b.load(Pattern(256));
    int count = 0;
    pel::FarPtr h = b.c.RegisterCallback(
        [&](pel::Regs&, std::span<const uint16_t>) {
            // The 8259 gets its end of interrupt but the card's line stays high. An edge-triggered
            // input sees no new request until the line has dropped.
            ++count;  // no DSP acknowledge
            Eoi(b.c, 7);
        },
        "no-ack handler");
    pel::SetVector(b.c, VectorOf(7), h);
    OnlyIrq(b.c, 7);
    b.dsp.reset();
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, 0x58, kBuf, 256);
    b.dsp.write(0xC6);
    b.dsp.write(0x00);
    b.dsp.write16(49);
    // Blocks of 50 bytes last 5 ms, so about twenty block ends pass in this time and only the
    // first may interrupt.
    b.idleUntil(b.now() + kPicosPerSecond / 10);
    EXPECT_EQ(count, 1);
    b.dsp.ack();  // the line drops; the next block end interrupts again
    // 60 byte times are longer than one block and shorter than two, so a block end must fall
    // inside the wait.
    b.idleUntil(b.now() + 60 * kByte10k);
    EXPECT_EQ(count, 2);
}

// The player's way: the DMA controller cycles over a ring by itself while
// long DSP blocks only decide how often the card interrupts; the handler
// re-arms the DSP as each card model needs.
TEST(SoundBlasterIrq, RingKeepsPlayingAsThePlayerRearmsEachModel) {
    // How the handler keeps the DSP going: by auto-initialised C6h blocks, by high-speed 91h
    // blocks, or by 14h single-cycle blocks.
    enum Way { Sb16Stereo, HighSpeed, Single };
    struct Case {
        const char* setting;
        Way way;
    };
    const Case cases[] = {{"sb16", Sb16Stereo}, {"sb2", HighSpeed}, {"sb16", HighSpeed}, {"sbpro", Single}};
    constexpr uint32_t kRing = 4000;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.setting) + " way " + std::to_string(int(k.way)));
        Bench b(std::string("sb=") + k.setting);
        auto ring = Pattern(kRing, 9);
        b.load(ring);
        uint16_t lastLength = 0;
        // Starts a block, or starts it anew from the handler when again is true. The length is
        // already less one. Commands that would repeat the length are left out when it has not
        // changed.
        auto playBlock = [&](uint16_t length, bool again) {
            switch (k.way) {
            case Sb16Stereo:
                if (again && length == lastLength) {
                    // 45h alone lets the auto-initialised transfer go on with the length it has.
                    b.dsp.write(0x45);
                    return;
                }
                b.dsp.write(0xC6);
                b.dsp.write(0x20);
                b.dsp.write16(length);
                break;
            case HighSpeed:
                // 91h takes no length of its own and uses the one last set by 48h.
                if (!again || length != lastLength) {
                    b.dsp.write(0x48);
                    b.dsp.write16(length);
                }
                b.dsp.write(0x91);
                break;
            case Single:
                b.dsp.write(0x14);
                b.dsp.write16(length);
                break;
            }
            lastLength = length;
        };
        b.hookIrq(7, [&] {
            b.c.in8(uint16_t(b.dsp.base + 0xA));
            // The first block is as long as the ring, 4000 bytes; from here on blocks are 62,464
            // or 64,000 bytes. They are not multiples that matter to the DMA channel, which keeps
            // going round its 4000 bytes.
            playBlock(k.way == Sb16Stereo ? 62463 : 63999, true);
        });
        b.c.Cli();
        b.dsp.reset();
        b.dsp.write(0xD1);
        if (k.way == Sb16Stereo) b.dsp.write(0xDA);
        if (k.way == Single) b.dsp.mixer(0x0E, uint8_t(b.dsp.mixer(0x0E) | 0x02));  // SB Pro stereo
        b.dsp.write(0x40);
        b.dsp.write(211);
        if (k.way == Sb16Stereo) b.dsp.write(0x45);
        playBlock(uint16_t(kRing - 1), false);
        // The DSP has been started before its channel is set up, so it waits and takes the first
        // byte when the channel opens.
        DmaSetup(b.c, 1, 0x58, kBuf, kRing);
        // The longest case plays 4000 + 2 * 64,000 bytes at 22,222 a second, about 5.9 seconds, so
        // ten are enough.
        b.waitIrqs(3, b.now() + 10 * kPicosPerSecond);
        ASSERT_EQ(b.irqTimes.size(), 3u);
        auto got = b.capture.bytes();
        // Three blocks are at least 4000 + 2 * 62,464 = 128,928 bytes, so this bound is met only
        // if both long blocks were played in full.
        ASSERT_GT(got.size(), 2 * 62464u);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], ring[i % kRing]) << "byte " << i;
        const int channels = k.way == Sb16Stereo || k.way == Single ? 2 : 1;
        for (const auto& ch : b.capture.chunks) EXPECT_EQ(ch.format.channels, channels);
        if (k.way == Sb16Stereo) {
            // One clock from the first byte on: auto-initialised blocks leave no gap.
            for (size_t i = 1; i < b.capture.chunks.size(); ++i) EXPECT_TRUE(b.capture.chunks[i].contiguous) << i;
        }
    }
}

// ---------------------------------------------------------------- WAV

TEST(SoundBlasterWav, AutoInitBufferThroughEachModelGivesExactlyThoseBytes) {
    struct Case {
        const char* model;
        int channels;
        uint32_t rate;  // frames a second in the header
    };
    // One time constant gives different headers: the sbpro counts it in bytes, so stereo halves
    // the frame rate to 11,111, while the sb16 counts frames and keeps 22,222.
    const Case cases[] = {{"sb1", 1, 22222}, {"sb2", 1, 22222}, {"sbpro", 2, 11111}, {"sb16", 2, 22222}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model);
        Bench b(std::string("sb=") + k.model);
        std::string path = std::string(PEL_TEST_TMP) + "/play_" + k.model + ".wav";
        pel::WavWriter wav;
        std::string err;
        // The file starts at the current time, before any sound, so the silence before the first
        // byte is part of it.
        ASSERT_TRUE(wav.open(path, b.now(), err)) << err;
        b.pc.soundBlaster()->addSink(&wav);
        auto data = Pattern(1200, 5);
        b.load(data);
        const bool v2 = k.model != std::string("sb1"), is16 = k.model == std::string("sb16");
        // 500 does not divide the 1200-byte buffer, so block ends and buffer wraps fall apart here
        // too.
        const uint32_t block = 500;
        b.hookIrq(7, [&] {
            if (!v2) {  // 1.05: the next single-cycle block from the handler
                b.dsp.write(0x14);
                b.dsp.write16(block - 1);
            }
        });
        b.pc.machine().advanceTo(b.now() + kPicosPerSecond / 20);  // silence first
        b.dsp.reset();
        b.dsp.write(0xD1);
        if (k.model == std::string("sbpro")) b.dsp.mixer(0x0E, 0x02);
        b.dsp.write(0x40);
        b.dsp.write(211);  // 1,000,000 / 45: 22,222.2 Hz (frames on the 4.05 model)
        DmaSetup(b.c, 1, 0x58, kBuf, 1200);
        if (is16) {
            b.dsp.write(0xC6);
            b.dsp.write(0x20);
            b.dsp.write16(block - 1);
        } else if (v2) {
            b.dsp.write(0x48);
            b.dsp.write16(block - 1);
            b.dsp.write(0x1C);
        } else {
            b.dsp.write(0x14);
            b.dsp.write16(block - 1);
        }
        b.waitIrqs(7, b.now() + 2 * kPicosPerSecond);  // 3500 bytes: the buffer almost three times
        ASSERT_EQ(b.irqTimes.size(), 7u);
        b.c.Cli();
        // The reset stops the DSP first; after that the closing silence can be measured.
        b.dsp.reset();
        DmaMask(b.c, 1);
        b.pc.machine().advanceTo(b.now() + kPicosPerSecond / 20);  // silence after
        // The sink is detached before finish() closes the run, and before wav goes out of scope,
        // which happens earlier than the end of the card.
        b.pc.soundBlaster()->removeSink(&wav);
        ASSERT_TRUE(wav.finish(b.now(), err)) << err;

        WavFile w = ReadWav(path);
        EXPECT_EQ(w.channels, k.channels);
        EXPECT_EQ(w.rate, k.rate);
        EXPECT_EQ(w.bits, 8);
        // Silence, then every byte played, then silence.
        size_t first = 0;
        while (first < w.data.size() && w.data[first] == 0x80) ++first;
        size_t last = w.data.size();
        while (last > first && w.data[last - 1] == 0x80) --last;
        ASSERT_GE(last - first, 3500u);
        EXPECT_LE(last - first, 3502u);  // the bytes started in the handler before the reset
        for (size_t i = first; i < last; ++i) ASSERT_EQ(w.data[i], data[(i - first) % 1200]) << "byte " << i - first;
        // Its length is the run's length at the exact byte rate.
        double bytesPerSecond = 1e6 / 45 * (is16 ? 2 : 1);
        double seconds = double(b.now()) / double(kPicosPerSecond);
        // For the sb16 this is 44,444.4 bytes a second, for the others 22,222.2. The small margin
        // takes up rounding and the first port writes, made before the file was opened.
        EXPECT_NEAR(double(w.data.size()), seconds * bytesPerSecond, 4.0);
        std::remove(path.c_str());
    }
}

TEST(SoundBlasterWav, LaterFormatIsConvertedToTheFilesFormat) {
    Bench b("sb=sbpro");
    std::string path = std::string(PEL_TEST_TMP) + "/convert.wav";
    pel::WavWriter wav;
    std::string err;
    ASSERT_TRUE(wav.open(path, b.now(), err));
    b.pc.soundBlaster()->addSink(&wav);
    std::vector<uint8_t> data(400);
    // The first half is a steady 10h. The second half alternates 50h and 30h, so as stereo pairs
    // every frame has the mean 40h.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i < 200 ? 0x10 : (i % 2 ? 0x30 : 0x50));
    b.load(data);
    b.dsp.reset();
    b.dsp.write(0xD1);
    b.dsp.write(0x40);
    b.dsp.write(kTc10k);
    DmaSetup(b.c, 1, 0x48, kBuf, 400);
    b.dsp.write(0x14);
    b.dsp.write16(399);
    Time t0 = b.now();
    // The register write is complete just before byte 200 starts, so the format changes exactly
    // where the data does.
    b.advanceTo(t0 + 200 * kByte10k - 3 * pel::kMicrosecond);  // the mixer index and data writes take 2 us
    b.dsp.mixer(0x0E, 0x02);  // stereo from here: frames at half the rate
    b.advanceTo(b.now() + kPicosPerSecond / 10);
    b.pc.soundBlaster()->removeSink(&wav);
    ASSERT_TRUE(wav.finish(b.now(), err));
    WavFile w = ReadWav(path);
    // The first sound, mono at 10,000 a second, fixed the header. The stereo part has to be fitted
    // to it.
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 10000u);
    size_t first = 0;
    while (first < w.data.size() && w.data[first] == 0x80) ++first;
    ASSERT_GE(w.data.size(), first + 400);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(w.data[first + i], 0x10) << i;
    // 100 stereo frames at 5000 a second fill 200 mono frames at 10000: each the mean of its pair.
    for (size_t i = 200; i < 400; ++i) EXPECT_EQ(w.data[first + i], 0x40) << i;
    // The block is over after byte 399, and what follows is silence again.
    EXPECT_EQ(w.data[first + 400], 0x80);
    std::remove(path.c_str());
}

TEST(SoundBlasterWav, SameRunWritesTheSameFile) {
    std::vector<std::vector<uint8_t>> files;
    for (int run = 0; run < 2; ++run) {
        Bench b("sb=sb16");
        // Both runs use the same path. The file is read into memory and removed before the next
        // run begins.
        std::string path = std::string(PEL_TEST_TMP) + "/same.wav";
        pel::WavWriter wav;
        std::string err;
        ASSERT_TRUE(wav.open(path, 0, err));
        b.pc.soundBlaster()->addSink(&wav);
        b.load(Pattern(777));
        StartSingle(b, 777);
        b.pc.machine().advanceTo(b.now() + kPicosPerSecond / 5);
        b.pc.soundBlaster()->removeSink(&wav);
        ASSERT_TRUE(wav.finish(b.now(), err));
        std::ifstream f(path, std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    EXPECT_EQ(files[0], files[1]);
    // Both files could be equal and empty, so the size is checked as well: a 44-byte header, the
    // 777 bytes played and some silence.
    EXPECT_GT(files[0].size(), 44u + 777u);
}

// Drives the writer alone, with no PC and no card, so no format ever reaches it and it must choose
// its own.
TEST(SoundBlasterWav, NothingPlayedIsSilenceForTheWholeRun) {
    pel::WavWriter wav;
    std::string err, path = std::string(PEL_TEST_TMP) + "/quiet.wav";
    ASSERT_TRUE(wav.open(path, 0, err));
    ASSERT_TRUE(wav.finish(kPicosPerSecond / 2, err));
    WavFile w = ReadWav(path);
    EXPECT_EQ(w.channels, 1);
    // Half a second in mono at one byte a frame is half the rate in bytes.
    EXPECT_EQ(w.data.size(), size_t(w.rate / 2));
    EXPECT_EQ(w.data, std::vector<uint8_t>(w.data.size(), 0x80));
    std::remove(path.c_str());
    // The same writer is opened again after finish(), on a directory that does not exist, and the
    // error text must name the path.
    EXPECT_FALSE(wav.open("/nonexistent-dir/x.wav", 0, err));
    EXPECT_NE(err.find("/nonexistent-dir/x.wav"), std::string::npos);
}

}  // namespace
}  // namespace soundtest
