// The Sound Blaster devices and the Silence device on the machine: the bytes
// the card plays are the ring's bytes, block after block, at the rate the
// device promised; the interrupt handler's re-arm and end of interrupt; the
// serial-port clock; silent timing when the card does not play.
#include <algorithm>

#include "rig.hpp"

namespace outtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Starts `device` for a song at `rate` as the engine does (the ring sized for
// the rate the device gives), with an engine stand-in of 50 ticks a second.
struct Song {
    Song(Rig& r, const char* device, uint16_t rate, uint8_t channels = 4) : rig(r) {
        SoundDevice& d = r.device(device);
        r.out.SelectDevice(&d);
        d.Detect();
        played = d.NearestRate(rate);
        r.cfg.SampleFreq = rate;
        r.out.RingSize = r.out.RingSizeFor(played);
        src = std::make_unique<Source>(r, uint16_t(played / 50), channels, played, r.out.Stereo);
        r.out.StartOutput();
    }
    // The ring's first round of silence, then every block's bytes.
    Bytes expected() const {
        Bytes e(rig.out.RingSize, 0x80);
        e.insert(e.end(), src->expected.begin(), src->expected.end());
        return e;
    }
    Rig& rig;
    uint16_t played = 0;
    std::unique_ptr<Source> src;
};

TEST(SoundBlasterDevices, CardPlaysTheRingsBytesAtThePromisedRate) {
    struct Case {
        const char* model;
        const char* device;
        bool highSpeed;
        uint16_t rate;
        uint8_t channels;
        const char* irq;
    } cases[] = {
        {"sb1", "DMA-SB-Mono", true, 16000, 4, "7"},
        {"sb2", "DMA-SB-Mono", true, 22000, 8, "5"},
        {"sb2", "DMA-SB-Mono", false, 12000, 6, "7"},
        {"sbpro", "DMA-SB-Mono", true, 44000, 4, "7"},
        {"sbpro", "DMA-SB-Stereo", true, 8000, 4, "7"},  // 7936 Hz, not 7812
        {"sbpro", "Mix-DMA-SB-Stereo", false, 22000, 8, "10"},
        {"sb16", "Mix2-DMA-SB-Stereo", true, 44000, 4, "5"},
        {"sb16", "DMA-SB-Mono", true, 16000, 6, "10"},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.model) + " " + c.device + " " + std::to_string(c.rate);
        PcConfig pcfg = Config(c.model);
        pcfg.extra["sbirq"] = c.irq;
        Rig r(pcfg);
        r.cfg.HiSpeedDMA = c.highSpeed;
        r.cfg.IRQ = uint16_t(std::stoi(c.irq));
        Capture& cap = r.cap;
        Song s(r, c.device, c.rate, c.channels);
        EXPECT_EQ(GetVector(r.m, IrqVector(r.cfg.IRQ)), r.out.sb().Handler) << what;
        r.run(2 * kPicosPerSecond);
        r.played();
        Bytes e = s.expected();
        size_t bpf = r.out.Stereo ? 2 : 1;
        ASSERT_GE(cap.data.size(), size_t(s.played) * bpf * 19 / 10) << what;
        ASSERT_GE(e.size(), cap.data.size()) << what;  // the engine stayed ahead of the card
        e.resize(cap.data.size());
        EXPECT_TRUE(cap.data == e) << what;
        ASSERT_FALSE(cap.formats.empty());
        EXPECT_EQ(cap.formats.back().channels, int(bpf)) << what;
        EXPECT_EQ(uint32_t(cap.formats.back().frameRate()), s.played) << what;
        EXPECT_FALSE(r.out.FallenBack()) << what;
        EXPECT_FALSE(r.out.SilentTiming) << what;
        // About 50 ticks a second (DMAOffset cuts one frame of each block).
        EXPECT_NEAR(double(s.src->ticks), 100.0, 3.0) << what;
        r.out.StopOutput();
        EXPECT_EQ(r.m.in8(0x21) & (1 << (r.cfg.IRQ < 8 ? r.cfg.IRQ : 2)), r.cfg.IRQ < 8 ? 1 << r.cfg.IRQ : 0);
        if (r.cfg.IRQ >= 8) {
            EXPECT_TRUE(r.m.in8(0xA1) & (1 << (r.cfg.IRQ - 8)));
        }
        EXPECT_TRUE(r.pc.dma().channel(1).masked);
        EXPECT_FALSE(GetVector(r.m, IrqVector(r.cfg.IRQ)) == r.out.sb().Handler);
    }
}

TEST(SoundBlasterDevices, StereoDevicesWriteTheSameBytes) {
    std::vector<Bytes> rings;
    for (const char* name : {"DMA-SB-Stereo", "Mix-DMA-SB-Stereo", "Mix2-DMA-SB-Stereo"}) {
        for (bool bass : {false, true}) {
            Rig r("sbpro");
            r.cfg.BassFilter = bass;
            Song s(r, name, 16000);
            r.run(kPicosPerSecond);
            rings.push_back(r.ring());
        }
    }
    for (const Bytes& b : rings) EXPECT_TRUE(b == rings[0]);
}

TEST(SoundBlasterDevices, HandlerReArmAndEndOfInterruptOrder) {
    struct Case {
        const char* model;
        const char* device;
        uint16_t irq;
        Bytes first, second;
    } cases[] = {
        {"sb1", "DMA-SB-Mono", 5, {0x14, 0xFF, 0xF9}, {0x14, 0xFF, 0xF9}},
        {"sb2", "DMA-SB-Mono", 10, {0x48, 0xFF, 0xF9, 0x91}, {0x91}},
        {"sb16", "DMA-SB-Stereo", 11, {0xC6, 0x20, 0xFF, 0xF3}, {0x45}},
        {"sbpro", "DMA-SB-Stereo", 15, {0x48, 0xFF, 0xF3, 0x91}, {0x91}},
    };
    for (const Case& c : cases) {
        Rig r(c.model, true);
        r.cfg.IRQ = c.irq;
        Song s(r, c.device, 16000);
        // The first block: the ring's size (doubled in stereo), after the
        // time constant.
        {
            Bytes sent = r.log.writesTo(0x22C);
            uint16_t len = uint16_t((r.out.Stereo ? 2 * r.out.RingSize : r.out.RingSize) - 1);
            auto tc = std::find(sent.begin(), sent.end(), 0x40);
            ASSERT_LT(tc + 2, sent.end()) << c.model;
            uint8_t lo = uint8_t(len), hi = uint8_t(len >> 8);
            Bytes block = c.first[0] == 0x14   ? Bytes{0x14, lo, hi}
                          : c.first[0] == 0x48 ? Bytes{0x48, lo, hi, 0x91}
                                               : Bytes{0x45, 0xC6, 0x20, lo, hi};
            EXPECT_EQ(Bytes(tc + 2, sent.end()), block) << c.model;
        }
        EXPECT_EQ(GetVector(r.m, IrqVector(c.irq)), r.out.sb().Handler);
        if (c.irq >= 8) {
            EXPECT_FALSE(r.m.in8(0xA1) & (1 << (c.irq - 8)));
            EXPECT_FALSE(r.m.in8(0x21) & 4);
        } else {
            EXPECT_FALSE(r.m.in8(0x21) & (1 << c.irq));
        }
        for (const Bytes& want : {c.first, c.second}) {
            r.log.writes.clear();
            r.log.reads.clear();
            r.out.sb().SbIrqHandler();
            ASSERT_GE(r.log.reads.size(), 2u);
            EXPECT_EQ(r.log.reads[0], 0x22E) << c.model;
            EXPECT_EQ(r.log.reads[1], 0x22A) << c.model;
            EXPECT_EQ(r.log.writesTo(0x22C), want) << c.model;
            using W = std::pair<uint16_t, uint8_t>;
            std::vector<W> eoi(r.log.writes.end() - (c.irq > 7 ? 2 : 1), r.log.writes.end());
            if (c.irq > 7) {
                EXPECT_EQ(eoi, (std::vector<W>{{0xA0, 0x20}, {0x20, 0x20}})) << c.model;
            } else {
                EXPECT_EQ(eoi, (std::vector<W>{{0x20, 0x20}})) << c.model;
            }
            // The handler never touches the ring or the write position.
            EXPECT_EQ(r.out.WritePos, r.out.OutputRing);
        }
        // A second start while running changes nothing on the card.
        r.log.writes.clear();
        r.out.StartOutput();
        EXPECT_TRUE(r.log.writesTo(0x22C).empty());
        // Stopped, a late interrupt does not re-arm.
        r.out.StopOutput();
        r.log.writes.clear();
        r.out.sb().SbIrqHandler();
        EXPECT_TRUE(r.log.writesTo(0x22C).empty());
    }
}

TEST(SoundBlasterDevices, StopWithoutStartOnlyMasksTheLine) {
    Rig r("sb16", true);
    r.m.out8(0x21, 0x00);
    r.log.writes.clear();
    r.out.sb().SbStop();
    using W = std::pair<uint16_t, uint8_t>;
    EXPECT_EQ(r.log.writes, (std::vector<W>{{0x21, 0x80}}));
}

TEST(SoundBlasterDevices, RateChangeWhileRunningReachesTheCard) {
    for (bool highSpeed : {false, true}) {
        Rig r("sb2");
        r.cfg.HiSpeedDMA = highSpeed;
        Capture& cap = r.cap;
        Song s(r, "DMA-SB-Mono", 16000);
        r.run(kPicosPerSecond / 4);
        // The next song mixes at 22000 Hz on the running card.
        r.cfg.SampleFreq = 22000;
        uint16_t now = r.device("DMA-SB-Mono").NearestRate(22000);
        r.out.RingSize = r.out.RingSizeFor(now);
        s.src->block.Rate = now;
        s.src->block.Frames = uint16_t(now / 50);
        r.run(3 * kPicosPerSecond);
        r.played();
        EXPECT_EQ(uint32_t(cap.formats.back().frameRate()), now) << highSpeed;
        EXPECT_EQ(r.pc.dma().channel(1).baseCount, r.out.RingSize - 1);
    }
}

TEST(SoundBlasterDevices, RingSizeFollowsTheChannelModeAtAnUnchangedRate) {
    Rig r("sbpro");
    Song s(r, "DMA-SB-Mono", 16000);
    EXPECT_EQ(r.out.RingSize, 15873 / 2 & 0xFFFC);
    r.run(kPicosPerSecond / 2);
    // The next song on a stereo device at the same rate: the engine's rate
    // does not change, so it leaves RingSize as it was.
    SoundDevice& st = r.device("DMA-SB-Stereo");
    r.out.SelectDevice(&st);
    st.Detect();
    r.out.StartOutput();
    EXPECT_TRUE(r.out.Stereo);
    EXPECT_EQ(r.out.RingSize, 16129 & 0xFFFC);
    EXPECT_EQ(r.pc.dma().channel(1).baseCount, r.out.RingSize - 1);
    // Back to mono while running on the same rate: Detect and start again.
    SoundDevice& mo = r.device("DMA-SB-Mono");
    r.out.SelectDevice(&mo);
    mo.Detect();
    r.out.StartOutput();
    EXPECT_EQ(r.out.RingSize, 15873 / 2 & 0xFFFC);
    EXPECT_EQ(r.pc.dma().channel(1).baseCount, r.out.RingSize - 1);
}

// ---------------------------------------------------------------- silent timing

struct Uart8250 {
    Cpu& c;
    void program(uint8_t mcr, uint8_t lcr, uint16_t divisor, uint8_t ier) {
        c.out8(0x3FB, 0x80);
        c.out8(0x3F8, uint8_t(divisor));
        c.out8(0x3F9, uint8_t(divisor >> 8));
        c.out8(0x3FB, lcr);
        c.out8(0x3F9, ier);
        c.out8(0x3FC, mcr);
    }
    uint8_t mcr() { return c.in8(0x3FC); }
    uint8_t lcr() { return c.in8(0x3FB); }
    uint8_t ier() { return uint8_t(c.in8(0x3F9)); }
    uint16_t divisor() {
        uint8_t l = lcr();
        c.out8(0x3FB, uint8_t(l | 0x80));
        uint16_t d = uint16_t(c.in8(0x3F8) | c.in8(0x3F9) << 8);
        c.out8(0x3FB, l);
        return d;
    }
};

TEST(SilenceDevice, FiftyCountsFromHundredTwentyInterrupts) {
    Rig r("none");
    r.out.SelectDevice(&r.silent);
    r.out.StartOutput();
    EXPECT_TRUE(r.out.SilentTiming);
    EXPECT_EQ(r.pc.uart().divisor(), 0x60);
    // Count the interrupts on the way into the device's handler.
    FarPtr handler = r.out.silence().Handler;
    std::vector<uint16_t> after;
    FarPtr hook = r.m.RegisterCallback(
        [&](Regs& regs, std::span<const uint16_t>) {
            r.m.CallInterrupt(handler, regs);
            after.push_back(r.out.SilenceTicks);
        },
        "count");
    SetVector(r.m, 0x0C, hook);
    // The first interrupt came at once, when the start enabled interrupts.
    ASSERT_EQ(r.out.SilenceTicks, 0);
    ASSERT_EQ(r.out.silence().SilencePhase, 5);
    Time t0 = r.m.now();
    while (after.size() < 120 && r.m.now() < t0 + 2 * kPicosPerSecond) r.m.Idle();
    ASSERT_EQ(after.size(), 120u);
    // Interrupts 2 to 121: the 121st comes one second after the first.
    EXPECT_NEAR(double(r.m.now() - t0), double(kPicosPerSecond), double(kPicosPerSecond) / 1000);
    EXPECT_EQ(after[118], 50);  // the 120th
    EXPECT_EQ(after[119], 50);  // the 121st starts the next second's round
    for (size_t n = 2; n <= 25; ++n) {
        bool counted = after[n - 2] != (n > 2 ? after[n - 3] : 0);
        size_t p = (n - 1) % 12 + 1;
        bool want = p == 3 || p == 5 || p == 8 || p == 10 || p == 12;
        EXPECT_EQ(counted, want) << "interrupt " << n;
    }
    SetVector(r.m, 0x0C, handler);
    r.out.StopOutput();
    EXPECT_FALSE(r.out.SilentTiming);
}

TEST(SilenceDevice, SerialPortAndMaskComeBackAtStop) {
    for (bool masked : {true, false}) {
        Rig r("none");
        Uart8250 u{r.m};
        u.program(0x03, 0x1B, 0x000C, 0x01);  // DTR, RTS; 7 bits even parity; 9600 baud; receive interrupt
        uint8_t mask = masked ? uint8_t(r.m.in8(0x21) | 0x10) : uint8_t(r.m.in8(0x21) & ~0x10);
        r.m.out8(0x21, mask);
        FarPtr vec = GetVector(r.m, 0x0C);
        r.out.SelectDevice(&r.silent);
        r.out.StartOutput();
        EXPECT_EQ(u.mcr(), 0x08);  // DTR and RTS dropped
        EXPECT_EQ(u.lcr(), 0x03);
        EXPECT_EQ(u.ier(), 0x02);
        EXPECT_EQ(u.divisor(), 0x60);
        EXPECT_FALSE(r.m.in8(0x21) & 0x10);
        EXPECT_EQ(GetVector(r.m, 0x0C), r.out.silence().Handler);
        r.run(kPicosPerSecond / 10);
        // A second start does not hook twice.
        r.out.StartOutput();
        EXPECT_EQ(r.out.silence().SavedVector, vec);
        r.out.StopOutput();
        EXPECT_EQ(u.mcr(), 0x03);
        EXPECT_EQ(u.lcr(), 0x1B);
        EXPECT_EQ(u.ier(), 0x01);
        EXPECT_EQ(u.divisor(), 0x0C);
        EXPECT_EQ(GetVector(r.m, 0x0C), vec);
        EXPECT_EQ(r.m.in8(0x21) & 0x10, masked ? 0x10 : 0);
        // The second stop only clears silent timing.
        r.out.silence().SilenceStop();
        EXPECT_EQ(GetVector(r.m, 0x0C), vec);
    }
}

TEST(SilenceDevice, SoundBlasterPlaysNormallyAfterwards) {
    Rig r("sb2");
    Capture& cap = r.cap;
    r.out.SelectDevice(&r.silent);
    r.out.StartOutput();
    r.run(kPicosPerSecond / 5);
    EXPECT_GT(r.out.SilenceTicks, 5);
    // As the player does: the device is selected while output runs (so the
    // card starts at the last song's rate and ring), then the song's rate
    // and ring are set and output started again.
    Song s(r, "DMA-SB-Mono", 22000);
    EXPECT_FALSE(r.out.SilentTiming);
    EXPECT_FALSE(r.out.silence().ClockRunning());
    r.run(kPicosPerSecond);
    const Bytes& got = r.played();
    EXPECT_EQ(uint32_t(cap.formats.back().frameRate()), s.played);
    // After the silence the card played every block's bytes in order.
    const Bytes& want = s.src->expected;
    auto at = std::search(got.begin(), got.end(), want.begin(), want.begin() + 64);
    ASSERT_NE(at, got.end());
    EXPECT_TRUE(std::all_of(got.begin(), at, [](uint8_t b) { return b == 0x80; }));
    size_t n = size_t(got.end() - at);
    EXPECT_GT(n, 10000u);
    EXPECT_TRUE(std::equal(at, got.end(), want.begin())) << n;
}

TEST(SilentTiming, CardsThatDoNotPlayKeepTimeOnTheSerialClock) {
    struct Case {
        const char* model;
        uint16_t dma;
        bool atOnce;
    } cases[] = {{"none", 1, true}, {"sb16", 5, true}, {"sb16", 7, true}, {"sb16", 2, true},
                 {"sb16", 3, false}, {"sb2", 0, false}};
    for (const Case& c : cases) {
        std::string what = std::string(c.model) + " DMA " + std::to_string(c.dma);
        Rig r(c.model);
        r.cfg.DMA = c.dma;
        FarPtr vec = GetVector(r.m, 0x0C);
        Song s(r, "DMA-SB-Mono", 16000);
        EXPECT_EQ(r.out.SilentTiming, c.atOnce) << what;
        r.run(2 * kPicosPerSecond);
        EXPECT_TRUE(r.out.FallenBack()) << what;
        EXPECT_TRUE(r.out.SilentTiming) << what;
        // Half a second at most went by before the serial clock took over.
        EXPECT_GE(r.out.SilenceTicks, c.atOnce ? 99 : 75) << what;
        EXPECT_LE(r.out.SilenceTicks, 101) << what;
        // The next song on the same device stays on the serial clock.
        r.out.StartOutput();
        EXPECT_TRUE(r.out.SilentTiming) << what;
        r.out.StopOutput();
        EXPECT_FALSE(r.out.SilentTiming) << what;
        EXPECT_EQ(GetVector(r.m, 0x0C), vec) << what;
        EXPECT_EQ(r.pc.uart().divisor(), 0x0C) << what;
    }
}

}  // namespace
}  // namespace outtest
