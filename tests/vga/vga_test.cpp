// The VGA, its BIOS and the frames it shows, driven as a program would drive
// them: int 10h, the register ports and video memory, with the frames read
// back from scan-out.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "capture.hpp"
#include "dos.hpp"
#include "pc.hpp"
#include "vga/vga.hpp"

using namespace pel;

namespace {

class VgaTest : public ::testing::Test {
protected:
    void SetUp() override { make(""); }
    void make(const std::string& machine) {
        PcConfig cfg;
        cfg.showDir = PEL_TEST_DRIVE;
        ASSERT_EQ(cfg.apply(machine), "");
        pc.reset();
        pc = std::make_unique<Pc>(cfg);
        pc->consoleSink = nullptr;
        cpu = &pc->machine();
        vga = &pc->vga();
    }

    Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Regs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        cpu->Int(0x10, r);
        return r;
    }
    uint8_t in(uint16_t p) { return cpu->in8(p); }
    void out(uint16_t p, uint8_t v) { cpu->out8(p, v); }
    void outw(uint16_t p, uint16_t v) { cpu->out16(p, v); }
    void crtc(uint8_t i, uint8_t v) { outw(0x3D4, uint16_t(i | (v << 8))); }
    uint8_t crtcRead(uint8_t i) {
        out(0x3D4, i);
        return in(0x3D5);
    }
    void attr(uint8_t i, uint8_t v) {
        in(0x3DA);
        out(0x3C0, uint8_t(i | 0x20));
        out(0x3C0, v);
    }
    void dac(uint8_t i, uint8_t r, uint8_t g, uint8_t b) {
        out(0x3C8, i);
        out(0x3C9, r);
        out(0x3C9, g);
        out(0x3C9, b);
    }
    void mapMask(uint8_t m) { outw(0x3C4, uint16_t(0x02 | (m << 8))); }
    void gc(uint8_t i, uint8_t v) { outw(0x3CE, uint16_t(i | (v << 8))); }
    void wr(uint16_t off, uint8_t v) { cpu->wr8(0xA000, off, v); }
    uint8_t rd(uint16_t off) { return cpu->rd8(0xA000, off); }

    // The start of a vertical retrace, as the programs find it.
    void waitRetrace() {
        while (in(0x3DA) & 8) {
        }
        while (!(in(0x3DA) & 8)) {
        }
    }
    // The start of display line n of the next frame, found by counting the
    // display-enable bit's falls after a retrace.
    void waitLine(int n) {
        waitRetrace();
        int k = -1;
        bool prev = true;
        for (;;) {
            bool cur = in(0x3DA) & 1;
            if (prev && !cur && ++k == n) return;
            prev = cur;
        }
    }
    const VgaFrame& nextFrame() {
        uint64_t n = vga->framesShown();
        while (vga->framesShown() == n) cpu->Idle();
        return vga->lastFrame();
    }
    // The unchained 320x200 256-colour mode with every plane cleared.
    void setUnchained() {
        int10(0x0013);
        waitRetrace();
        in(0x3DA);
        out(0x3C0, 0x30);
        out(0x3C0, 0x61);
        outw(0x3C4, 0x0604);
        outw(0x3C4, 0x0F02);
        crtc(0x14, 0x00);
        crtc(0x17, 0xE3);
        for (uint32_t o = 0; o < 0x10000; o += 2) cpu->wr16(0xA000, uint16_t(o), 0);
    }
    void setLineCompare(int line) {
        crtc(0x18, uint8_t(line));
        crtc(0x07, uint8_t((crtcRead(0x07) & ~0x10) | ((line >> 4) & 0x10)));
        crtc(0x09, uint8_t((crtcRead(0x09) & ~0x40) | ((line >> 3) & 0x40)));
    }
    uint8_t px(const VgaFrame& f, int x, int y) { return f.pixels[size_t(y) * size_t(f.width) + size_t(x)]; }

    std::unique_ptr<Pc> pc;
    Cpu* cpu = nullptr;
    Vga* vga = nullptr;
};

// ---------------------------------------------------------------- modes

TEST_F(VgaTest, BootsInTextModeWithTheBiosDataArea) {
    EXPECT_EQ(cpu->rd8(0x40, 0x49), 0x03);
    EXPECT_EQ(cpu->rd16(0x40, 0x4A), 80);
    EXPECT_EQ(cpu->rd16(0x40, 0x4C), 0x1000);
    EXPECT_EQ(cpu->rd16(0x40, 0x63), 0x3D4);
    EXPECT_EQ(cpu->rd8(0x40, 0x84), 24);
    EXPECT_EQ(cpu->rd16(0x40, 0x85), 16);
    EXPECT_EQ(cpu->rd8(0x40, 0x62), 0);
    for (uint32_t a = 0; a < 0x8000; a += 2) ASSERT_EQ(cpu->rd16(0xB800, uint16_t(a)), 0x0720) << a;
    Regs r = int10(0x0F00);
    EXPECT_EQ(r.al, 0x03);
    EXPECT_EQ(r.ah, 80);
    EXPECT_EQ(r.bh, 0);
    // Start address 0, row scan 0, line compare 3FFh.
    EXPECT_EQ(crtcRead(0x0C), 0);
    EXPECT_EQ(crtcRead(0x0D), 0);
    EXPECT_EQ(crtcRead(0x08), 0);
    int lc = crtcRead(0x18) | ((crtcRead(0x07) & 0x10) << 4) | ((crtcRead(0x09) & 0x40) << 3);
    EXPECT_EQ(lc, 0x3FF);
    const VgaFrame& f = nextFrame();
    EXPECT_TRUE(f.text);
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 400);
}

TEST_F(VgaTest, ModeSetWithBit7KeepsVideoMemory) {
    cpu->wr16(0xB800, 0, 0x1E41);
    int10(0x0083);
    EXPECT_EQ(cpu->rd16(0xB800, 0), 0x1E41);
    EXPECT_EQ(cpu->rd8(0x40, 0x49), 0x03);
    EXPECT_EQ(int10(0x0F00).al, 0x83);
    int10(0x0003);
    EXPECT_EQ(cpu->rd16(0xB800, 0), 0x0720);
    EXPECT_EQ(int10(0x0F00).al, 0x03);
    // A mode this BIOS does not have changes nothing.
    int10(0x0012);
    EXPECT_EQ(cpu->rd8(0x40, 0x49), 0x03);
}

TEST_F(VgaTest, Mode13hChainedMemoryAndDefaultPalette) {
    int10(0x0013);
    EXPECT_EQ(cpu->rd8(0x40, 0x49), 0x13);
    EXPECT_EQ(cpu->rd16(0x40, 0x4A), 40);
    EXPECT_EQ(cpu->rd16(0x40, 0x85), 8);
    for (uint32_t i = 0; i < 64000; ++i) wr(uint16_t(i), uint8_t(i * 7 + (i >> 8)));
    for (uint32_t i = 0; i < 64000; ++i) {
        uint8_t v = uint8_t(i * 7 + (i >> 8));
        ASSERT_EQ(rd(uint16_t(i)), v) << i;
        ASSERT_EQ(vga->plane(int(i & 3), uint16_t(i & ~3u)), v) << i;
    }
    // DAC read-back with auto-increment.
    out(0x3C7, 0);
    std::array<std::array<uint8_t, 3>, 256> pal;
    for (auto& c : pal)
        for (auto& v : c) v = in(0x3C9);
    struct Entry {
        int index;
        uint8_t r, g, b;
    };
    const Entry expect[] = {{0, 0, 0, 0},          {1, 0, 0, 0x2A},        {6, 0x2A, 0x15, 0},
                            {15, 0x3F, 0x3F, 0x3F}, {16, 0, 0, 0},          {31, 0x3F, 0x3F, 0x3F},
                            {32, 0, 0, 0x3F},       {36, 0x3F, 0, 0x3F},    {40, 0x3F, 0, 0},
                            {44, 0x3F, 0x3F, 0},    {48, 0, 0x3F, 0},       {52, 0, 0x3F, 0x3F},
                            {104, 0, 0, 0x1C},      {247, 0x0B, 0x0C, 0x10}, {248, 0, 0, 0},
                            {255, 0, 0, 0}};
    for (const Entry& e : expect) {
        EXPECT_EQ(pal[size_t(e.index)][0], e.r) << e.index;
        EXPECT_EQ(pal[size_t(e.index)][1], e.g) << e.index;
        EXPECT_EQ(pal[size_t(e.index)][2], e.b) << e.index;
    }
    // Writes wrap from 255 to 0; 6-bit components.
    out(0x3C8, 255);
    for (uint8_t v : {0x41, 0x02, 0x03, 0x04, 0x05, 0xFF}) out(0x3C9, v);
    EXPECT_EQ(vga->dac(255, 0), 0x01);
    EXPECT_EQ(vga->dac(0, 0), 0x04);
    EXPECT_EQ(vga->dac(0, 2), 0x3F);
    EXPECT_EQ(in(0x3C8), 1);
    nextFrame();  // the frame under way began in text mode
    const VgaFrame& f = nextFrame();
    EXPECT_FALSE(f.text);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.dotsPerPixel, 2);
    // Each pixel row is shown on two scan lines.
    EXPECT_EQ(px(f, 5, 0), uint8_t(5 * 7));
    EXPECT_EQ(px(f, 5, 1), uint8_t(5 * 7));
    EXPECT_EQ(px(f, 5, 2), uint8_t((320 + 5) * 7 + 1));
}

TEST_F(VgaTest, UnchainedSetUpClearsEveryPlaneAndAddressesPlanesApart) {
    setUnchained();
    out(0x3C8, 0);
    for (int i = 0; i < 768; ++i) out(0x3C9, 0);
    for (int p = 0; p < 4; ++p) {
        gc(4, uint8_t(p));
        for (uint32_t o = 0; o < 0x10000; ++o) ASSERT_EQ(rd(uint16_t(o)), 0) << p << " " << o;
    }
    out(0x3C7, 0);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(in(0x3C9), 0) << i;
    mapMask(0x01);
    wr(0x3E80, 5);
    EXPECT_EQ(vga->plane(0, 0x3E80), 5);
    int nonzero = 0;
    for (int p = 0; p < 4; ++p)
        for (uint32_t o = 0; o < 0x10000; ++o) nonzero += vga->plane(p, uint16_t(o)) != 0;
    EXPECT_EQ(nonzero, 1);
    crtc(0x0C, 0x3E);
    crtc(0x0D, 0x80);
    nextFrame();
    const VgaFrame& f = nextFrame();
    EXPECT_EQ(px(f, 0, 0), 5);
    EXPECT_EQ(px(f, 1, 0), 0);
    EXPECT_EQ(px(f, 0, 2), 0);
}

// ---------------------------------------------------------------- latches

TEST_F(VgaTest, SixteenColourPlanarGraphics) {
    setUnchained();
    attr(0x10, 0x01);  // graphics, 4-bit colour through the palette registers
    in(0x3DA);
    out(0x3C0, 0x03);  // palette register 3 (writable while the address source is clear)
    out(0x3C0, 0x2A);
    out(0x3C0, 0x20);
    mapMask(0x01);
    wr(0, 0x80);
    mapMask(0x02);
    wr(0, 0x80);
    mapMask(0x0F);
    wr(1, 0xFF);
    nextFrame();
    const VgaFrame& f = nextFrame();
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.dotsPerPixel, 1);
    EXPECT_EQ(px(f, 0, 0), 0x2A);  // planes 0 and 1: colour 3, through palette register 3
    EXPECT_EQ(px(f, 1, 0), 0x00);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(px(f, x, 0), 0x0F) << x;
    EXPECT_EQ(px(f, 16, 0), 0x00);
}

TEST_F(VgaTest, LatchedCopiesPageToPageIncludingOverlaps) {
    setUnchained();
    auto fill = [&](uint16_t base, int salt) {
        for (int p = 0; p < 4; ++p) {
            mapMask(uint8_t(1 << p));
            for (int i = 0; i < 16000; ++i) wr(uint16_t(base + i), uint8_t(i * 3 + p * 50 + salt));
        }
        mapMask(0x0F);
    };
    auto samePages = [&](uint16_t a, uint16_t b) {
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 16000; ++i)
                if (vga->plane(p, uint16_t(a + i)) != vga->plane(p, uint16_t(b + i))) return false;
        return true;
    };
    fill(0xBB80, 0);
    gc(8, 0x00);
    for (int i = 0; i < 16000; ++i) wr(uint16_t(i), rd(uint16_t(0xBB80 + i)));
    gc(8, 0xFF);
    EXPECT_TRUE(samePages(0, 0xBB80));

    // Forward overlap: 48,000 bytes upward from page 0 into page 1: page 0 spreads to 1, 2, 3.
    fill(0x0000, 7);
    gc(8, 0x00);
    for (int i = 0; i < 48000; ++i) wr(uint16_t(0x3E80 + i), rd(uint16_t(i)));
    gc(8, 0xFF);
    EXPECT_TRUE(samePages(0x3E80, 0));
    EXPECT_TRUE(samePages(0x7D00, 0));
    EXPECT_TRUE(samePages(0xBB80, 0));

    // Backward overlap: downward from the top, page 3 reaches 2, 1, 0.
    fill(0xBB80, 11);
    gc(8, 0x00);
    for (int i = 47999; i >= 0; --i) wr(uint16_t(i), rd(uint16_t(0x3E80 + i)));
    gc(8, 0xFF);
    EXPECT_TRUE(samePages(0x0000, 0xBB80));
    EXPECT_TRUE(samePages(0x3E80, 0xBB80));
    EXPECT_TRUE(samePages(0x7D00, 0xBB80));
    EXPECT_EQ(vga->plane(2, 0x0005), uint8_t(5 * 3 + 100 + 11));
}

// Blocks, fills, exchanges, copies, words and dwords through the window,
// and bytes one at a time, do what the bytes do through the general path
// alone, in every register state: map masks of one, two and four planes,
// write modes with and without the latches, a rotate, set/reset, a partial
// bit mask, chain-4 and odd/even with all or some planes, and the 32 KB
// window at B8000h that a run can cross; and with the map mask changed among
// the stores (set/reset on planes the new mask brings in).
TEST_F(VgaTest, BlocksThroughTheWindowEqualTheirBytes) {
    struct Case {
        const char* what;
        uint8_t mapMask, mode, rotate, setResetEnable, bitMask, memMode, map;
        bool outside = false;  // the stores and reads at A000h, outside the window at B8000h
    };
    const Case cases[] = {
        {"one plane", 0x04, 0x00, 0x00, 0x00, 0xFF, 0x06, 1},
        {"two planes", 0x05, 0x00, 0x00, 0x00, 0xFF, 0x06, 1},
        {"all planes", 0x0F, 0x00, 0x00, 0x00, 0xFF, 0x06, 0},
        {"latches by bit mask 0", 0x0F, 0x00, 0x00, 0x00, 0x00, 0x06, 1},
        {"write mode 1", 0x0B, 0x01, 0x00, 0x00, 0xFF, 0x06, 1},
        {"rotate and XOR", 0x0F, 0x00, 0x1B, 0x00, 0xFF, 0x06, 1},
        {"set/reset", 0x0F, 0x00, 0x00, 0x05, 0xFF, 0x06, 1},
        {"set/reset off the map mask's planes", 0x0A, 0x00, 0x00, 0x05, 0xFF, 0x06, 1},
        {"partial bit mask", 0x0F, 0x00, 0x00, 0x00, 0x3C, 0x06, 1},
        {"chain-4", 0x0F, 0x00, 0x00, 0x00, 0xFF, 0x0E, 1},
        {"odd/even", 0x0F, 0x10, 0x00, 0x00, 0xFF, 0x02, 1},
        {"chain-4, two planes", 0x06, 0x00, 0x00, 0x00, 0xFF, 0x0E, 1},
        {"chain-4, partial bit mask", 0x0F, 0x00, 0x00, 0x00, 0x3C, 0x0E, 1},
        {"odd/even, text planes at B8000h", 0x03, 0x10, 0x00, 0x00, 0xFF, 0x03, 3},
        {"odd/even, odd planes", 0x0A, 0x10, 0x00, 0x00, 0xFF, 0x02, 1},
        {"odd/even, set/reset", 0x0F, 0x10, 0x00, 0x0F, 0xFF, 0x02, 1},
        {"odd/even, all outside the window", 0x0F, 0x10, 0x00, 0x00, 0xFF, 0x02, 3, true},
        {"planar, all outside the window", 0x0F, 0x00, 0x00, 0x00, 0x3C, 0x06, 3, true},
        {"window at B8000h", 0x0F, 0x00, 0x00, 0x00, 0xFF, 0x06, 3},
    };
    std::vector<uint8_t> data(0x9000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run 0: bytes through the general path; 1: bytes; 2: blocks.
        std::array<std::array<std::vector<uint8_t>, 4>, 3> planes;
        std::array<std::vector<uint8_t>, 3> reads;
        std::array<uint32_t, 3> latches{};
        for (int run = 0; run < 3; ++run) {
            const bool blocks = run == 2;
            make("");
            vga->setFastPaths(run > 0);
            setUnchained();
            for (int p = 0; p < 4; ++p)
                for (uint32_t o = 0; o < 0x10000; o += 3) vga->setPlane(p, uint16_t(o), uint8_t(o + p));
            outw(0x3C4, uint16_t(0x04 | (c.memMode << 8)));
            mapMask(c.mapMask);
            gc(1, c.setResetEnable);
            gc(0, 0x0A);
            gc(3, c.rotate);
            gc(5, c.mode);
            gc(6, uint8_t(0x01 | (c.map << 2)));
            gc(8, c.bitMask);
            uint16_t seg = c.map == 3 && !c.outside ? 0xB800 : 0xA000, at = c.map == 3 ? 0x7000 : 0x1234;
            // Exchanges and copies where only the set-up wrote: bytes that differ.
            const uint16_t mixed = c.map == 3 ? 0x1000 : 0xB000;
            std::vector<uint8_t> got(0x9000), swapped(data.begin(), data.begin() + 0x500);
            rd(0x0102);  // loads the latches with bytes the set-up wrote: 02h-05h
            // The map mask changed among the stores, as a word and as bytes.
            const auto otherMasks = [&](auto store32) {
                mapMask(uint8_t(c.mapMask ^ 0x03));
                store32(0x0070, 0x0BADF00Du);
                out(0x3C4, 0x02);
                out(0x3C5, uint8_t(c.mapMask ^ 0x0C));
                store32(0x0075, 0xCAFE1234u);
                mapMask(c.mapMask);
            };
            if (blocks) {
                cpu->writeBlock(FarPtr(seg, at), data.data(), data.size());
                cpu->fillBlock(FarPtr(seg, uint16_t(at + 0x200)), 0x5A, 0x300);
                cpu->wr16(FarPtr(seg, 0x0040), 0xBEEF);
                cpu->wr32(FarPtr(seg, 0x0050), 0x12345678);
                cpu->wr32(FarPtr(seg, 0x0063), 0x9ABCDEF0);  // from an odd offset
                otherMasks([&](uint16_t off, uint32_t v) { cpu->wr32(FarPtr(seg, off), v); });
                gc(4, 1);
                cpu->exchangeBlock(FarPtr(seg, uint16_t(mixed + 0x2000)), swapped.data(), swapped.size());
                cpu->copyBlock(FarPtr(seg, uint16_t(mixed + 5)), FarPtr(seg, mixed), 0x300);
                cpu->copyBlock(FarPtr(seg, uint16_t(mixed + 0x1000)), FarPtr(seg, uint16_t(mixed + 0x1007)), 0x300);
                gc(4, 2);
                cpu->readBlock(FarPtr(seg, uint16_t(at - 0x10)), got.data(), got.size());
            } else {
                for (size_t i = 0; i < data.size(); ++i) cpu->wr8(seg, uint16_t(at + i), data[i]);
                for (int i = 0; i < 0x300; ++i) cpu->wr8(seg, uint16_t(at + 0x200 + i), 0x5A);
                for (int i = 0; i < 2; ++i) cpu->wr8(seg, uint16_t(0x40 + i), uint8_t(0xBEEF >> (8 * i)));
                for (int i = 0; i < 4; ++i) cpu->wr8(seg, uint16_t(0x50 + i), uint8_t(0x12345678 >> (8 * i)));
                for (int i = 0; i < 4; ++i) cpu->wr8(seg, uint16_t(0x63 + i), uint8_t(0x9ABCDEF0u >> (8 * i)));
                otherMasks([&](uint16_t off, uint32_t v) {
                    for (int i = 0; i < 4; ++i) cpu->wr8(seg, uint16_t(off + i), uint8_t(v >> (8 * i)));
                });
                gc(4, 1);
                for (size_t i = 0; i < swapped.size(); ++i) {
                    const uint8_t old = cpu->rd8(seg, uint16_t(mixed + 0x2000 + i));
                    cpu->wr8(seg, uint16_t(mixed + 0x2000 + i), swapped[i]);
                    swapped[i] = old;
                }
                for (int i = 0; i < 0x300; ++i) cpu->wr8(seg, uint16_t(mixed + 5 + i), cpu->rd8(seg, uint16_t(mixed + i)));
                for (int i = 0; i < 0x300; ++i)
                    cpu->wr8(seg, uint16_t(mixed + 0x1000 + i), cpu->rd8(seg, uint16_t(mixed + 0x1007 + i)));
                gc(4, 2);
                for (size_t i = 0; i < got.size(); ++i) got[i] = cpu->rd8(seg, uint16_t(at - 0x10 + i));
            }
            for (int p = 0; p < 4; ++p)
                for (uint32_t o = 0; o < 0x10000; ++o) planes[size_t(run)][size_t(p)].push_back(vga->plane(p, uint16_t(o)));
            size_t fontOff = 0;
            for (uint32_t o = 0; o < 0x10000; ++o) fontOff += vga->fontCopy(uint16_t(o)) != vga->plane(2, uint16_t(o));
            EXPECT_EQ(fontOff, 0u) << "run " << run << ": the font's copy of plane 2 differs";
            got.insert(got.end(), swapped.begin(), swapped.end());
            reads[size_t(run)] = got;
            latches[size_t(run)] = vga->latches();
        }
        for (size_t run = 1; run < 3; ++run) {
            SCOPED_TRACE(run == 1 ? "bytes" : "blocks");
            for (int p = 0; p < 4; ++p) EXPECT_TRUE(planes[0][size_t(p)] == planes[run][size_t(p)]) << "plane " << p;
            EXPECT_TRUE(reads[0] == reads[run]);
            EXPECT_EQ(latches[0], latches[run]);
        }
    }
}

TEST_F(VgaTest, WriteAndReadModesWithBitMaskAndLatches) {
    setUnchained();
    const uint8_t latch[4] = {0x12, 0x34, 0x56, 0x78};
    for (int p = 0; p < 4; ++p) {
        mapMask(uint8_t(1 << p));
        wr(100, latch[p]);
    }
    mapMask(0x0F);
    struct Case {
        const char* what;
        uint8_t mode, setReset, enable, rotateOp, bitMask, value;
        std::array<uint8_t, 4> planes;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, 0x00, 0xFF, 0xC3, {0xC3, 0xC3, 0xC3, 0xC3}},
        {"bit mask", 0, 0, 0, 0x00, 0x0F, 0xC3, {0x13, 0x33, 0x53, 0x73}},
        {"set/reset", 0, 0x05, 0x0F, 0x00, 0xFF, 0x00, {0xFF, 0x00, 0xFF, 0x00}},
        {"set/reset on two planes", 0, 0x01, 0x03, 0x00, 0xFF, 0xAA, {0xFF, 0x00, 0xAA, 0xAA}},
        {"xor", 0, 0, 0, 0x18, 0xFF, 0xFF, {0xED, 0xCB, 0xA9, 0x87}},
        {"and", 0, 0, 0, 0x08, 0xFF, 0x0F, {0x02, 0x04, 0x06, 0x08}},
        {"or", 0, 0, 0, 0x10, 0xFF, 0x80, {0x92, 0xB4, 0xD6, 0xF8}},
        {"rotate", 0, 0, 0, 0x04, 0xFF, 0x12, {0x21, 0x21, 0x21, 0x21}},
        {"latches only", 0, 0, 0, 0x00, 0x00, 0xFF, {0x12, 0x34, 0x56, 0x78}},
        {"write mode 1", 1, 0, 0, 0x00, 0xFF, 0x00, {0x12, 0x34, 0x56, 0x78}},
        {"write mode 2", 2, 0, 0, 0x00, 0x0F, 0x05, {0x1F, 0x30, 0x5F, 0x70}},
        {"write mode 3", 3, 0x0F, 0, 0x00, 0xFF, 0xF0, {0xF2, 0xF4, 0xF6, 0xF8}},
    };
    for (const Case& c : cases) {
        gc(0, c.setReset);
        gc(1, c.enable);
        gc(3, c.rotateOp);
        gc(8, c.bitMask);
        gc(5, c.mode);
        rd(100);  // load the latches
        wr(200, c.value);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(vga->plane(p, 200), c.planes[size_t(p)]) << c.what << " plane " << p;
    }
    gc(0, 0);
    gc(1, 0);
    gc(3, 0);
    gc(8, 0xFF);
    // Read mode 0 takes the plane of the read map select; read mode 1
    // compares colours (bits where every plane is 0 here).
    gc(5, 0x00);
    for (int p = 0; p < 4; ++p) {
        gc(4, uint8_t(p));
        EXPECT_EQ(rd(100), latch[p]);
    }
    gc(5, 0x08);
    gc(2, 0x00);
    gc(7, 0x0F);
    EXPECT_EQ(rd(100), 0x81);
    gc(7, 0x00);  // no plane cares: every bit matches
    EXPECT_EQ(rd(100), 0xFF);
    EXPECT_EQ(vga->latches(), 0x78563412u);
}

// ---------------------------------------------------------------- timing

TEST_F(VgaTest, RetraceAndDisplayEnableTimingThroughInputStatus) {
    struct Mode {
        uint16_t ax;
        double framePs;  // 449 lines of the mode's dots at its clock
    };
    for (Mode md : {Mode{0x0013, 449.0 * 800 * 1e12 / 25175000}, Mode{0x0003, 449.0 * 900 * 1e12 / 28322000}}) {
        int10(md.ax);
        waitRetrace();
        Time t0 = cpu == nullptr ? 0 : pc->machine().now();
        while (in(0x3DA) & 8) {
        }
        Time t1 = pc->machine().now();
        // Two lines of retrace.
        double line = md.framePs / 449;
        EXPECT_NEAR(double(t1 - t0), 2 * line, 2e6) << md.ax;
        // Counting line starts by bit 0: 400 displayed lines to the next retrace.
        int starts = 0;
        bool prev = in(0x3DA) & 1;
        for (;;) {
            uint8_t s = in(0x3DA);
            if (s & 8) break;
            if (prev && !(s & 1)) ++starts;
            prev = s & 1;
        }
        Time t2 = pc->machine().now();
        EXPECT_EQ(starts, 400) << md.ax;
        EXPECT_NEAR(double(t2 - t0), md.framePs, 2e6) << md.ax;
    }
}

// Every read of input status gives the beam's place at its bus cycle: bit 0
// past the displayed dots of a line or below the displayed lines, bit 3 in
// the two retrace lines; read at every cycle and after gaps of a few lines.
// The quick paths give the same values and promise the same times to the
// next change, to the picosecond, as the general path.
TEST_F(VgaTest, InputStatusFollowsTheBeamAtEveryRead) {
    struct Mode {
        uint16_t ax;
        int displayDots;
    };
    for (Mode md : {Mode{0x0013, 640}, Mode{0x0003, 720}}) {
        SCOPED_TRACE(md.ax);
        std::array<std::unique_ptr<Pc>, 2> pcs;  // quick paths, general path
        for (size_t k = 0; k < 2; ++k) {
            PcConfig cfg;
            cfg.showDir = PEL_TEST_DRIVE;
            pcs[k] = std::make_unique<Pc>(cfg);
            pcs[k]->consoleSink = nullptr;
            pcs[k]->vga().setFastPaths(k == 0);
            pcs[k]->machine().setPollSkip(false);
            Regs r;
            r.ax = md.ax;
            pcs[k]->machine().Int(0x10, r);
        }
        const Time gaps[] = {0, 0, 0, 6 * kMicrosecond, 0, 31 * kMicrosecond, 0, 0, 97 * kMicrosecond};
        int wrong = 0, differ = 0, retraceReads = 0;
        for (int i = 0; i < 40000; ++i) {
            std::array<uint8_t, 2> v{};
            std::array<Time, 2> stable{};
            for (size_t k = 0; k < 2; ++k) {
                pcs[k]->machine().advance(gaps[size_t(i) % std::size(gaps)]);
                v[k] = pcs[k]->machine().in8(0x3DA);
                stable[k] = pcs[k]->vga().readStableUntil(0x3DA);
                int line, dot;
                pcs[k]->vga().beam(line, dot);
                const uint8_t want = uint8_t((line >= 400 || dot >= md.displayDots ? 1 : 0) | (line >= 412 && line < 414 ? 8 : 0));
                wrong += v[k] != want;
            }
            differ += v[0] != v[1] || stable[0] != stable[1];
            retraceReads += (v[0] & 8) != 0;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(retraceReads, 100);
    }
}

TEST_F(VgaTest, AProgramHaltingBetweenStatusPollsSeesEveryRetrace) {
    int10(0x0013);
    cpu->Cli();  // no timer interrupt: only the VGA's own events wake the halt
    int retraces = 0;
    Time t0 = pc->machine().now();
    while (pc->machine().now() - t0 < kPicosPerSecond) {
        while (!(in(0x3DA) & 8)) cpu->Idle();
        ++retraces;
        while (in(0x3DA) & 8) cpu->Idle();
    }
    EXPECT_NEAR(retraces, 70, 1);
}

TEST_F(VgaTest, StartAddressIsTakenAtRetraceStartSoALateWriteShowsAFrameLater) {
    setUnchained();
    for (int i = 0; i < 16000; ++i) {
        wr(uint16_t(i), 1);
        wr(uint16_t(0x3E80 + i), 2);
    }
    // Written just after the retrace began: the next frame still shows page 0.
    waitRetrace();
    crtc(0x0C, 0x3E);
    crtc(0x0D, 0x80);
    EXPECT_EQ(px(nextFrame(), 0, 0), 1);
    EXPECT_EQ(px(nextFrame(), 0, 0), 2);
    // Written at the end of the display, before the retrace: shown next frame.
    nextFrame();
    crtc(0x0C, 0x00);
    crtc(0x0D, 0x00);
    EXPECT_EQ(px(nextFrame(), 0, 0), 1);
}

TEST_F(VgaTest, LineCompareSplitsWithPanningAboveOnly) {
    setUnchained();
    for (int p = 0; p < 4; ++p) {
        mapMask(uint8_t(1 << p));
        for (int row = 0; row < 200; ++row)
            for (int b = 0; b < 80; ++b) {
                int x = 4 * b + p;
                wr(uint16_t(row * 80 + b), uint8_t(x & 31));
                wr(uint16_t(0x3E80 + row * 80 + b), uint8_t(100 + (x & 31)));
            }
    }
    crtc(0x0C, 0x3E);
    crtc(0x0D, 0x80);
    setLineCompare(160);
    attr(0x13, 2);  // one pixel in 256-colour mode
    nextFrame();
    const VgaFrame& f = nextFrame();
    for (int y : {0, 1, 100, 160}) {
        EXPECT_EQ(px(f, 0, y), 101) << y;
        EXPECT_EQ(px(f, 10, y), 111) << y;
    }
    // From the line after the match: address 0, not panned (PPM set).
    for (int y : {161, 162, 300, 399}) {
        EXPECT_EQ(px(f, 0, y), 0) << y;
        EXPECT_EQ(px(f, 10, y), 10) << y;
    }
    // Without PPM the lower part pans as well.
    attr(0x10, 0x41);
    nextFrame();
    const VgaFrame& g = nextFrame();
    EXPECT_EQ(px(g, 0, 161), 1);
    EXPECT_EQ(px(g, 0, 160), 101);
}

TEST_F(VgaTest, OffsetChangedForOneRowEndShiftsTheRowsBelow) {
    setUnchained();
    mapMask(0x0F);
    for (uint32_t o = 0; o < 0x10000; ++o) wr(uint16_t(o), uint8_t(o));
    nextFrame();
    waitLine(100);
    crtc(0x13, 0x2C);  // 88 bytes a row for the row end passing now
    for (int i = 0; i < 2; ++i) {
        while (!(in(0x3DA) & 1)) {
        }
        while (in(0x3DA) & 1) {
        }
    }
    crtc(0x13, 0x28);
    const VgaFrame& f = nextFrame();
    for (int y = 0; y < 400; ++y) {
        uint32_t start = 80u * uint32_t(y / 2) + (y >= 102 ? 8 : 0);
        ASSERT_EQ(px(f, 0, y), uint8_t(start)) << y;
        ASSERT_EQ(px(f, 7, y), uint8_t(start + 1)) << y;
    }
    const VgaFrame& g = nextFrame();
    EXPECT_EQ(px(g, 0, 300), uint8_t(80 * 150));
}

TEST_F(VgaTest, RowHeightFromMaxScanLineAndDoubleScan) {
    setUnchained();
    mapMask(0x0F);
    for (uint32_t o = 0; o < 0x10000; ++o) wr(uint16_t(o), uint8_t(o));
    struct Case {
        uint8_t reg09;  // bit 6 keeps line compare bit 9 set
        int linesPerRow;
    };
    for (Case c : {Case{0x41, 2}, Case{0x40, 1}, Case{0xC0, 2}, Case{0x43, 4}, Case{0xC1, 4}}) {
        crtc(0x09, c.reg09);
        nextFrame();
        const VgaFrame& f = nextFrame();
        for (int y = 0; y < 400; y += 7) ASSERT_EQ(px(f, 0, y), uint8_t(80 * (y / c.linesPerRow))) << int(c.reg09) << " " << y;
    }
}

TEST_F(VgaTest, PanningAndPresetRowScanWaitForTheNextFrame) {
    setUnchained();
    mapMask(0x0F);
    for (uint32_t o = 0; o < 0x10000; ++o) wr(uint16_t(o), uint8_t(o));
    nextFrame();
    waitLine(100);
    attr(0x13, 4);     // two pixels
    crtc(0x08, 0x01);  // start one line into the first row
    const VgaFrame& f = nextFrame();
    EXPECT_EQ(px(f, 0, 0), 0);
    EXPECT_EQ(px(f, 0, 399), uint8_t(80 * 199));
    EXPECT_EQ(px(f, 0, 300), uint8_t(80 * 150));
    const VgaFrame& g = nextFrame();
    // The first row shows once; every row after it starts one line earlier.
    EXPECT_EQ(px(g, 0, 0), 0);
    EXPECT_EQ(px(g, 0, 1), 80);
    EXPECT_EQ(px(g, 0, 301), uint8_t(80 * 151));
    EXPECT_EQ(px(g, 4, 301), uint8_t(80 * 151 + 1));  // panned by two pixels: pixel 4 shows pixel 6
    EXPECT_EQ(px(g, 1, 301), uint8_t(80 * 151));
}

TEST_F(VgaTest, DacChangeAtALineShowsOnlyFromThatLineDown) {
    int10(0x0013);
    for (int i = 0; i < 64000; ++i) wr(uint16_t(i), 7);
    dac(7, 0, 0, 0);
    nextFrame();
    waitLine(150);
    dac(7, 63, 0, 0);
    const VgaFrame& f = nextFrame();
    for (int y = 0; y < 400; ++y) ASSERT_EQ(f.rgb(33, y), y < 150 ? 0u : 0xFF0000u) << y;
    EXPECT_EQ(nextFrame().rgb(0, 0), 0xFF0000u);
}

// The screen as it stays, asked in mid-frame: a whole frame as the state now
// draws it; looking does not change the frame being scanned.
TEST_F(VgaTest, ScreenStaysDrawsAWholeFrameWithoutDisturbingTheScanOut) {
    uint64_t hashes[2][2];
    for (int look = 0; look < 2; ++look) {
        make("");
        int10(0x0013);
        for (int i = 0; i < 64000; ++i) wr(uint16_t(i), (i / 320) % 2 ? 7 : 8);  // rows of two colours
        dac(7, 0, 0, 0);
        nextFrame();
        waitLine(150);
        dac(7, 63, 0, 0);
        if (look) {
            VgaFrame now = vga->screenStays();
            for (int y = 0; y < 400; ++y) ASSERT_EQ(now.rgb(33, y), (y / 2) % 2 ? 0xFF0000u : 0x555555u) << y;
        }
        hashes[look][0] = FrameHash(nextFrame());
        hashes[look][1] = FrameHash(nextFrame());
    }
    EXPECT_EQ(hashes[1][0], hashes[0][0]);
    EXPECT_EQ(hashes[1][1], hashes[0][1]);
}

// What the tube shows mid-frame: above the beam this frame's lines, below it
// the last frame's, whatever the state now would draw there.
TEST_F(VgaTest, ScreenShownKeepsTheLastFramesLinesBelowTheBeam) {
    make("");
    int10(0x0013);
    for (int i = 0; i < 64000; ++i) wr(uint16_t(i), (i / 320) % 2 ? 7 : 8);
    dac(7, 0, 0, 63);
    nextFrame();
    dac(7, 0, 0, 0);
    nextFrame();
    waitLine(150);
    dac(7, 63, 0, 0);
    VgaFrame shown = vga->screenShown();
    for (int y = 0; y < 400; ++y) ASSERT_EQ(shown.rgb(33, y), (y / 2) % 2 ? 0u : 0x555555u) << y;
    // At the end of a run the screen as it stays: the state now on every line.
    VgaFrame now = vga->screenStays();
    EXPECT_EQ(now.rgb(33, 3), 0xFF0000u);
    EXPECT_EQ(now.rgb(33, 399), 0xFF0000u);
    // Within the first frame, begun in the power-on text mode, the tube shows
    // that frame; the screen as it stays is already in the mode set since.
    make("");
    int10(0x0013);
    EXPECT_EQ(vga->screenShown().width, 720);
    EXPECT_EQ(vga->screenStays().width, 320);
}

TEST_F(VgaTest, PaletteAddressSourceBlanksAndTheFlipFlopResetsOnStatusRead) {
    int10(0x0013);
    in(0x3DA);
    out(0x3C0, 0x10);  // index 10h with the address source clear
    EXPECT_EQ(in(0x3C0), 0x10);
    nextFrame();
    const VgaFrame& f = nextFrame();
    for (int y = 0; y < 400; y += 50) EXPECT_EQ(f.linePalette[size_t(y)], VgaFrame::kBlankLine);
    // Palette registers take writes only while the source is clear.
    out(0x3C0, 0x41);  // data for 10h
    out(0x3C0, 0x05);  // index 5
    out(0x3C0, 0x09);
    EXPECT_EQ(vga->attr(5), 0x09);
    in(0x3DA);
    out(0x3C0, 0x25);
    out(0x3C0, 0x0A);  // refused: the screen is on the palette
    EXPECT_EQ(vga->attr(5), 0x09);
    out(0x3C0, 0x20);  // an index again after the data
    EXPECT_EQ(in(0x3C0), 0x20);
    nextFrame();
    EXPECT_NE(nextFrame().linePalette[0], VgaFrame::kBlankLine);
}

TEST_F(VgaTest, CrtcWriteProtectSparesTheLineCompareBit) {
    EXPECT_TRUE(crtcRead(0x11) & 0x80);
    crtc(0x01, 0x20);
    EXPECT_EQ(crtcRead(0x01), 0x4F);
    crtc(0x07, 0x0F);
    EXPECT_EQ(crtcRead(0x07), 0x0F);  // only bit 4 changed
    crtc(0x09, 0x40);                 // not protected
    EXPECT_EQ(crtcRead(0x09), 0x40);
    crtc(0x11, 0x0E);
    crtc(0x01, 0x20);
    EXPECT_EQ(crtcRead(0x01), 0x20);
}

// ---------------------------------------------------------------- text

TEST_F(VgaTest, PresetRowScanShowsPartOfA26thRow) {
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 80; ++c) cpu->wr16(0xB800, uint16_t((r * 80 + c) * 2), uint16_t(0x0700 | ('A' + r)));
    int10(0x0100, 0, 0x2000);  // no cursor
    crtc(0x08, 0x08);
    nextFrame();
    const VgaFrame& f = nextFrame();
    ASSERT_EQ(f.textRows(), 26);
    EXPECT_EQ(uint8_t(f.textCells[size_t(25 * 80)]), 'Z');
    EXPECT_EQ(TextScreen(f).substr(0, 81), std::string(80, 'A') + "\n");
    for (int y : {0, 7, 8, 200, 391, 392, 399}) {
        int row = (y + 8) / 16, scan = (y + 8) % 16;
        uint8_t bits = kVgaFont8x16[('A' + row) * 16 + scan];
        for (int x = 0; x < 9; ++x) {
            bool on = x < 8 && (bits & (0x80 >> x));
            ASSERT_EQ(px(f, 9 * 3 + x, y), on ? 0x07 : 0x00) << "line " << y << " dot " << x;
        }
    }
}

TEST_F(VgaTest, TextAttributesNinthColumnBlinkAndCursor) {
    cpu->wr16(0xB800, 0, 0x1EC4);  // horizontal line, yellow on blue
    cpu->wr16(0xB800, 2, 0x9F41);  // 'A', blinking white on blue
    cpu->wr16(0xB800, 10, 0x4A20);
    int10(0x0200, 0, 0, 0x0005);  // cursor to row 0, column 5
    int on = 0, blinkOn = 0;
    for (int i = 0; i < 32; ++i) {
        const VgaFrame& f = nextFrame();
        // The line glyph runs through its 9th dot; the letter's 9th dot is background.
        for (int x = 0; x < 9; ++x) ASSERT_EQ(px(f, x, 7), 0x3E) << x;
        ASSERT_EQ(px(f, 17, 7), 0x01);
        // Background 1 (bit 7 is blink, not intensity).
        ASSERT_EQ(px(f, 9, 0), 0x01);
        on += px(f, 45, 13) == 0x3A;  // cursor in the cell's foreground
        blinkOn += px(f, 9 + 2, 3) == 0x3F;  // a dot of 'A'
    }
    EXPECT_EQ(on, 16);
    EXPECT_EQ(blinkOn, 16);
}

// Unchanged lines are taken over from the frame before; a frame built that
// way must equal one drawn from scratch in the same state.
TEST_F(VgaTest, FramesAfterSmallChangesEqualFreshOnes) {
    auto firstState = [](Pc& p) {
        Cpu& c = p.machine();
        for (int i = 0; i < 2000; ++i) c.wr16(0xB800, uint16_t(i * 2), uint16_t(0x1700 | (0x20 + i % 90)));
    };
    struct Change {
        const char* what;
        std::function<void(Pc&)> apply;
        int frames = 3;
    };
    const Change changes[] = {
        {"a character", [](Pc& p) { static_cast<Cpu&>(p.machine()).wr16(0xB800, (5 * 80 + 5) * 2, 0x4E42); }},
        {"an attribute", [](Pc& p) { static_cast<Cpu&>(p.machine()).wr8(0xB800, (20 * 80 + 3) * 2 + 1, 0x9F); }},
        {"a font row", [](Pc& p) { p.vga().setPlane(2, uint16_t('A' * 32 + 3), 0xFF); }},
        {"the cursor", [](Pc& p) {
             Regs r;
             r.ax = 0x0200;
             r.dx = 0x0C28;
             p.machine().Int(0x10, r);
         }},
        {"the start address", [](Pc& p) { p.machine().out16(0x3D4, 0x500D); }},
        {"a blinking cell, over blink and cursor phases",
         [](Pc& p) { static_cast<Cpu&>(p.machine()).wr8(0xB800, (7 * 80 + 9) * 2 + 1, 0xF0); }, 20},
    };
    for (const Change& ch : changes) {
        make("");
        firstState(*pc);
        // Change at the start of a blink period (16 frames; the cursor's is 8),
        // so three frames stay in one phase and twenty reach the next blink.
        do nextFrame();
        while (vga->framesShown() % 16 != 1);
        ch.apply(*pc);
        for (int i = 0; i < ch.frames; ++i) nextFrame();
        uint64_t frames = vga->framesShown();
        uint64_t incremental = FrameHash(vga->lastFrame());

        PcConfig cfg;
        cfg.showDir = PEL_TEST_DRIVE;
        Pc fresh(cfg);
        fresh.consoleSink = nullptr;
        firstState(fresh);
        ch.apply(fresh);
        while (fresh.vga().framesShown() < frames) fresh.machine().Idle();
        ASSERT_EQ(fresh.vga().framesShown(), frames);
        EXPECT_EQ(FrameHash(fresh.vga().lastFrame()), incremental) << ch.what;
    }
}

TEST_F(VgaTest, TeletypeWritesScrollsAndKeepsAttributes) {
    auto tty = [&](const char* s) {
        for (; *s; ++s) int10(uint16_t(0x0E00 | uint8_t(*s)), 0x0007);
    };
    auto cell = [&](int r, int c) { return cpu->rd16(0xB800, uint16_t((r * 80 + c) * 2)); };
    cpu->wr16(0xB800, 2, 0x4E20);
    tty("AB\r\nC\a");
    EXPECT_EQ(cell(0, 0), 0x0741);
    EXPECT_EQ(cell(0, 1), 0x4E42);  // the cell keeps its attribute
    EXPECT_EQ(cell(1, 0), 0x0743);
    Regs r = int10(0x0300);
    EXPECT_EQ(r.dh, 1);
    EXPECT_EQ(r.dl, 1);
    tty("\b");
    EXPECT_EQ(int10(0x0300).dl, 0);
    // Wrap at column 80.
    int10(0x0200, 0, 0, 0x024F);
    tty("xy");
    EXPECT_EQ(cell(2, 79), 0x0778);
    EXPECT_EQ(cell(3, 0), 0x0779);
    // A line feed on row 24 scrolls; the new row takes the cursor cell's attribute.
    for (int c = 0; c < 80; ++c) cpu->wr16(0xB800, uint16_t((24 * 80 + c) * 2), 0x1F20);
    int10(0x0200, 0, 0, 0x1800);
    tty("X\n");
    EXPECT_EQ(cell(0, 0), 0x0743);  // row 1 moved up
    EXPECT_EQ(cell(23, 0), 0x1F58);
    EXPECT_EQ(cell(24, 5), 0x1F20);
    r = int10(0x0300);
    EXPECT_EQ(r.dh, 24);
    EXPECT_EQ(r.dl, 1);
    // DOS console output goes through the teletype too.
    int10(0x0200, 0, 0, 0x0A00);
    const uint8_t hi[] = {'H', 'i', '\r', '\n'};
    pc->dos().consoleSink(hi, sizeof hi);
    EXPECT_EQ(uint8_t(cell(10, 0)), 'H');
    EXPECT_EQ(uint8_t(cell(10, 1)), 'i');
    EXPECT_EQ(int10(0x0300).dh, 11);
    // Scroll up a window with int 10h AH=06h.
    int10(0x0601, 0x3000, 0x0A00, 0x0B4F);
    EXPECT_EQ(cell(11, 0), 0x3020);
    EXPECT_EQ(uint8_t(cell(10, 0)), ' ');  // row 11 (blank after the CR LF) moved up
    // Down with AH=07h: row 0 moves to row 1 inside columns 0-9 only.
    uint16_t above = cell(0, 0), outside = cell(1, 10);
    int10(0x0701, 0x2000, 0x0000, 0x0109);
    EXPECT_EQ(cell(1, 0), above);
    EXPECT_EQ(cell(0, 0), 0x2020);
    EXPECT_EQ(cell(1, 10), outside);
    // AL=0 clears the window.
    int10(0x0600, 0x1700, 0x0000, 0x184F);
    EXPECT_EQ(cell(24, 79), 0x1720);
    EXPECT_EQ(cell(0, 0), 0x1720);
}

TEST_F(VgaTest, TeletypeInMode13hDrawsEightByEightCharacters) {
    int10(0x0013);
    int10(0x0E41, 0x000E);  // 'A' in colour 14
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool on = kVgaFont8x8['A' * 8 + y] & (0x80 >> x);
            ASSERT_EQ(rd(uint16_t(y * 320 + x)), on ? 14 : 0) << x << "," << y;
        }
    Regs r = int10(0x0300);
    EXPECT_EQ(r.dl, 1);
    // 40 columns: the 41st character wraps to the next row.
    for (int i = 0; i < 40; ++i) int10(0x0E2E, 0x000F);
    EXPECT_EQ(int10(0x0300).dh, 1);
}

TEST_F(VgaTest, DisplayCombinationCode) {
    Regs r = int10(0x1A00, 0x5555);
    EXPECT_EQ(r.al, 0x1A);
    EXPECT_EQ(r.bl, 0x08);
    make("vga=0");
    r = int10(0x1A00, 0x5555);
    EXPECT_NE(r.al, 0x1A);
    EXPECT_EQ(r.bx, 0x5555);
    PcConfig cfg;
    EXPECT_NE(cfg.apply("vga=2"), "");
}

// ---------------------------------------------------------------- golden frames

void ExpectGolden(const VgaFrame& f, uint64_t golden, const char* name) {
    uint64_t h = FrameHash(f);
    if (h != golden) {
        std::string path = std::string(PEL_VGA_FAILED_DIR) + "/" + name + ".png";
        WritePng(path, f);
        ADD_FAILURE() << name << ": frame hash " << std::hex << h << " instead of " << golden << "; frame written to "
                      << path;
    }
}

TEST_F(VgaTest, GoldenTextScreen) {
    int10(0x0100, 0, 0x2000);  // no cursor
    int10(0x1003, 0x0000);     // bit 7 is intensity: no blinking
    const char* text = "Pelumbria \x01 VGA text \xC9\xCD\xBB \xB0\xB1\xB2\xDB\r\n";
    for (const char* s = text; *s; ++s) int10(uint16_t(0x0E00 | uint8_t(*s)));
    for (int c = 0; c < 16; ++c) cpu->wr16(0xB800, uint16_t((3 * 80 + c) * 2), uint16_t((c << 12) | ((15 - c) << 8) | ('a' + c)));
    nextFrame();
    const VgaFrame& f = nextFrame();
    EXPECT_EQ(TextScreen(f).substr(0, 10), "Pelumbria ");
    ExpectGolden(f, 0xe3d2ab834009ba2dULL, "golden_text");
}

TEST_F(VgaTest, GoldenGraphicsFrame) {
    int10(0x0013);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) wr(uint16_t(y * 320 + x), uint8_t((x + y) ^ (x >> 3)));
    nextFrame();
    ExpectGolden(nextFrame(), 0x6270b2ce5a930a4fULL, "golden_graphics");
}

}  // namespace
