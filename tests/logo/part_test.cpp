// PELUMBRI.011 on the machine: a key before the start, the fixed script
// without a player, and the script on the music's mark under the player with
// the flight's laps seen on the screen.
#include <gtest/gtest.h>

#include "flight.hpp"
#include "logo_data.hpp"
#include "palette.hpp"
#include "part_rig.hpp"
#include "scaler.hpp"

namespace pel::parts::testing {
namespace {

constexpr uint8_t kSpaceScan = 0x39;
constexpr int kScriptFrames = 2443;  // after the music's mark

// What the glass ball leaves: its picture on every page (here stripes of
// colours 128-255) and the start palette's colours on the DAC; colours below
// 128 lit, so the part's palette upload shows.
void HandOverScreen(PartRun& r) {
    r.SetUnchainedMode();
    Machine& m = r.machine();
    for (int p = 0; p < 4; ++p) {
        fx::SelectWritePlanes(m, uint8_t(1 << p));
        for (uint16_t i = 0; i < 0xFA00; ++i) m.wr8(FarPtr(fx::kVideoSeg, i), uint8_t(128 + (i % fx::kPageBytes / 80 + p) % 128));
    }
    fx::SelectWritePlanes(m, 0x0F);
    uint8_t pal[768];
    std::copy(std::begin(pel::logo::LogoStartPalette), std::end(pel::logo::LogoStartPalette), pal);
    for (int i = 0; i < 128; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = 40;
    fx::SetPaletteBlock(m, 0, 256, pal);
}

// A page's pixel from the VGA's planes.
uint8_t Pixel(PartRun& r, uint16_t page, int x, int y) { return r.vga().plane(x % 4, uint16_t(page + y * 80 + x / 4)); }

// The flying logo's pixels at each path entry, drawn as the flight draws it
// (transposed, rows one apart) on a blank page: (x, y, colour).
struct Ink {
    int x, y;
    uint8_t colour;
};
const std::vector<std::vector<Ink>>& PathDrawings() {
    static const std::vector<std::vector<Ink>> drawings = [] {
        Pc pc{PcConfig{}};
        Machine& m = pc.machine();
        fx::SetUnchainedMode(m);
        pel::logo::LogoScaler scaler;
        std::copy(std::begin(pel::logo::LogoImage), std::end(pel::logo::LogoImage), scaler.image.begin());
        scaler.SkipStride = 80;
        std::vector<std::vector<Ink>> out;
        for (int e = 0; e < pel::logo::kPathEntries; ++e) {
            fx::SelectWritePlanes(m, 0x0F);
            m.fillBlock(FarPtr(fx::kVideoSeg, 0), 0, fx::kPageBytes);
            const int16_t* entry = &pel::logo::LogoPath[3 * e];
            scaler.DrawLogoCentred(m, entry[0], entry[1], -entry[2], 0);
            std::vector<Ink> ink;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    if (const uint8_t c = pc.vga().plane(x % 4, uint16_t(y * 80 + x / 4))) ink.push_back({x, y, c});
            out.push_back(std::move(ink));
        }
        return out;
    }();
    return drawings;
}

// The entries the flight draws, one a frame: the fly-in and the loop, the
// loop three times more, its first entry once more, then the fly-out to 414.
std::vector<int> FlightEntries() {
    std::vector<int> e;
    for (int i = 0; i < pel::logo::kLoopEnd; ++i) e.push_back(i);
    for (int lap = 0; lap < 3; ++lap)
        for (int i = pel::logo::kLoopFirst; i < pel::logo::kLoopEnd; ++i) e.push_back(i);
    e.push_back(pel::logo::kLoopFirst);
    for (int i = pel::logo::kLoopEnd; i <= 414; ++i) e.push_back(i);
    return e;
}

struct LogoWatch {
    uint64_t startFrame = 0;   // the part's palette went up
    uint64_t markFrame = 0;    // the music's mark 7 (0 without a player)
    uint64_t cornerFrame = 0;  // the first corner copy on page 0
    bool flight = false;
    uint64_t lastFrame = 0;
    int laps = 0;
    bool seen = false;
    int firstX = 0, firstY = 0, lastX = 0, lastY = 0, prevX = 0, prevY = 0;
    // The light-up: the first frames with a colour of set A (1-50) and of set
    // B (51-100) lit.
    uint64_t setALit = 0, setBLit = 0;
    // Pages shown in the flight, from the first show of page 2, each checked
    // against page 3 with the logo at the entry the flight drew there.
    uint16_t shownPage = 0;
    int pagesShown = 0, pagesWrong = 0;
    std::string firstWrong;
    const std::vector<int> entries = FlightEntries();

    void CheckShownPage(PartRun& r, uint16_t page) {
        // The first page 2 holds the second entry; after the last entry the
        // pages are clean.
        const size_t k = size_t(pagesShown++) + 1;
        const int entry = k < entries.size() ? entries[k] : -1;
        std::vector<int> want(64000, -1);
        if (entry >= 0)
            for (const Ink& i : PathDrawings()[size_t(entry)]) want[size_t(320 * i.y + i.x)] = i.colour;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const int w = want[size_t(320 * y + x)];
                const uint8_t expected = w >= 0 ? uint8_t(w) : Pixel(r, fx::kVideoPage[3], x, y);
                if (Pixel(r, page, x, y) != expected) {
                    if (pagesWrong++ == 0)
                        firstWrong = "page shown " + std::to_string(k) + " (entry " + std::to_string(entry) +
                                     ") at " + std::to_string(x) + "," + std::to_string(y);
                    return;
                }
            }
    }

    void Sample(PartRun& r) {
        // (colour 127 black: the upload, in colour order, is past the set colours)
        if (!startFrame && r.dac(5, 0) == 0 && !r.dacLit(127) && r.dac(200, 0) == pel::logo::LogoStartPalette[600]) startFrame = r.frames();
        if (!startFrame) return;
        for (int c = 1; c <= 100; ++c) {
            uint64_t& lit = c <= 50 ? setALit : setBLit;
            if (!lit && r.dacLit(c)) lit = r.frames();
        }
        if (!markFrame && r.counter(7)) markFrame = r.frames();
        if (!cornerFrame) {
            for (int x = 0; x < 70 && !cornerFrame; ++x)
                for (int y = 0; y < 70; ++y)
                    if (Pixel(r, 0, x, y) >= 1 && Pixel(r, 0, x, y) <= 102) {
                        cornerFrame = r.frames();
                        break;
                    }
        }
        if (r.startAddress() == fx::kVideoPage[2]) flight = true;
        if (flight && r.startAddress() != shownPage) CheckShownPage(r, r.startAddress());
        shownPage = r.startAddress();
        if (!flight || r.frames() == lastFrame) return;
        lastFrame = r.frames();
        // The flying logo: where the shown page differs from the clean page 3.
        const uint16_t shown = r.startAddress();
        int x0 = 320, x1 = -1, y0 = 200, y1 = -1;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (Pixel(r, shown, x, y) != Pixel(r, fx::kVideoPage[3], x, y)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (x1 < 0) return;
        const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        if (!seen) firstX = cx, firstY = cy, seen = true;
        else if (prevX < 166 && cx >= 166 && cy > 100) ++laps;  // rightward past the loop's bottom
        prevX = lastX = cx;
        prevY = lastY = cy;
    }
};

TEST(SpinningLogo, AKeyBeforeTheStartEndsItTouchingNothing) {
    const fs::path dir = PartDrive({"PELUMBRI.011"});
    PartRun r(dir);
    HandOverScreen(r);
    const FarPtr vector8 = GetVector(r.machine(), 8);
    r.pressKey(kSpaceScan);
    EXPECT_EQ(r.Run("PELUMBRI.011"), 0) << r.pc().lastFault();
    EXPECT_TRUE(r.keyBufferEmpty());
    EXPECT_EQ(r.dac(5, 0), 40);  // the palette as it was
    EXPECT_EQ(GetVector(r.machine(), 8), vector8);
    EXPECT_EQ(Pixel(r, 0, 0, 0), 128);
}

// The squashed top corners and the round bottom ones, on a page.
void ExpectCornerShapes(PartRun& r, uint16_t page) {
    auto firstInk = [&](int x, int from) {
        for (int y = from; y < 200; ++y)
            if (Pixel(r, page, x, y) >= 1 && Pixel(r, page, x, y) <= 102) return y;
        return 200;
    };
    for (int x = 8; x < 56; ++x) EXPECT_EQ(firstInk(x, 0), 0) << "top-left column " << x;
    for (int x = 258 + 8; x < 310; ++x) EXPECT_EQ(firstInk(x, 0), 0) << "top-right column " << x;
    EXPECT_LT(firstInk(35, 130), 134);
    EXPECT_GT(firstInk(6, 130), 145);  // the disc's edge starts lower
    EXPECT_LT(firstInk(250 + 35, 130), 134);
}

// The corner copies 100 frames and the end 2443 frames after `origin` (up to
// `slack` frames later), and four laps of the loop in between.
void ExpectScript(const LogoWatch& w, uint64_t origin, uint64_t end, uint64_t slack) {
    EXPECT_GE(w.cornerFrame - origin, 100u);
    EXPECT_LE(w.cornerFrame - origin, 100u + slack);
    EXPECT_GE(end - origin, uint64_t(kScriptFrames));
    EXPECT_LE(end - origin, uint64_t(kScriptFrames) + slack);
    EXPECT_EQ(w.laps, 4);
    // Set B lights up 64 frames after set A.
    ASSERT_NE(w.setALit, 0u);
    EXPECT_EQ(w.setBLit - w.setALit, 64u);
    // Every page of the flight shows the entry it was drawn with, one page a
    // frame: the fly-in, four laps, the fly-out, then the 210 frames at rest.
    EXPECT_EQ(w.pagesWrong, 0) << w.firstWrong;
    EXPECT_GE(w.pagesShown, int(w.entries.size()) - 1 + 200);
}

TEST(SpinningLogo, WithoutAPlayerRunsItsFixedCourse) {
    const fs::path dir = PartDrive({"PELUMBRI.011"});
    PartRun r(dir);
    HandOverScreen(r);
    LogoWatch w;
    r.probe = [&](PartRun& pr) { w.Sample(pr); };
    EXPECT_EQ(r.Run("PELUMBRI.011"), 0) << r.pc().lastFault();
    ASSERT_NE(w.startFrame, 0u);
    // The timer's start takes two frames and its first wait one.
    ExpectScript(w, w.startFrame, r.frames(), 4);
    // Everything black or within a level of it, the picture's colours faded.
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_LE(r.dac(c, k), c < 128 ? 1 : 0) << c;
    // The flying logo is gone from every page: all four equal.
    for (int p = 0; p < 4; ++p)
        for (uint16_t i = 0; i < fx::kPageBytes; ++i)
            ASSERT_EQ(r.vga().plane(p, i), r.vga().plane(p, uint16_t(fx::kVideoPage[3] + i))) << p << " " << i;
    ExpectCornerShapes(r, fx::kVideoPage[3]);
    EXPECT_EQ(Pixel(r, 0, 319, 199), 128 + (199 + 3) % 128);  // the picture's pixels stay, in black colours
}

TEST(SpinningLogo, UnderThePlayerStartsOnMarkSevenAndFliesFourLaps) {
    const fs::path dir = PartDrive({"PELUMBRI.011"});
    // Mark 6 is never played: the part asks for order 9 row 49, where mark 7 is.
    WriteFile(dir / "SONG.MOD", MarkSong(10, 9, {{48, 0x07}}));
    PartRun r(dir);
    HandOverScreen(r);
    LogoWatch w;
    r.probe = [&](PartRun& pr) { w.Sample(pr); };
    ASSERT_EQ(r.Run("PELUMBRI.002", " /nb SONG /d:Silence /sh:PELUMBRI.011"), 0) << r.pc().lastFault() << r.out;
    ASSERT_NE(w.markFrame, 0u);
    ExpectScript(w, w.markFrame, r.frames(), 2);
    // Seen first on its way in from (258, 99), last on its way out to (86, 163).
    EXPECT_GT(w.firstX, 230);
    EXPECT_LT(std::abs(w.firstY - 99), 30);
    EXPECT_LT(w.lastX, 100);
    EXPECT_GT(w.lastY, 140);
}

}  // namespace
}  // namespace pel::parts::testing
