// The controller helpers and the DSP driver against the machine's 8259s,
// 8237s and each Sound Blaster model, with the port writes logged.
#include "rig.hpp"

namespace outtest {
namespace {

using Bytes = std::vector<uint8_t>;

// IRQ 10 lives on the second 8259, so enabling it takes two port changes: bit 10 - 8 = 2 of the
// mask at A1h, and bit 2 at 21h, the cascade line through which the second controller reaches the
// CPU. Starting from FFh, both masks therefore become FBh, although the bit means something
// different in each.
TEST(IrqHelpers, MasksAboveSevenOpenTheCascade) {
    Rig r("sb16", true);
    r.m.out8(0x21, 0xFF);
    r.m.out8(0xA1, 0xFF);
    r.log.writes.clear();
    EnableIrq(r.cpu, 10);
    EXPECT_EQ(r.m.in8(0xA1), 0xFB);
    EXPECT_EQ(r.m.in8(0x21), 0xFB);
    r.log.writes.clear();
    // Disabling closes the line on the second controller only. The cascade bit has to stay open
    // because other IRQs above 7 may depend on it, hence no write to 21h at all.
    DisableIrq(r.cpu, 10);
    EXPECT_EQ(r.m.in8(0xA1), 0xFF);
    EXPECT_EQ(r.m.in8(0x21), 0xFB);
    EXPECT_TRUE(r.log.writesTo(0x21).empty());
    EnableIrq(r.cpu, 5);
    // DBh is FBh with bit 5 cleared as well: the cascade opened for IRQ 10 survives a change to a
    // line of the first controller.
    EXPECT_EQ(r.m.in8(0x21), 0xDB);
    DisableIrq(r.cpu, 5);
    EXPECT_EQ(r.m.in8(0x21), 0xFB);
}

TEST(IrqHelpers, SwapVectorAndBack) {
    Rig r;
    // The pairs cover both vector ranges: IRQ 0 to 7 map to 08h + irq (7 gives 0Fh), IRQ 8 to 15
    // to 70h + irq - 8 (10 gives 72h, 15 gives 77h).
    for (auto [irq, vec] : {std::pair{7, 0x0F}, std::pair{10, 0x72}, std::pair{4, 0x0C}, std::pair{15, 0x77}}) {
        FarPtr before = GetVector(r.m, uint8_t(vec));
        FarPtr h(0x1234, uint16_t(0x10 + irq));
        // Both ways of swapping must hand back the previous vector. Each pass ends by putting it
        // back, so the second pass starts from the same state.
        for (bool direct : {false, true}) {
            EXPECT_EQ(SwapIrqVector(r.m, uint16_t(irq), h, direct), before);
            EXPECT_EQ(GetVector(r.m, uint8_t(vec)), h);
            EXPECT_EQ(SwapIrqVector(r.m, uint16_t(irq), before, direct), h);
            EXPECT_EQ(GetVector(r.m, uint8_t(vec)), before);
        }
    }
}

TEST(DmaHelpers, SetupWritesAndRefusedChannels) {
    Rig r("sb16", true);
    r.log.writes.clear();
    DmaSetup(r.cpu, 1, kDmaPlayMode, FarPtr(0x2000, 0x3450), 46000);
    using W = std::vector<std::pair<uint16_t, uint8_t>>;
    // The order matters: mask the channel (4 + 1), reset the byte flip-flop, set the mode, and
    // unmask only once address, page and count are complete. 2000:3450 is linear 23450h, which
    // gives 50h, 34h and page 02h. The count register takes length - 1: 45999 = B3AFh, low byte
    // first.
    EXPECT_EQ(r.log.writes, (W{{0x0A, 5}, {0x0C, 0}, {0x0B, 0x59}, {0x02, 0x50}, {0x02, 0x34}, {0x83, 0x02},
                               {0x03, 0xAF}, {0x03, 0xB3}, {0x0A, 1}}));
    EXPECT_EQ(r.pc.dma().channel(1).baseCount, 45999);
    EXPECT_FALSE(r.pc.dma().channel(1).masked);
    r.log.writes.clear();
    DmaSetup(r.cpu, 5, kDmaPlayMode, FarPtr(0x3000, 0x3450), 1000);
    // Channel 5 addresses words: linear 33450h halved is 19A28h, whose low 16 bits go out as 28h,
    // 9Ah. Address bit 16 is now the top bit of that word, so the page is written with bit 0
    // clear, 02h rather than 03h. The length is not halved: 1000 - 1 = 03E7h. Mask and unmask use
    // the channel number within its controller, 5 - 4 = 1.
    EXPECT_EQ(r.log.writes, (W{{0xD4, 5}, {0xD8, 0}, {0xD6, 0x59}, {0xC4, 0x28}, {0xC4, 0x9A}, {0x8B, 0x02},
                               {0xC6, 0xE7}, {0xC6, 0x03}, {0xD4, 1}}));
    r.log.writes.clear();
    r.log.reads.clear();
    // Channel 2 belongs to the floppy and channel 4 is the cascade between the controllers. The
    // helpers must not touch a port for either, reads included, and the count comes back as FFFFh,
    // the value for "no count".
    for (uint16_t ch : {2, 4}) {
        DmaSetup(r.cpu, ch, kDmaPlayMode, FarPtr(0x3000, 0), 100);
        DmaMask(r.cpu, ch);
        EXPECT_EQ(DmaCount(r.cpu, ch), 0xFFFF);
    }
    EXPECT_TRUE(r.log.writes.empty());
    EXPECT_TRUE(r.log.reads.empty());
    DmaMask(r.cpu, 1);
    EXPECT_TRUE(r.pc.dma().channel(1).masked);
}

// The count falls while its low and high bytes are read apart. At 0200h a read can take low byte
// 00h, then high byte 01h after the borrow, and yield 0100h, 256 too low. Two readings are
// compared: a drop of up to 4 accepts the second, 1000 then 744 means the second tore and keeps
// the first, and 744 then 999 means the first tore and takes the second. Pairs that fit no
// pattern, such as 0 then 5000, give FFFFh.
TEST(DmaCount, TornReadFilter) {
    struct Case {
        uint16_t first, second, result;
    } cases[] = {{1000, 998, 998}, {1000, 744, 1000}, {744, 999, 999}, {0, 5000, 0xFFFF},
                 {1000, 1000, 1000}, {1000, 996, 996}, {1000, 995, 1000}, {1000, 741, 1000}, {1000, 739, 0xFFFF},
                 {0x0100, 0x01FE, 0x01FE}, {0x0202, 0x0100, 0x0202}};
    Rig r("sb16", true);
    for (const Case& c : cases) {
        EXPECT_EQ(StableCount(c.first, c.second), c.result) << c.first << " " << c.second;
        r.log.scriptedPort = 0x03;
        // Both readings come from port 03h as low, high, low, high, so the script holds four
        // bytes. The flip-flop reset has to precede them, or low and high would change places.
        r.log.script = {uint8_t(c.first), uint8_t(c.first >> 8), uint8_t(c.second), uint8_t(c.second >> 8)};
        r.log.writes.clear();
        EXPECT_EQ(DmaCount(r.cpu, 1), c.result);
        EXPECT_EQ(r.log.writes.front(), (std::pair<uint16_t, uint8_t>{0x0C, 0}));
    }
}

// A count that moves by one byte a microsecond (time constant 255), read
// while it runs: single reads tear at 256-byte steps, the filtered ones not.
TEST(DmaCount, MovingCountNeverTears) {
    Rig r("sb16");
    Machine& m = r.m;
    FarPtr buf = r.out.OutputRing;
    DmaSetup(m, 1, kDmaPlayMode, buf, 40000);
    SbDriver dsp(m, r.cfg);
    r.cfg.Port = 0x220;
    ASSERT_TRUE(dsp.SbDetectPort());
    dsp.SbSetTimeConstant(255);
    // The block of about 65,000 bytes outlasts the 6000 rounds of some nine microseconds, so the
    // count never stops, yet it passes the 40000-byte reload once.
    dsp.SbPlaySingle(65534);
    int torn = 0;
    uint16_t last = DmaCount(m, 1);
    for (int i = 0; i < 6000; ++i) {
        m.out8(0x0C, 0);
        uint16_t lo = m.in8(0x03);
        uint16_t once = uint16_t(lo | m.in8(0x03) << 8);
        m.in8(0x21);  // nine microseconds a round: every phase of the low byte comes
        uint16_t c = DmaCount(m, 1);
        ASSERT_NE(c, 0xFFFF);
        uint16_t step = uint16_t(last - c);
        // After the reload the new count is above the old one: from 3 to 39996 is 3 + 40000 -
        // 39996 = 7 bytes.
        if (c > last) step = uint16_t(last + 40000 - c);  // auto-initialised round
        ASSERT_GE(step, 2) << i;
        ASSERT_LE(step, 13) << i << " " << last << " " << c;
        uint16_t d = uint16_t(last - once);
        // A torn plain read lies about 256 below the true count, far beyond the few bytes that
        // pass between reads. Reads above the last count are left out, as they may only mean the
        // reload.
        if (once <= last && d > 20) ++torn;
        last = c;
    }
    EXPECT_GT(torn, 0);  // the plain reads did tear
}

// ---------------------------------------------------------------- DSP

TEST(Dsp, ResetVersionAndHighSpeedPerModel) {
    struct Case {
        const char* model;
        uint16_t version;
        bool highSpeed, pro, sb16;
    } cases[] = {{"sb1", 0x105, false, false, false},
                 {"sb2", 0x201, true, false, false},
                 {"sbpro", 0x302, true, true, false},
                 {"sb16", 0x405, true, false, true},
                 {"none", 0, false, false, false}};
    for (const Case& c : cases) {
        // High speed needs both the setting and a capable DSP, so each model runs with the setting
        // on and off; sb1 must stay without it either way.
        for (bool hs : {true, false}) {
            Rig r(c.model, true);
            r.cfg.HiSpeedDMA = hs;
            SbDriver& d = r.out.sb().Dsp;
            d.SbInit();
            EXPECT_EQ(d.DspFound, c.version != 0) << c.model;
            EXPECT_EQ(d.DspVersion, c.version) << c.model;
            EXPECT_EQ(d.HighSpeed, c.highSpeed && hs) << c.model;
            EXPECT_EQ(d.SbIsPro(), c.pro) << c.model;
            EXPECT_EQ(d.SbIs16(), c.sb16) << c.model;
            EXPECT_EQ(d.SbMixerPresent(), c.pro || c.sb16) << c.model;
            if (c.version) {
                // E1h, then the speaker on, at the base found.
                EXPECT_EQ(r.log.writesTo(0x22C), (Bytes{0xE1, 0xD1})) << c.model;
                EXPECT_EQ(d.Base, 0x220);
            } else {
                EXPECT_FALSE(d.DspInitialised);
            }
        }
    }
}

TEST(Dsp, BaseProbing) {
    {
        Rig r("sb16", true);  // probe: 210h answers nothing, 220h does
        SbDriver& d = r.out.sb().Dsp;
        EXPECT_TRUE(d.SbDetectPort());
        EXPECT_EQ(d.Base, 0x220);
        // A probe is a reset pulse, 1 then 0, at base + 6. The search stops at the first base that
        // answers, which is why 236h sees nothing.
        EXPECT_EQ(r.log.writesTo(0x216), (Bytes{1, 0}));
        EXPECT_EQ(r.log.writesTo(0x226), (Bytes{1, 0}));
        EXPECT_TRUE(r.log.writesTo(0x236).empty());
        r.log.writes.clear();
        EXPECT_TRUE(d.SbDetectPort());  // kept
        EXPECT_TRUE(r.log.writes.empty());
    }
    {
        Rig r("sb16", true);
        // A configured base is tried alone: a card elsewhere is not searched for, and the base
        // stays at the configured value even when detection fails.
        r.cfg.Port = 0x220;
        EXPECT_TRUE(r.out.sb().Dsp.SbDetectPort());
        EXPECT_TRUE(r.log.writesTo(0x216).empty());
    }
    {
        Rig r("sb16", true);
        r.cfg.Port = 0x240;  // only 240h, where nothing answers
        EXPECT_FALSE(r.out.sb().Dsp.SbDetectPort());
        EXPECT_EQ(r.out.sb().Dsp.Base, 0x240);
        EXPECT_TRUE(r.log.writesTo(0x226).empty());
    }
    {
        Rig r("none", true);
        r.cfg.Port = 0x8000;
        SbDriver& d = r.out.sb().Dsp;
        EXPECT_FALSE(d.SbDetectPort());
        // A failed search leaves Base at the last address tried. It counts as not found, so the
        // next call starts again from 210h instead of keeping 280h.
        EXPECT_EQ(d.Base, 0x280);
        for (uint16_t b = 0x210; b <= 0x280; b = uint16_t(b + 0x10))
            EXPECT_EQ(r.log.writesTo(uint16_t(b + 6)), (Bytes{1, 0})) << b;
        r.log.writes.clear();
        EXPECT_FALSE(d.SbDetectPort());  // probes again
        EXPECT_EQ(r.log.writesTo(0x216), (Bytes{1, 0}));
    }
}

TEST(Dsp, VersionAfterALeftOverResetByte) {
    Rig r("sbpro");
    SbDriver& d = r.out.sb().Dsp;
    r.cfg.Port = 0x220;
    r.m.out8(0x226, 1);
    r.m.out8(0x226, 0);  // AAh waits unread
    // The stale AAh must be discarded before the answer is read, or it would be taken for the
    // major version.
    d.SbReadVersion();
    EXPECT_EQ(d.DspVersion, 0x302);
}

TEST(Dsp, BlockCommandsPerMode) {
    // The bytes after the command are the block length in bytes minus one, low byte first: 64000 -
    // 1 = F9FFh. Nine frames send nothing, ten are the smallest block played. Stereo doubles the
    // length, so 23000 frames on the sb16 become 45999 = B3AFh.
    struct Case {
        const char* model;
        bool hs, stereo;
        uint16_t frames;
        bool again;
        Bytes sent;
    } cases[] = {
        {"sb1", true, false, 9, false, {}},
        {"sb1", true, false, 64000, true, {0x14, 0xFF, 0xF9}},
        {"sb1", true, false, 10, false, {0x14, 0x09, 0x00}},
        {"sbpro", false, true, 64000, true, {0x14, 0xFF, 0xF3}},  // 128000 bytes wrap to 62464
        {"sbpro", true, true, 64000, false, {0x48, 0xFF, 0xF3, 0x91}},
        {"sb2", true, false, 64000, false, {0x48, 0xFF, 0xF9, 0x91}},
        {"sb16", true, true, 23000, false, {0xC6, 0x20, 0xAF, 0xB3}},
        {"sb16", true, false, 23000, false, {0x48, 0xD7, 0x59, 0x91}},
        {"sb16", false, false, 23000, false, {0x14, 0xD7, 0x59}},
    };
    for (const Case& c : cases) {
        Rig r(c.model, true);
        r.cfg.HiSpeedDMA = c.hs;
        SbDriver& d = r.out.sb().Dsp;
        d.SbInit();
        d.SbIsPro();
        d.SbIs16();
        // Set directly because SbSetStereo leaves this flag false on the sb16, and the C6h row
        // needs it true.
        d.DspStereo = c.stereo;
        r.log.writes.clear();
        d.SbPlayBlock(c.frames, c.again);
        EXPECT_EQ(r.log.writesTo(0x22C), c.sent) << c.model << " " << c.frames;
    }
}

TEST(Dsp, ReArmSendsOnlyWhatChanged) {
    {
        Rig r("sb2", true);
        SbDriver& d = r.out.sb().Dsp;
        d.SbInit();
        d.SbPlayHighSpeed(999, false);
        r.log.writes.clear();
        // The DSP keeps the length set by 48h, so an equal block needs only the start command 91h.
        // A new length, 1999 = 07CFh, has to be sent again.
        d.SbPlayHighSpeed(999, true);
        EXPECT_EQ(r.log.writesTo(0x22C), Bytes{0x91});
        r.log.writes.clear();
        d.SbPlayHighSpeed(1999, true);
        EXPECT_EQ(r.log.writesTo(0x22C), (Bytes{0x48, 0xCF, 0x07, 0x91}));
        d.SbPlaySingle(100);
        // A block in another mode clears the remembered length, so 1999 no longer counts as
        // already set.
        EXPECT_EQ(d.LastHighSpeedLength, 0);
    }
    {
        Rig r("sb16", true);
        SbDriver& d = r.out.sb().Dsp;
        d.SbInit();
        d.SbIs16();
        d.DspStereo = true;
        d.SbPlay16(4999, false);
        r.log.writes.clear();
        // 45h continues the auto-initialised transfer with the length already programmed; a
        // changed length, 3999 = 0F9Fh, takes the full C6h command again.
        d.SbPlay16(4999, true);
        EXPECT_EQ(r.log.writesTo(0x22C), Bytes{0x45});
        r.log.writes.clear();
        d.SbPlay16(3999, true);
        EXPECT_EQ(r.log.writesTo(0x22C), (Bytes{0xC6, 0x20, 0x9F, 0x0F}));
    }
}

TEST(Dsp, StereoSwitchAndTimeConstant) {
    for (const char* model : {"sb2", "sbpro", "sb16"}) {
        Rig r(model, true);
        SbDriver& d = r.out.sb().Dsp;
        d.SbInit();
        bool pro = d.SbIsPro();
        bool is16 = d.SbIs16();
        // Only bit 1 (02h) of mixer register 0Eh selects stereo. Setting 20h beforehand shows that
        // switching either way leaves the filter bit alone: 22h, then 20h.
        if (d.SbMixerPresent()) d.SbWriteMixer(0x0E, 0x20);  // the output filter bit
        r.log.writes.clear();
        d.SbSetStereo(true);
        // Only the Pro switches stereo through the mixer. The sb16 gets it from the mode byte of
        // its play command, so the flag stays false there.
        EXPECT_EQ(d.DspStereo, pro) << model;
        if (pro) {
            EXPECT_EQ(r.pc.soundBlaster()->mixerRegister(0x0E) & 0x22, 0x22) << model;
        } else {
            EXPECT_TRUE(r.log.writesTo(0x224).empty()) << model;
        }
        d.SbSetStereo(false);
        if (pro) {
            EXPECT_EQ(r.pc.soundBlaster()->mixerRegister(0x0E) & 0x22, 0x20) << model;
        }
        r.log.writes.clear();
        d.PendingTimeConstant = 0xA5;
        d.SbApplyTimeConstant();
        // On the sb16 the new time constant is wrapped in DAh, which ends the auto-initialised
        // transfer, and 45h, which continues it. Zero marks nothing pending, so a second call
        // sends nothing.
        EXPECT_EQ(r.log.writesTo(0x22C), is16 ? (Bytes{0xDA, 0x40, 0xA5, 0x45}) : (Bytes{0x40, 0xA5})) << model;
        EXPECT_EQ(d.PendingTimeConstant, 0);
        r.log.writes.clear();
        d.SbApplyTimeConstant();
        EXPECT_TRUE(r.log.writes.empty());
    }
}

TEST(Dsp, NoCardCostsBoundedTimeOuts) {
    Rig r("none", true);
    SbDriver& d = r.out.sb().Dsp;
    r.log.reads.clear();
    // The empty bus reads FFh, whose bit 7 means "busy" on the write port, so each wait runs to
    // its limit. The byte is still written once afterwards, and DspReady records the failure.
    d.SbWriteDsp(SbDriver::kDspTimeout, 0x14);
    // Two waits of 4999 polls and one read of the data port between them.
    EXPECT_EQ(r.log.reads.size(), 2u * 4999 + 1);
    EXPECT_FALSE(d.DspReady);
    EXPECT_EQ(r.log.writesTo(0x22C), Bytes{0x14});
    r.log.reads.clear();
    // An empty bus reads FFh: "a byte is waiting" at once.
    EXPECT_EQ(d.SbReadDsp(SbDriver::kDspTimeout), 0xFF);
    EXPECT_EQ(r.log.reads.size(), 2u);
}

// ---------------------------------------------------------------- rates

TEST(NearestRate, TablesPerMode) {
    // Rates are 1,000,000 / n for mono and 500,000 / n for stereo, with n = 256 - time constant.
    // 22000 in high-speed mono picks n = 45, 22222, over n = 46, 21739, which is the ceiling
    // without high speed. Requests below 4000 are raised to it.
    struct Case {
        uint16_t request, mono, monoHighSpeed, stereo;
    } cases[] = {{8000, 8000, 8000, 7936},     {12000, 12048, 12048, 11904}, {16000, 15873, 15873, 16129},
                 {22000, 21739, 22222, 21739}, {44000, 21739, 43478, 21739}, {3000, 4000, 4000, 4000},
                 {0, 4000, 4000, 4000},        {65535, 21739, 62500, 21739}, {62500, 21739, 62500, 21739}};
    for (const Case& c : cases) {
        EXPECT_EQ(MonoRate(c.request, false).rate, c.mono) << c.request;
        EXPECT_EQ(MonoRate(c.request, true).rate, c.monoHighSpeed) << c.request;
        EXPECT_EQ(StereoRate(c.request).rate, c.stereo) << c.request;
    }
    // The time constant of every rate the rules give plays exactly that rate,
    // and the rules give it again for it.
    for (uint32_t f = 0; f <= 65535; f += 13) {
        for (int mode = 0; mode < 3; ++mode) {
            RateChoice a = mode == 2 ? StereoRate(uint16_t(f)) : MonoRate(uint16_t(f), mode == 1);
            // A stereo frame takes two bytes, which halves the clock available per frame.
            uint32_t clock = mode == 2 ? 500000 : 1000000;
            ASSERT_EQ(clock / (256 - a.tc), a.rate) << f << " " << mode;
            RateChoice b = mode == 2 ? StereoRate(a.rate) : MonoRate(a.rate, mode == 1);
            ASSERT_EQ(b.rate, a.rate);
            ASSERT_EQ(b.tc, a.tc);
        }
    }
}

TEST(NearestRate, ThroughTheDevicesPerCard) {
    struct Case {
        const char* model;
        bool hs;
        uint16_t mono22, stereo22, stereo44;
    } cases[] = {{"sbpro", true, 22222, 21739, 21739},
                 {"sbpro", false, 21739, 21739, 21739},
                 {"sb16", true, 22222, 22222, 43478},
                 {"sb1", true, 21739, 21739, 21739}};
    for (const Case& c : cases) {
        Rig r(c.model);
        r.cfg.HiSpeedDMA = c.hs;
        SoundDevice& mono = r.device("DMA-SB-Mono");
        // Detection runs once, through the mono device. The stereo devices answer without a Detect
        // of their own, so they rely on the card state it leaves behind.
        mono.Detect();
        EXPECT_EQ(mono.NearestRate(22000), c.mono22) << c.model;
        for (const char* name : {"DMA-SB-Stereo", "Mix-DMA-SB-Stereo", "Mix2-DMA-SB-Stereo"}) {
            EXPECT_EQ(r.device(name).NearestRate(22000), c.stereo22) << c.model << name;
            EXPECT_EQ(r.device(name).NearestRate(44000), c.stereo44) << c.model << name;
        }
        // With no card to limit it, the silent device returns the request unchanged.
        EXPECT_EQ(r.silent.NearestRate(12345), 12345);
    }
}

}  // namespace
}  // namespace outtest
