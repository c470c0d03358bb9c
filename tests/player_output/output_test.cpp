// The output engine: device list and selection, the ring carved inside one
// DMA page, the ring writers, and the block flow of the poll against the
// machine's DMA controller (a channel programmed by hand, no card playing).
#include "rig.hpp"

namespace outtest {
namespace {

TEST(DeviceList, RegistrationOrderAndNamePrefixes) {
    Rig r;
    std::vector<std::string> names;
    for (SoundDevice* d = r.out.DeviceList; d; d = d->Next) names.push_back(d->Name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Silence", "DMA-SB-Mono", "DMA-SB-Stereo", "Mix-DMA-SB-Stereo",
                                               "Mix2-DMA-SB-Stereo"}));
    // The first registration is current; later ones do not change it.
    EXPECT_EQ(r.out.CurrentDevice, &r.sb[0]);
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {{"", "Silence"},
                 {"dma", "DMA-SB-Mono"},
                 {"DMA-SB-S", "DMA-SB-Stereo"},
                 {"MIX", "Mix-DMA-SB-Stereo"},
                 {"mix2", "Mix2-DMA-SB-Stereo"},
                 {"s", "Silence"},
                 {"Mix2-DMA-SB-StereoX", nullptr},
                 {"DMA_SB", nullptr},
                 {"Silence ", nullptr}};
    for (const Case& c : cases) {
        SoundDevice* d = r.out.FindDevice(c.name);
        if (!c.found) {
            EXPECT_EQ(d, nullptr) << c.name;
        } else {
            ASSERT_NE(d, nullptr) << c.name;
            EXPECT_EQ(d->Name.str(), c.found) << c.name;
        }
    }
    r.out.SelectDevice(r.out.FindDevice("Mix2-DMA-SB-StereoX"));
    EXPECT_EQ(r.out.CurrentDevice, &r.sb[0]);
    r.out.SelectDevice(r.out.FindDevice("si"));
    EXPECT_EQ(r.out.CurrentDevice, &r.silent);
    EXPECT_FALSE(r.out.OutputRunning);  // no device procedure was called
}

TEST(DeviceList, SelectingWhileRunningRestartsOnlyForAnotherDevice) {
    Rig r;
    int starts = 0, stops = 0;
    SoundDevice a, b;
    a.Name = "A";
    b.Name = "B";
    for (SoundDevice* d : {&a, &b}) {
        d->Start = [&](uint16_t) { ++starts; };
        d->Stop = [&] { ++stops; };
    }
    r.out.RegisterDevice(&a);
    r.out.RegisterDevice(&b);
    r.out.SelectDevice(&a);
    r.out.StartOutput();
    EXPECT_EQ(starts, 1);
    r.out.SelectDevice(&a);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 0);
    r.out.SelectDevice(&b);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(r.out.OutputRunning);
    r.out.StopOutput();
    r.out.StopOutput();
    EXPECT_EQ(stops, 2);
}

TEST(OutputRing, CarvedInsideOneDmaPage) {
    Rig r;
    // The rig's ring: inside one page, in page form.
    EXPECT_EQ(r.out.OutputRing.seg & 0x0FFF, 0);
    EXPECT_LE(uint32_t(r.out.OutputRing.off) + Output::kRingCarved, 0x10000u);
    FarPtr block = DosBlock(r.m, 0x3000);
    uint32_t base = (block.linear() + 0xFFFF) & 0xF0000;  // a page start inside the block
    ASSERT_LE(base + 0x18000, block.linear() + 0x30000);
    struct Case {
        uint32_t heapStart;
        uint32_t ringAt;
        uint32_t gap;
    } cases[] = {
        {base + 0x0000, base, 0},                               // at a page start
        {base + 0x10000 - 46000, base + 0x10000 - 46000, 0},   // ends exactly at the page end
        {base + 0x10000 - 46000 + 16, base + 0x10000, 46000 - 16},  // one paragraph more: next page
        {base + 0x8000, base + 0x10000, 0x8000},
    };
    for (const Case& c : cases) {
        Settings cfg;
        Output out(r.m, cfg);
        Memory mem(r.m, 0, FarPtr(uint16_t(c.heapStart >> 4), 0), FarPtr(uint16_t((base + 0x20000) >> 4), 0));
        uint32_t freeBefore = mem.HeapFreeBytes();
        out.InitOutputRing(mem);
        EXPECT_EQ(out.OutputRing.linear(), c.ringAt) << std::hex << c.heapStart;
        EXPECT_EQ(out.OutputRing.seg & 0x0FFF, 0);
        EXPECT_EQ(out.WritePos, out.OutputRing);
        uint32_t top = (c.ringAt + 46000 + 16) & ~15u;
        EXPECT_EQ(mem.Current.HeapTop.linear(), top);
        // The skipped part of the page is a free range; the rest above the top.
        EXPECT_EQ(mem.HeapFreeBytes(), freeBefore - (top - c.heapStart) + c.gap) << std::hex << c.heapStart;
        if (c.gap) {
            FarPtr p = mem.HeapAlloc(uint16_t(c.gap & ~7u));
            EXPECT_EQ(p.linear(), c.heapStart);
        }
    }
}

TEST(RingWriters, SumsAndSaturation) {
    Rig r;
    FarPtr src = r.mem->HeapAlloc(64), dst = r.mem->HeapAlloc(64);
    auto run = [&](std::vector<uint16_t> slots, bool stereo) {
        r.m.writeBlock(src, slots.data(), slots.size() * 2);
        r.m.fillBlock(dst, 0x55, 8);
        FarPtr s = src, d = dst;
        if (stereo) StereoWriter(r.m, 1, uint16_t(slots.size()), s, d);
        else MonoWriter(r.m, 1, uint16_t(slots.size()), s, d);
        EXPECT_EQ(s.off - src.off, slots.size() * 2);
        EXPECT_EQ(d.off - dst.off, stereo ? 2 : 1);
        std::vector<uint8_t> v(stereo ? 2 : 1);
        r.m.readBlock(dst, v.data(), v.size());
        EXPECT_EQ(r.m.rd8(dst + int(v.size())), 0x55);  // nothing beyond the frame
        return v;
    };
    using V = std::vector<uint8_t>;
    EXPECT_EQ(run({0, 0, 0, 0}, false), V{0x80});
    EXPECT_EQ(run({0, 0, 0, 0}, true), (V{0x80, 0x80}));
    EXPECT_EQ(run({0x1000, 0x2000, 0x3000, 0x4000}, false), V{0xFF});  // 5000h + 5000h saturates to 7FFFh
    EXPECT_EQ(run({0x1000, 0x2000, 0x3000, 0x4000}, true), (V{0xD0, 0xD0}));
    EXPECT_EQ(run({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, false), V{0x7F});
    EXPECT_EQ(run({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, true), (V{0x7F, 0x7F}));
    EXPECT_EQ(run({0x8000, 0xFFFF, 0, 0}, false), V{0x00});  // down to 8001h
    EXPECT_EQ(run({0xC000, 0xC000, 0xC000, 0x4000}, false), V{0x00});
    EXPECT_EQ(run({0x4000, 0, 0, 0x4000}, true), (V{0x00, 0x80}));  // stereo wraps, no saturation
    EXPECT_EQ(run({0x8000, 0, 0, 0}, false), V{0x00});              // exactly 8000h is no overflow
    // Which channel goes to which side, for 4, 6 and 8 channels: one channel
    // at 100h at a time.
    for (int n : {4, 6, 8}) {
        for (int k = 0; k < n; ++k) {
            std::vector<uint16_t> slots(size_t(n), 0);
            slots[size_t(k)] = 0x1000;
            bool left = k % 4 == 0 || k % 4 == 3;
            EXPECT_EQ(run(slots, true), left ? (V{0x90, 0x80}) : (V{0x80, 0x90})) << n << " ch " << k + 1;
        }
    }
}

// A block of many frames gives, frame by frame, what each frame gives alone,
// for every slot count and for block lengths around the writers' groups of
// frames; the slots range over the whole 16 bits, so sums wrap and saturate.
TEST(RingWriters, ABlockIsItsFramesOneByOne) {
    Rig r;
    constexpr uint16_t kMaxFrames = 13, kMaxSlots = 34;
    FarPtr src = r.mem->HeapAlloc(kMaxFrames * kMaxSlots * 2), a = r.mem->HeapAlloc(32), b = r.mem->HeapAlloc(32);
    std::vector<uint16_t> slots(kMaxFrames * kMaxSlots);
    uint32_t x = 12345;
    for (uint16_t& s : slots) {
        x = x * 1103515245u + 12345u;
        s = uint16_t(x >> 16);
        if ((x & 0x300) == 0) s = uint16_t((x & 0x80) ? 0x7FFF : 0x8000);  // extremes now and then
    }
    r.m.writeBlock(src, slots.data(), slots.size() * 2);
    for (bool stereo : {false, true}) {
        auto w = stereo ? StereoWriter : MonoWriter;
        const int bpf = stereo ? 2 : 1;
        for (uint16_t channels = 1; channels <= kMaxSlots; ++channels) {
            const int step = (channels < 2 ? 2 : channels > 32 ? 32 : channels) * 2;
            for (uint16_t frames : {1, 3, 4, 5, 8, 11, 13}) {
                FarPtr s = src, d = a;
                w(r.m, frames, channels, s, d);
                for (int i = 0; i < frames; ++i) {
                    FarPtr s1 = src + i * step, d1 = b + i * bpf;
                    w(r.m, 1, channels, s1, d1);
                }
                std::vector<uint8_t> whole(size_t(frames * bpf)), single(whole.size());
                r.m.readBlock(a, whole.data(), whole.size());
                r.m.readBlock(b, single.data(), single.size());
                EXPECT_EQ(whole, single) << (stereo ? "stereo " : "mono ") << channels << " slots " << frames << " frames";
            }
        }
    }
}

TEST(RingWriters, SecondCallContinuesWhereTheFirstStopped) {
    Rig r;
    FarPtr src = r.mem->HeapAlloc(8 * 10 * 2), a = r.mem->HeapAlloc(32), b = r.mem->HeapAlloc(32);
    std::vector<uint16_t> slots(80);
    for (size_t i = 0; i < slots.size(); ++i) slots[i] = uint16_t(i * 0x0731);
    r.m.writeBlock(src, slots.data(), 160);
    for (bool stereo : {false, true}) {
        FarPtr s = src, d = a;
        auto w = stereo ? StereoWriter : MonoWriter;
        w(r.m, 10, 8, s, d);
        s = src;
        d = b;
        w(r.m, 3, 8, s, d);
        w(r.m, 0, 8, s, d);
        w(r.m, 7, 8, s, d);
        std::vector<uint8_t> x(stereo ? 20 : 10), y(x.size());
        r.m.readBlock(a, x.data(), x.size());
        r.m.readBlock(b, y.data(), y.size());
        EXPECT_EQ(x, y);
    }
}

// The poll against a DMA channel programmed over the ring, moved by hand:
// the count register is set so the DMA appears to have read up to a point.
struct Flow : Rig {
    Flow() : Rig("none") {
        out.SelectDevice(&quiet);
        quiet.Name = "Q";
        quiet.Start = [this](uint16_t) { out.SelectWriter(out.Stereo); };
        quiet.NearestRate = [](uint16_t r) { return r; };
        quiet.SetRate = [this](uint16_t rate) { rates.push_back(rate); };
        cfg.SampleFreq = 8000;
        out.RingSize = 4000;
        out.StartOutput();
        out.OutputDmaChannel = 1;
    }
    // The DMA's next byte is at ring offset `next`.
    void dmaAt(uint32_t next) {
        DmaSetup(m, 1, kDmaPlayMode, out.OutputRing, out.RingSize);
        DmaMask(m, 1);
        uint16_t count = uint16_t(out.RingSize - next - 1);
        m.out8(0x0C, 0);
        m.out8(0x03, uint8_t(count));
        m.out8(0x03, uint8_t(count >> 8));
    }
    uint32_t writeIndex() const { return uint32_t(out.WritePos.off - out.OutputRing.off); }
    SoundDevice quiet;
    std::vector<uint16_t> rates;
};

TEST(BlockFlow, CutFreeSpaceAndSplitAtTheRingEnd) {
    Flow f;
    Source src(f, 240, 4, 8000, false);
    src.tick();
    // Right after start the DMA has read nothing: the ring is full.
    f.dmaAt(0);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 0u);
    EXPECT_EQ(src.block.Busy, 1);
    EXPECT_EQ(f.rates, std::vector<uint16_t>{8000});
    // 238 bytes free: not enough for 239 frames.
    f.dmaAt(238);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 0u);
    f.dmaAt(239);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 239u);  // DMAOffset 1: 239 of 240 frames
    EXPECT_EQ(f.ring(0, 239), std::vector<uint8_t>(src.expected.begin(), src.expected.begin() + 239));
    EXPECT_EQ(f.ring(239, 1), std::vector<uint8_t>{0x80});
    EXPECT_EQ(src.ticks, 2u);  // the tick after the write rendered the next block
    // Walk the ring round: blocks end exactly at the end and cross it.
    uint32_t written = 239;
    for (int i = 0; i < 40; ++i) {
        f.dmaAt((f.writeIndex() + 239) % f.out.RingSize);
        uint32_t before = f.writeIndex();
        f.out.PollOutput();
        ASSERT_EQ(f.writeIndex(), (before + 239) % f.out.RingSize);
        written += 239;
    }
    std::vector<uint8_t> ring = f.ring();
    for (uint32_t k = 0; k < f.out.RingSize; ++k) {
        uint32_t pos = written - f.out.RingSize + k;  // the last RingSize bytes written, in ring order
        ASSERT_EQ(ring[pos % f.out.RingSize], src.expected[pos]) << k;
    }
}

TEST(BlockFlow, BlockReachingTheEndExactlyAndStereoSplitKeepsFrames) {
    Flow f;
    f.cfg.DMAOffset = 0;
    f.out.StopOutput();
    f.quiet.Start = [&f](uint16_t) {
        f.out.Stereo = true;
        f.out.SelectWriter(true);
    };
    f.out.RingSize = 400;
    f.out.StartOutput();
    f.out.RingSize = 400;
    Source src(f, 100, 6, 8000, true);
    src.tick();
    f.dmaAt(399);
    f.out.PollOutput();  // 200 bytes at 0
    f.dmaAt(0);
    f.out.PollOutput();  // 200 bytes at 200: ends exactly at the end
    EXPECT_EQ(f.out.WritePos.off, f.out.OutputRing.off + 400);
    f.dmaAt(199);
    f.out.PollOutput();  // 199 bytes free: nothing
    EXPECT_EQ(f.out.WritePos.off, f.out.OutputRing.off + 400);
    f.dmaAt(200);
    f.out.PollOutput();  // the next block starts at the ring's start
    EXPECT_EQ(f.writeIndex(), 200u);
    f.out.WritePos = f.out.OutputRing + 300;
    f.dmaAt(100);
    f.out.PollOutput();  // 100 bytes at the end, 100 at the start
    EXPECT_EQ(f.writeIndex(), 100u);
    std::vector<uint8_t> r = f.ring();
    std::vector<uint8_t> last(src.expected.begin() + 600, src.expected.begin() + 800);  // the fourth block
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 300, r.end()), std::vector<uint8_t>(last.begin(), last.begin() + 100));
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 100), std::vector<uint8_t>(last.begin() + 100, last.end()));
}

TEST(BlockFlow, CutRulesAndOutOfRangeValues) {
    struct Case {
        uint16_t offset, frames;
        uint32_t written, blockFrames;
    } cases[] = {{1, 240, 239, 239}, {0, 240, 240, 240}, {0, 3, 0, 5},        {0, 9, 0, 9},
                 {5, 15, 10, 10},    {6, 15, 10, 10},    {0xFFFF, 240, 10, 10}, {0xFFFC, 40, 10, 10},
                 {3, 10, 10, 10}};
    for (const Case& c : cases) {
        Flow f;
        f.cfg.DMAOffset = c.offset;
        Source src(f, c.frames, 4, 8000, false);
        src.tick();
        f.dmaAt(3000);
        f.out.PollOutput();
        EXPECT_EQ(f.writeIndex(), c.written) << c.offset << " " << c.frames;
        EXPECT_EQ(f.out.BlockFrames, c.blockFrames) << c.offset << " " << c.frames;
        // Nothing beyond what was written changed.
        std::vector<uint8_t> rest = f.ring(c.written, f.out.RingSize - c.written);
        EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0x80));
    }
}

TEST(BlockFlow, WritePositionOutsideAShrunkenRingStartsAtTheRingStart) {
    Flow f;
    Source src(f, 100, 4, 8000, false);
    src.tick();
    f.out.WritePos = f.out.OutputRing + 3900;
    f.out.RingSize = 2000;  // the engine lowered the rate
    f.m.fillBlock(f.out.OutputRing + 2000, 0x11, 2000);
    f.dmaAt(1000);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 99u);
    std::vector<uint8_t> beyond = f.ring(2000, 2000);
    EXPECT_EQ(beyond, std::vector<uint8_t>(2000, 0x11));
}

TEST(BlockFlow, LastBlockIsWrittenTwiceThenNothing) {
    Flow f;
    Source src(f, 50, 4, 8000, false);
    src.tick();
    f.out.SetTickCallback([] {}, 0);  // the engine stops rendering
    f.dmaAt(3999);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 49u);
    EXPECT_EQ(f.out.QueuedBlock, &src.block);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 98u);
    EXPECT_EQ(f.out.QueuedBlock, nullptr);
    f.out.PollOutput();
    EXPECT_EQ(f.writeIndex(), 98u);
    EXPECT_EQ(f.ring(0, 49), f.ring(49, 49));
}

TEST(BlockFlow, SilentTimingDropsBlocksWithoutTouchingTheRing) {
    Flow f;
    Source src(f, 240, 4, 8000, false);
    f.out.SilentTiming = true;
    for (int i = 0; i < 5; ++i) f.out.PollOutput();
    EXPECT_EQ(src.ticks, 5u);  // every poll took the block, so every tick rendered
    EXPECT_EQ(src.block.Busy, 1);
    EXPECT_EQ(f.ring(), std::vector<uint8_t>(f.out.RingSize, 0x80));
    EXPECT_EQ(f.writeIndex(), 0u);
}

TEST(BlockFlow, NestedPollReturnsAtOnce) {
    Flow f;
    int ticks = 0, inner = 0;
    f.out.SetTickCallback(
        [&] {
            ++ticks;
            if (ticks == 1) {
                f.out.PollOutput();  // as from the BIOS-tick interrupt
                inner = ticks;
            }
        },
        0);
    f.out.PollOutput();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(f.out.PollGuard, 0);
    f.out.PollOutput();
    EXPECT_EQ(ticks, 2);
}

TEST(PlayPosition, HundredBytesBehindModuloTheRing) {
    Flow f;
    struct Case {
        uint16_t ring;
        uint32_t playOffset;  // RingSize - count
        uint32_t expected;
    } cases[] = {{46000, 30, 45930}, {46000, 100, 0}, {46000, 46000, 45900}, {40000, 39999, 39899},
                 {4000, 150, 50}};
    for (const Case& c : cases) {
        f.out.RingSize = c.ring;
        f.dmaAt(c.playOffset - 1);
        FarPtr p = f.out.PlayPosition();
        EXPECT_EQ(p.seg, f.out.OutputRing.seg);
        EXPECT_EQ(uint32_t(p.off - f.out.OutputRing.off), c.expected) << c.ring << " " << c.playOffset;
    }
    // A channel nobody programmed still gives a place inside the ring.
    f.out.OutputDmaChannel = Output::kNoDmaChannel;
    f.out.RingSize = 46000;
    FarPtr p = f.out.PlayPosition();
    EXPECT_LT(uint32_t(p.off - f.out.OutputRing.off), 46000u);
}

}  // namespace
}  // namespace outtest
