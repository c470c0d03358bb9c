// PELUMBRI.013 run whole on the machine, after a stand-in for the parts
// before it (BIOS mode 13h on screen): every displayed frame is checked
// against video memory and the display registers, alone until a key and
// under the real player until its sync mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "effect_runtime.hpp"
#include "keys.hpp"
#include "modwriter.hpp"
#include "plasma_data.hpp"
#include "plasma_part.hpp"
#include "test_pc.hpp"
#include "vga/vga.hpp"

namespace pel {
namespace {

namespace fs = std::filesystem;

constexpr int kRowBytes = 210;
constexpr uint16_t kPatternArea = 0x6270;
constexpr int kFirstLowerLine = 161;  // the line after the line compare (160)

// Checks each frame of the running part: the upper window shows the pattern
// area from the frame's start address and panning, the lower bands show the
// split area shifted by one whole step 0-40 (in 8-pixel units), the shift
// steps once every two frames, and the text moves on by 4 pixels a frame.
struct FrameChecker {
    Vga& vga;
    uint16_t lastStart = 0;    // the start address the next frame shows
    bool running = false;
    int frames = 0, bad = 0;
    int lastShift = -1, shiftRun = 0, textShift = -1;
    std::vector<uint8_t> lastText;
    Time firstTime = 0, lastTime = 0;
    int darkBeforeFade = 0, litBeforeFade = 0;
    int minViewX = 100000;
    std::string firstProblem;

    explicit FrameChecker(Vga& v) : vga(v) {}

    void fail(const VgaFrame& f, const std::string& what) {
        if (bad++ == 0) firstProblem = "frame " + std::to_string(f.number) + ": " + what;
    }
    uint8_t split(int row, int byteAt, int plane) const {
        return vga.plane(plane, uint16_t(kRowBytes * row + byteAt));
    }

    void operator()(const VgaFrame& f) {
        const uint16_t start = lastStart;
        lastStart = uint16_t(vga.crtc(0x0C) << 8 | vga.crtc(0x0D));
        const int pan = (vga.attr(0x13) >> 1) & 3;
        if (!running) {
            // Running from the first frame the retrace callback placed the window.
            running = start != 0 && start != kPatternArea && vga.crtc(0x18) == 0xA0;
            if (!running) return;
            firstTime = f.time;
        }
        ++frames;
        lastTime = f.time;
        if (f.width != 320 || f.height != 400) return fail(f, "not a 320 x 400 frame");
        const int viewX = 4 * ((start - 0x6342) % kRowBytes) + pan;
        minViewX = std::min(minViewX, viewX);
        // Upper window: lines 0-159, pixel rows 0-79.
        for (int line = 0; line < 160; ++line)
            for (int x = 0; x < 320; ++x) {
                const int u = x + pan;
                const uint8_t want = vga.plane(u % 4, uint16_t(start + kRowBytes * (line / 2) + u / 4));
                if (f.pixels[size_t(line * 320 + x)] != want) return fail(f, "window line " + std::to_string(line));
            }
        // Lower bands: text rows 4-35 and plasma rows 40-119 at one shift.
        auto matches = [&](int shift, int firstRow, int rows) {
            for (int row = firstRow; row < firstRow + rows; ++row)
                for (int half = 0; half < 2 && kFirstLowerLine + 2 * row + half < 400; ++half) {
                    const uint8_t* line = &f.pixels[size_t((kFirstLowerLine + 2 * row + half) * 320)];
                    for (int x = 0; x < 320; ++x)
                        if (line[x] != split(row, 2 * shift + x / 4, x % 4)) return false;
                }
            return true;
        };
        // Blank bands match several shifts; only a single match is followed.
        int shift = -1, found = 0;
        for (int s = 0; s <= 40; ++s)
            if (matches(s, 4, 32) && matches(s, 40, 80)) shift = s, ++found;
        if (found == 0) return fail(f, "the bands match no one shift");
        if (found > 1) {
            lastShift = -1;
        } else if (lastShift >= 0) {
            // shiftRun 0: how long the first value seen had run is unknown.
            const bool same = shift == lastShift && shiftRun < 2;
            const bool next = shift == (lastShift + 1) % 41 && shiftRun != 1;
            if (!same && !next)
                return fail(f, "shift " + std::to_string(shift) + " after " + std::to_string(lastShift) + " x" +
                                   std::to_string(shiftRun));
            shiftRun = same ? 2 : 1;
            lastShift = shift;
        } else {
            shiftRun = 0;
            lastShift = shift;
        }
        // The text on screen moves 4 pixels left a frame.
        std::vector<uint8_t> text(f.pixels.begin() + (kFirstLowerLine + 8) * 320,
                                  f.pixels.begin() + (kFirstLowerLine + 72) * 320);
        // Two frames at each shift: the text on screen stands for one frame
        // and moves on by 8 pixels in the next, also when the shift wraps.
        if (!lastText.empty() && found == 1) {
            const int by = shift == textShift ? 0 : 8;
            for (int line = 0; line < 64; ++line)
                for (int x = 0; x + by < 320; ++x)
                    if (text[size_t(line * 320 + x)] != lastText[size_t(line * 320 + x + by)])
                        return fail(f, "text did not move on by " + std::to_string(by) + " pixels");
        }
        lastText = found == 1 ? std::move(text) : std::vector<uint8_t>();
        textShift = shift;
        // Before the fade only the text colours are lit.
        if (frames < 1090) {
            bool dark = true, lit = false;
            for (int c = 0; c < 256; ++c)
                for (int k = 0; k < 3; ++k) {
                    if (c >= 28 && c <= 63) lit |= vga.dac(c, k) != 0;
                    else dark &= vga.dac(c, k) == 0;
                }
            darkBeforeFade += dark;
            litBeforeFade += lit;
        }
    }
};

// The machine with every frame checked, the programs' console output kept
// and the BIOS timer vector noted before the run.
struct Watched {
    explicit Watched(const PcConfig& cfg) : pc(cfg), check(pc.vga()), bios8(GetVector(pc.machine(), 8)) {
        pc.vga().onFrame = [this](const VgaFrame& f) {
            if (also) also(f);
            check(f);
        };
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    }
    fx::testing::TestPc pc;
    FrameChecker check;
    FarPtr bios8;
    std::string out;
    std::function<void(const VgaFrame&)> also;
};

class PlasmaPart : public ::testing::Test {
protected:
    PlasmaPart()
        : dir(fs::path(PLASMA_DRIVE) /
              ("d_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : {"PELUMBRI.013", "PELUMBRI.002"})
            fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
        fs::copy_file(fs::path(PLASMA_DRIVE) / "BEFORE.EXE", dir / "BEFORE.EXE");
    }
    PcConfig Config() const {
        PcConfig cfg;
        cfg.showDir = dir.string();
        cfg.clock = "1993-12-31T13:05:59";
        return cfg;
    }
    static void ExpectHandedOver(Pc& pc, FarPtr bios8) {
        Vga& vga = pc.vga();
        int nonZero = 0;
        for (int p = 0; p < 4; ++p)
            for (uint32_t o = 0; o < 0x10000; ++o) nonZero += vga.plane(p, uint16_t(o)) != 0;
        EXPECT_EQ(nonZero, 0);
        EXPECT_EQ(vga.crtc(0x18), 0xA0);
        EXPECT_EQ(vga.crtc(0x07) & 0x10, 0);
        EXPECT_EQ(vga.crtc(0x09) & 0x40, 0);
        EXPECT_EQ(vga.crtc(0x13), 0x69);
        EXPECT_EQ(GetVector(pc.machine(), 8), bios8);
    }
    fs::path dir;
};

TEST_F(PlasmaPart, AKeyWaitingAtTheStartEndsItUntouched) {
    fx::testing::TestPc pc(Config());
    Machine& m = pc.machine();
    Regs r;
    r.ax = 0x0013;
    m.Int(0x10, r);
    m.fillBlock(FarPtr(0xA000, 0), 0x5A, 64000);
    const uint8_t grey[3] = {40, 41, 42};
    fx::SetPaletteBlock(m, 7, 1, grey);
    const uint16_t tail = m.rd16(FarPtr(0x40, 0x1C));
    m.wr16(FarPtr(0x40, tail), 0x011B);  // Esc
    m.wr16(FarPtr(0x40, 0x1C), uint16_t(tail + 2));
    const FarPtr bios8 = GetVector(m, 8);

    EXPECT_EQ(pc.run("PELUMBRI.013"), 0) << pc.lastFault();
    EXPECT_FALSE(fx::KeyWaiting(m));
    EXPECT_EQ(GetVector(m, 8), bios8);
    EXPECT_EQ(m.rd8(FarPtr(0xA000, 0)), 0x5A);
    EXPECT_EQ(m.rd8(FarPtr(0xA000, 63999)), 0x5A);
    EXPECT_EQ(pc.vga().crtc(0x13), 0x28);  // the BIOS mode's offset, not the part's
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pc.vga().dac(7, k), grey[k]);
}

TEST_F(PlasmaPart, WithoutAPlayerItRunsSteadyUntilAKeyAndFadesOutBeforeItEnds) {
    fx::testing::TestPc pc(Config());
    Machine& m = pc.machine();
    FrameChecker check(pc.vga());
    pc.vga().onFrame = [&](const VgaFrame& f) { check(f); };
    std::vector<KeyEvent> keys;
    std::string err;
    ASSERT_TRUE(ParseKeyScript("30:Esc", keys, err)) << err;
    KeyScript script(m, pc.keyboard(), keys);
    const FarPtr bios8 = GetVector(m, 8);

    ASSERT_EQ(pc.run("BEFORE.EXE"), 0) << pc.lastFault();
    EXPECT_EQ(check.bad, 0) << check.firstProblem;
    EXPECT_GT(check.frames, 2000);
    EXPECT_EQ(check.darkBeforeFade, 1089);
    EXPECT_EQ(check.litBeforeFade, 1089);
    EXPECT_LT(check.minViewX, 100);  // the window panned left
    // The key ends the part after a whole fade-out of 189 frames.
    const double afterKey = double(check.lastTime) / double(kPicosPerSecond) - 30.0;
    EXPECT_GT(afterKey * 70.086, 188.0);
    EXPECT_LT(afterKey * 70.086, 193.0);
    ExpectHandedOver(pc, bios8);
    // The fade-out leaves colours 0-27 and 128-255 at most one unit above
    // black, the tile colours black, and the text colours lit.
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) {
            if (c >= 28 && c < 64) continue;
            ASSERT_LE(pc.vga().dac(c, k), 1) << c;
            if (c >= 64 && c < 128) {
                ASSERT_EQ(pc.vga().dac(c, k), 0) << c;
            }
        }
    EXPECT_GT(pc.vga().dac(63, 0) + pc.vga().dac(62, 2), 0);
}

// A song of 30 orders: order 30 holds mark 3 at row 17 and mark 42 at row 41
// (1-based), the rest only a looped note.
std::vector<uint8_t> PlasmaSong() {
    using namespace player::test;
    ModFile f;
    f.songLength = 30;
    for (int i = 0; i < 29; ++i) f.orders[size_t(i)] = 0;
    f.orders[29] = 1;
    ModSample s;
    for (int i = 0; i < 2000; ++i) s.data.push_back(int8_t((i % 40) * 3 - 60));
    s.loopStartWords = 0;
    s.loopLengthWords = 1000;
    f.samples.push_back(s);
    for (int p = 0; p < 2; ++p) {
        std::vector<ModNote> pat = EmptyPattern(4);
        pat[0] = ModNote{1, 428, 0, 0};
        f.patterns.push_back(pat);
    }
    f.patterns[1][size_t(16 * 4 + 1)] = ModNote{0, 0, 8, 0x03};
    f.patterns[1][size_t(40 * 4 + 1)] = ModNote{0, 0, 8, 0x42};
    return WriteMod(f);
}

TEST_F(PlasmaPart, UnderThePlayerItStartsAtMark3AndEndsOnMark42) {
    const std::vector<uint8_t> song = PlasmaSong();
    std::ofstream(dir / "SONG.MOD", std::ios::binary).write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    Watched w(Config());
    FrameChecker& check = w.check;
    Time setUp = 0;
    w.also = [&](const VgaFrame& f) {
        // The pattern area drawn: the part waits for the music from here.
        if (!setUp && w.pc.vga().crtc(0x18) == 0xA0 && w.pc.vga().plane(0, 0x6270) == 0x44) setUp = f.time;
    };
    ASSERT_EQ(w.pc.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:BEFORE.EXE"), 0) << w.pc.lastFault() << w.out;
    EXPECT_EQ(check.bad, 0) << check.firstProblem;
    // The song jumped to order 30 and the part waited the 16 rows (speed 6,
    // 50 ticks a second) to mark 3 there.
    ASSERT_NE(setUp, 0);
    const double waited = double(check.firstTime - setUp) / double(kPicosPerSecond);
    EXPECT_GT(waited, 16 * 0.12 - 0.1);
    EXPECT_LT(waited, 16 * 0.12 + 0.2);
    // Mark 42 came before frame 1100: the fade-out ran from frame 1100 and
    // the part ended at frame 1289.
    EXPECT_GE(check.frames, 1287);
    EXPECT_LE(check.frames, 1290);
    ExpectHandedOver(w.pc, w.bios8);
}

TEST_F(PlasmaPart, WithTheShowsSongItRunsSteadyFromMark3ToMark42) {
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.008", dir / "PELUMBRI.008");
    Watched w(Config());
    FrameChecker& check = w.check;
    ASSERT_EQ(w.pc.run("PELUMBRI.002", " /nb pelumbri.008 /d:Silence /sh:BEFORE.EXE"), 0) << w.pc.lastFault() << w.out;
    EXPECT_EQ(check.bad, 0) << check.firstProblem;
    // The song's mark 42 comes well after the window has begun to move
    // (frame 1779), and the part ends after the fade-out.
    EXPECT_GT(check.frames, 1779 + 189);
    // The scroll text, one column a frame and lit to the end, has wholly
    // come in a second before the part ends: the song cuts off no sentence.
    // Nor does the band stand empty long: the text's end leaves the screen
    // (80 columns on) at most 5 s before the 189-frame fade-out.
    int columns = 0;
    for (const uint8_t* g = plasma::data::ScrollText; *g != plasma::kTextEnd; ++g)
        columns += plasma::data::GlyphWidths[*g];
    EXPECT_LT(columns + 70, check.frames);
    EXPECT_GT(columns + 80, check.frames - 189 - 5 * 70);
    EXPECT_LT(check.minViewX, 260);
    EXPECT_EQ(check.darkBeforeFade, 1089);
    ExpectHandedOver(w.pc, w.bios8);
}

TEST_F(PlasmaPart, AfterTheStarfieldUnderTheSequencerItWaitsForTheNextMark3) {
    // The sequencer runs what there is of its five parts: a stand-in for the
    // logo part that leaves the unchained mode, the starfield, the plasma.
    for (const char* f : {"PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.012"})
        fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
    fs::copy_file(fs::path(PLASMA_DRIVE) / "standin" / "PELUMBRI.011", dir / "PELUMBRI.011");
    Watched w(Config());
    w.pc.machine().setStopTime(300 * kPicosPerSecond, 124);
    FrameChecker& check = w.check;
    ASSERT_EQ(w.pc.run("PELUMBRI.002", " /nb pelumbri.008 /d:Silence /sh:pelumbri.007"), 0) << w.pc.lastFault() << w.out;
    EXPECT_EQ(check.bad, 0) << check.firstProblem;
    // The starfield took the song to its own part and zeroed counter 3; the
    // plasma started at the song's mark 3 after the stars and ran to its
    // mark 42 and the fade-out after it.
    const double start = double(check.firstTime) / double(kPicosPerSecond);
    const double ran = double(check.lastTime - check.firstTime) / double(kPicosPerSecond);
    EXPECT_GT(start, 60.0);
    EXPECT_GT(ran, 19.0 + 189 / 70.086);
    EXPECT_LT(check.minViewX, 260);
    EXPECT_EQ(check.darkBeforeFade, 1089);
    ExpectHandedOver(w.pc, w.bios8);
}

}  // namespace
}  // namespace pel
