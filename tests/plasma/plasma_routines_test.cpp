// The plasma part's routines on the machine, the test body acting as the
// part: the split-screen registers, the plasma arithmetic, the wave walk,
// the window's springs, the tile rotation, the scroll text's column writes
// and the fade sequencer.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "plasma_data.hpp"
#include "plasma_part.hpp"
#include "test_pc.hpp"
#include "vga/vga.hpp"

namespace pel::plasma {
namespace {

PcConfig Config() {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

// Members initialise in declaration order, so pc must stay first: m and vga refer into it, and
// part is built on m. The tests set part's fields directly and call one routine at a time, without
// a frame loop.
class Routines : public ::testing::Test {
protected:
    Routines() : pc(Config()), m(pc.machine()), vga(pc.vga()), part(m) {
        // The mode set has to come before SetUpPlasmaScreen, which reprograms registers on top of
        // the BIOS mode; a mode set afterwards would undo that work.
        Regs r;
        r.ax = 0x0013;  // the mode the part before leaves
        m.Int(0x10, r);
        part.SetUpPlasmaScreen();
    }
    // Reads plane memory directly, past the VGA's read logic, so a check neither depends on the
    // selected read plane nor disturbs the latches. Rows count from the start of the split area.
    uint8_t Byte(int plane, int row, int at) { return vga.plane(plane, uint16_t(kSplitArea + kRowBytes * row + at)); }
    uint16_t Start() { return uint16_t(vga.crtc(0x0C) << 8 | vga.crtc(0x0D)); }

    fx::testing::TestPc pc;
    Machine& m;
    Vga& vga;
    PlasmaPart part;
};

TEST_F(Routines, SetUpGivesTheSplitScreenRegistersAndTheViewSetsStartAndPanning) {
    // The line compare value is ten bits wide: the low eight here, bit 8 in bit 4 of register 07h
    // and bit 9 in bit 6 of 09h. With both of those clear the split is at scan line A0h = 160.
    EXPECT_EQ(vga.crtc(0x18), 0xA0);
    EXPECT_EQ(vga.crtc(0x07) & 0x10, 0);
    EXPECT_EQ(vga.crtc(0x09) & 0x40, 0);
    // The offset counts words, so 69h = 105 gives rows of 210 bytes, or 840 pixels at four pixels
    // a byte.
    EXPECT_EQ(vga.crtc(0x13), 0x69);
    EXPECT_EQ(Start(), 0x6270);
    // Bit 5 of the attribute mode register makes panning stop at the line compare, so the area
    // below the split stays put while the view above it pans.
    EXPECT_EQ(vga.attr(0x10), 0x61);
    // Chain-4 is off here, and the two CRTC checks below want doubleword mode off and byte mode
    // on: together the unchained layout, where an address covers four pixels, one in each plane.
    EXPECT_EQ(vga.seq(0x04), 0x06);
    EXPECT_EQ(vga.seq(0x02), 0x0F);
    EXPECT_EQ(vga.crtc(0x14), 0x00);
    EXPECT_EQ(vga.crtc(0x17), 0xE3);

    struct Case {
        uint16_t x, y, start;
        uint8_t pan;
    };
    // The start is 6342h + 210 * y + x / 4 and the panning is 2 * (x mod 4). For x = 261, y = 0
    // that is 6342h + 65 = 6383h with panning 2. 6342h is one row of 210 bytes past the set-up
    // start 6270h.
    for (Case c : {Case{261, 0, 0x6383, 2}, Case{260, 39, 0x6342 + 210 * 39 + 65, 0}, Case{0, 0, 0x6342, 0},
                   Case{519, 46, 0x6342 + 210 * 46 + 129, 6}}) {
        part.ViewX = c.x;
        part.ViewY = c.y;
        part.SetViewStart();
        part.SetViewPanning();
        EXPECT_EQ(Start(), c.start) << c.x << "," << c.y;
        EXPECT_EQ(vga.attr(0x13), c.pan) << c.x << "," << c.y;
    }
}

TEST(PlasmaLogo, ShowsWholeInTheFirstView) {
    // The window first shows PatternArea rows ViewY + 1 to ViewY + 80; the
    // logo's own shades (colours 1-27: letters, extrusion, outline, shadow)
    // lie inside them, and the letters are not cut at either side.
    const int first = kStartViewY + 1 - kLogoRow, last = kStartViewY + 80 - kLogoRow;
    int top = kLogoHeight, bottom = -1, left = kLogoWidth, right = -1;
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) {
            const uint8_t c = data::PlasmaLogoPicture[y * kLogoWidth + x];
            if (c >= 1 && c <= 27) top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
        }
    ASSERT_GE(bottom, 0) << "no logo";
    EXPECT_GE(top, first);
    EXPECT_LE(bottom, last);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, kLogoWidth - 1);
    EXPECT_GT(bottom - top, 30) << "a logo of some size";
}

TEST_F(Routines, EachFrameShowsTheWindowWhereTheMotionHadPutIt) {
    // The window on its free springs, swinging fast through whole and part
    // bytes, the retrace callback run by the frame timer: every displayed
    // frame's upper window shows the pattern area at the position the motion
    // gave it one callback before, panning and start address alike.
    part.FillPatternArea();
    part.DrawPlasmaLogo();
    part.PlasmaFrameClock = kFadeStartFrame;  // the motion is no longer held
    part.MotionClock = 0xFFFF;
    part.ViewX = 60;
    part.ViewY = 5;
    std::vector<std::pair<int, int>> placed;  // ViewX, ViewY after each callback
    int checked = 0, wrong = 0;
    std::string first;
    vga.onFrame = [&](const VgaFrame& f) {
        if (placed.size() < 2) return;
        const auto [x0, y0] = placed[placed.size() - 2];
        ++checked;
        for (int line = 0; line < 160; ++line)
            for (int x = 0; x < 320; ++x) {
                const int u = x0 + x;
                const uint8_t want = Byte(u % 4, 0, kViewBase - kSplitArea + kRowBytes * (y0 + line / 2) + u / 4);
                if (f.pixels[size_t(line * 320 + x)] != want) {
                    if (wrong++ == 0)
                        first = "frame at view " + std::to_string(x0) + "," + std::to_string(y0) + ": line " +
                                std::to_string(line) + " pixel " + std::to_string(x);
                    return;
                }
            }
    };
    fx::FrameTimer& timer = part.rt.timer;
    timer.RetraceCallback = [&] {
        part.PlasmaRetrace();
        placed.push_back({part.ViewX, part.ViewY});
    };
    timer.StartFrameTimer(0);
    for (int f = 0; f < 160; ++f) timer.WaitNextFrame();
    timer.StopFrameTimer();
    vga.onFrame = nullptr;
    EXPECT_GT(checked, 150);
    EXPECT_EQ(wrong, 0) << first;
    // The swing crossed byte boundaries in both directions at several speeds.
    std::set<int> steps;
    for (size_t i = 1; i < placed.size(); ++i) steps.insert(placed[i].first - placed[i - 1].first);
    EXPECT_GE(steps.size(), 8u);
}

TEST_F(Routines, PlasmaBytesAllHaveBit7AndFollowTheCosineSums) {
    // Waves and phase 0: the first pair of band row 0 is C0h, BFh.
    for (uint8_t offset : {0x69, 0x6A, 0x91}) {
        part.ScrollOffset = offset;
        std::fill(std::begin(part.PlasmaWaves), std::end(part.PlasmaWaves), uint8_t(0));
        part.PlasmaPhase = 0;
        m.out16(0x3CE, 0xFF08);  // bit mask FFh for the clearing
        m.fillBlock(FarPtr(0xA000, 0), 0, 0x10000);
        part.DrawPlasma();
        // The band moves two bytes for each step of the offset: 69h gives 0, 6Ah gives 2 and 91h
        // gives 80.
        const int at = 2 * (offset - 0x69);
        for (int p = 0; p < 4; ++p)
            for (int row : {kPlasmaBandRow, kPlasmaBandRow + 1}) {
                EXPECT_EQ(Byte(p, row, at), 0xC0) << int(offset);
                EXPECT_EQ(Byte(p, row, at + 1), 0xBF) << int(offset);
            }
        // A call lowers the phase by one, and from 0 it wraps round 16 bits.
        EXPECT_EQ(part.PlasmaPhase, 0xFFFF);
        for (int p = 0; p < 4; ++p)
            for (int row = kPlasmaBandRow; row < 120; ++row) {
                for (int b = 0; b < 210; ++b) {
                    // The band is 80 bytes wide, one screen line of 320 pixels. Bytes outside it
                    // must keep the cleared 0, so a write too far left or right fails here.
                    const bool band = b >= at && b < at + 80;
                    ASSERT_EQ(Byte(p, row, b) >= 0x80, band) << "plane " << p << " row " << row << " byte " << b;
                }
                // Lines are drawn in equal pairs that start on even rows; one column is compared
                // as a sample.
                if (row % 2) {
                    ASSERT_EQ(Byte(p, row, at + 7), Byte(p, row - 1, at + 7));
                }
            }
    }
    // The latch trick leaves bit 7 set whatever the waves and the phase.
    part.ScrollOffset = 0x70;
    // The value DrawPlasma returns drives the next wave step, so the passes run through changing
    // speeds and wave positions.
    for (int pass = 0; pass < 50; ++pass) {
        part.PlasmaRandom = part.DrawPlasma();
        part.WalkPlasmaWaves(uint8_t(part.PlasmaRandom));
    }
    // Offset 70h puts the band at byte 2 * 7 = 14, and 14 + 80 = 94 ends it.
    for (int row = kPlasmaBandRow; row < 120; ++row)
        for (int b = 14; b < 94; ++b) ASSERT_GE(Byte(2, row, b), 0x80);
}

TEST_F(Routines, WaveSpeedsWanderWithinTwoAndTheStartSpeedsOnlyComeDown) {
    struct Case {
        int8_t speed;
        uint8_t q;  // bit 3 set: down; q mod 4 picks the wave
        int8_t after;
    };
    // A step up is refused from 2 on and a step down at -2. A start speed of 3 or 4 can therefore
    // only fall: 4 stays 4 on an up draw and becomes 3 on a down draw.
    for (Case c : {Case{2, 0x00, 2}, Case{1, 0x00, 2}, Case{-2, 0x08, -2}, Case{-1, 0x08, -2}, Case{0, 0x08, -1},
                   Case{3, 0x00, 3}, Case{3, 0x08, 2}, Case{4, 0x00, 4}, Case{4, 0x08, 3}, Case{-2, 0x00, -1}}) {
        for (uint8_t k = 0; k < 4; ++k) {
            int8_t speeds[4] = {0, 0, 0, 0};
            speeds[k] = c.speed;
            std::copy(speeds, speeds + 4, part.WaveSpeeds);
            uint8_t before[4];
            std::copy(part.PlasmaWaves, part.PlasmaWaves + 4, before);
            // The upper four bits are set to show that they have no influence on the choice of
            // wave or direction.
            part.WalkPlasmaWaves(uint8_t(c.q | k | 0xF0));
            EXPECT_EQ(part.WaveSpeeds[k], c.after) << int(c.speed) << " q " << int(c.q) << " wave " << int(k);
            // Waves 1 and 3 run against their speed. The sum uses the speed after the change, so a
            // new speed counts in the same call, and positions wrap at 256.
            const int sign[4] = {1, -1, 1, -1};
            for (int w = 0; w < 4; ++w)
                EXPECT_EQ(part.PlasmaWaves[w], uint8_t(before[w] + sign[w] * part.WaveSpeeds[w]));
        }
    }
}

TEST_F(Routines, MoveViewFollowsItsScriptAndItsSprings) {
    struct Case {
        uint16_t clock;
        int16_t velX;
        uint16_t x, y;
        uint16_t wantX, wantY, wantClock;
    };
    // MoveView raises the clock first and then acts on the new value, so a clock of 679 behaves as
    // t = 680. FFFFh marks free springs; it is reached at row 0 or, failing that, at t = 1930.
    for (Case c : {
             Case{678, 0, 260, 39, 260, 39, 679},       // t = 679: still waiting
             Case{679, 0, 260, 39, 259, 39, 680},       // t = 680: the pan left begins
             Case{1000, 0, 0, 39, 0, 39, 1001},         // the pan stops at column 0
             Case{1200, -1, 100, 39, 99, 39, 1201},     // the horizontal spring: -1/8 rounds down
             Case{1200, 1, 100, 39, 100, 39, 1201},     // +1/8 does not move
             Case{1600, 0, 100, 10, 100, 9, 1601},      // the pan up
             Case{1600, 0, 100, 0, 100, 0, 0xFFFF},     // at row 0 the springs are free
             Case{1928, 0, 100, 5, 100, 4, 1929},
             Case{1929, 0, 100, 5, 100, 5, 0xFFFF},     // t = 1930 frees the springs
         }) {
        part.MotionClock = c.clock;
        part.ViewVelX = c.velX;
        part.ViewVelY = 0;
        part.ViewX = c.x;
        part.ViewY = c.y;
        part.MoveView();
        EXPECT_EQ(part.ViewX, c.wantX) << "clock " << c.clock;
        EXPECT_EQ(part.ViewY, c.wantY) << "clock " << c.clock;
        EXPECT_EQ(part.MotionClock, c.wantClock) << "clock " << c.clock;
    }

    // From the start values the window never leaves the pattern area.
    PlasmaPart fresh(m);
    uint16_t minX = 0xFFFF, maxX = 0, minY = 0xFFFF, maxY = 0;
    // More frames than a 16-bit clock can count, so a clock that went on counting past FFFFh would
    // wrap and start the script again.
    for (int f = 0; f < 200000; ++f) {
        fresh.MoveView();
        minX = std::min(minX, fresh.ViewX), maxX = std::max(maxX, fresh.ViewX);
        minY = std::min(minY, fresh.ViewY), maxY = std::max(maxY, fresh.ViewY);
    }
    EXPECT_EQ(fresh.MotionClock, 0xFFFF);
    // 520 + 320 = 840 pixels, exactly the row width. The coordinates are unsigned, so a step below
    // 0 would show up as a huge maximum and fail these limits too.
    EXPECT_LE(maxX, 520);
    EXPECT_LE(maxY, 46);
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(minY, 0);
}

TEST_F(Routines, TheRotatedTileKeepsThePatternStillAndTheDriftMovesItByAPixel) {
    // Distinct working tile colours, so every entry can be traced.
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) part.PlasmaPalette[3 * 64 + 64 * k + i] = uint8_t(i + 64 * k);
    // The colour of screen pixel (s, row) of the window: pattern column ViewX + s.
    auto seen = [&](int s, int row) {
        // The extra row matches the view start, which lies one row into the area. The tile is 8 x
        // 8 and its columns are shifted by 4: with the view at 0,0, screen pixel 0,0 has u = 0 and
        // r = 1, so entry 8 + 4 = 12.
        const unsigned u = part.ViewX + unsigned(s), r = part.ViewY + 1u + unsigned(row);
        const unsigned entry = 8 * (r % 8) + (u + 4) % 8;
        const uint8_t* c = &part.RotatedTile[3 * entry];
        return std::vector<uint8_t>{c[0], c[1], c[2]};
    };
    std::vector<std::vector<uint8_t>> still;
    part.ViewX = 0, part.ViewY = 0;
    part.RotateTilePalette();
    for (int s = 0; s < 16; ++s) still.push_back(seen(s, s / 2));
    // Each colour has all three components from the same tile entry.
    for (const auto& c : still) EXPECT_TRUE(c[1] == c[0] + 64 && c[2] == c[0] + 128);
    // The same screen pixels must keep their colours wherever the view stands, because the
    // rotation cancels the scrolling. The samples run diagonally over two tile widths and one tile
    // height.
    for (auto [x, y] : {std::pair{1, 0}, {5, 3}, {260, 39}, {519, 46}, {7, 1}}) {
        part.ViewX = uint16_t(x), part.ViewY = uint16_t(y);
        part.RotateTilePalette();
        for (int s = 0; s < 16; ++s) EXPECT_EQ(seen(s, s / 2), still[size_t(s)]) << x << "," << y << " pixel " << s;
    }
    // One step of the drift moves the pattern one pixel on screen.
    part.ViewX = 33, part.ViewY = 7;
    part.TileDrift[0] = 0, part.TileDrift[1] = 0;
    part.RotateTilePalette();
    std::vector<std::vector<uint8_t>> before;
    // Nine pixels each of screen rows 2 and 3, stored one row after the other.
    for (int s = 0; s < 18; ++s) before.push_back(seen(s % 9, s / 9 + 2));
    part.TileDrift[0] = 1, part.TileDrift[1] = 1;
    part.RotateTilePalette();
    // Index s + 10 is pixel s + 1 of row 3, so the pattern has moved one pixel left and one up:
    // for s = 0, index 10 is column 1 of row 3.
    for (int s = 0; s < 8; ++s) EXPECT_EQ(seen(s, 2), before[size_t(s + 1 + 9)]) << s;
}

TEST_F(Routines, ScrollColumnsLandAtTheirTwinPositionsAndLeaveThePlasmaState) {
    struct Case {
        uint8_t offset, parity;
        int at, twin;
    };
    // The column goes to 2 * (offset - 69h) - 2, plus 1 when the parity is 0. At 69h this is -2 or
    // -1 and wraps to 80 or 81. The twin lies 82 bytes further, the length of the ring: 41 offsets
    // times two parities.
    for (Case c : {Case{0x69, 1, 80, 162}, Case{0x69, 0, 81, 163}, Case{0x6A, 1, 0, 82}, Case{0x6A, 0, 1, 83},
                   Case{0x80, 1, 44, 126}, Case{0x91, 0, 79, 161}}) {
        m.out16(0x3CE, 0xFF08);  // bit mask FFh for the clearing
        m.fillBlock(FarPtr(0xA000, kRowBytes * kTextBandRow), 0, kRowBytes * kTextRows);
        part.ScrollOffset = c.offset;
        part.FrameParity = c.parity;
        part.DrawScrollColumn();
        for (int p = 0; p < 4; ++p)
            for (int r = 0; r < kTextRows; ++r)
                for (int b = 0; b < 210; ++b) {
                    const bool written = b == c.at || b == c.twin;
                    // Column bytes start at colour 28 even where the glyph is blank, so they stand
                    // out from the cleared 0.
                    ASSERT_EQ(Byte(p, kTextBandRow + r, b) >= 28, written)
                        << "offset " << int(c.offset) << " plane " << p << " row " << r << " byte " << b;
                }
        EXPECT_EQ(vga.seq(0x02), 0x0F);
        // With mask 7Fh and latches full of ones, a processor write supplies bits 0 to 6 while bit
        // 7 comes from the latches as 1. Column bytes need the mask open, so the routine has to
        // put this state back.
        EXPECT_EQ(vga.gc(0x08), 0x7F);
        EXPECT_EQ(vga.latches(), 0xFFFFFFFFu);
    }
}

TEST_F(Routines, AfterTheLastGlyphThePointerStaysOnTheEndAndBlanksFollow) {
    // The search starts at index 1, so the text must hold at least one glyph before its FFh end
    // mark.
    size_t last = 0;
    while (data::ScrollText[last + 1] != 0xFF) ++last;
    part.TextPointer = uint16_t(last);
    // The glyph is used up by the next column, which forces the pointer decision at once.
    part.ColumnsLeft = 1;
    for (int frame = 0; frame < 40; ++frame) {
        part.DrawScrollColumn();
        EXPECT_EQ(part.TextPointer, last);
        const int at = 2 * (part.ScrollOffset - 0x69) - 2 + (part.FrameParity ? 0 : 1);
        // At offset 69h the formula gives a negative position, as that column wraps to the end of
        // the ring, so the check is left out.
        if (part.ScrollOffset != 0x69) {
            for (int p = 0; p < 4; ++p)
                for (int r = 0; r < kTextRows; ++r) ASSERT_EQ(Byte(p, kTextBandRow + r, at), 28);
        }
        part.FrameParity ^= 1;
        // The offset moves on every second frame and wraps from 91h to 69h.
        if (part.FrameParity == 0 && ++part.ScrollOffset == 0x92) part.ScrollOffset = 0x69;
    }
}

// One frame of the palette work of the retrace callback.
void PaletteFrame(PlasmaPart& part) {
    part.FrameParity ^= 1;
    // The upload precedes the fade step, so the DAC shows the palette as it was before this
    // frame's step.
    part.UploadPlasmaPalette();
    part.StepFadeSequencer();
    part.RotateTilePalette();
}

TEST_F(Routines, TheSequencerFadesInFromFrame1100AndOutBeforeTheExit) {
    part.InitPlasmaPalette();
    EXPECT_EQ(part.FadeStepsLeft[kBaseGroup], 64);
    EXPECT_EQ(part.FadeStepsLeft[kPlasmaGroup], 64);
    EXPECT_EQ(part.FadeStepsLeft[kTileGroup], 64);

    struct Case {
        int fadeOutAt;  // 0: none
        int firstStep;  // the first counter step
        int lastStep;   // the last change of the working palette
        int exitFrame;
    };
    // The three groups hold 64 steps each, taken one a frame: 1100 + 192 - 1 = 1291. A fade-out
    // asked for at frame 500 waits until 1100; in both fade-out cases the exit comes 189 frames
    // after the fading starts, at 1289 and 1589.
    for (Case c : {Case{0, 1100, 1291, 0}, Case{500, 1100, 0, 1289}, Case{1400, 1100, 1400 + 188, 1400 + 189}}) {
        // The part is new but the machine is shared, so the DAC still holds the colours of the run
        // before; the check below wants them black from frame 1.
        PlasmaPart run(m);
        run.InitPlasmaPalette();
        std::vector<uint8_t> prev(std::begin(run.PlasmaPalette), std::end(run.PlasmaPalette));
        int first = 0, last = 0, exit = 0;
        for (int frame = 1; frame <= 1700 && !exit; ++frame) {
            if (frame == c.fadeOutAt) run.StartPlasmaFadeOut();
            auto steps = [&] { return run.FadeStepsLeft[0] + run.FadeStepsLeft[1] + run.FadeStepsLeft[2]; };
            // Taken after a possible fade-out request, so only a change made by the frame itself
            // counts as a step.
            const int stepsBefore = steps();
            PaletteFrame(run);
            if (!first && steps() < stepsBefore) first = frame;
            std::vector<uint8_t> now(std::begin(run.PlasmaPalette), std::end(run.PlasmaPalette));
            if (now != prev) last = frame;
            prev = now;
            if (run.PlasmaExitFlag) exit = frame;
            if (frame < 1100) {
                // Only the text colours are lit before the fade.
                for (int colour = 0; colour < 256; ++colour)
                    if (colour < 28 || colour > 63) {
                        for (int k = 0; k < 3; ++k) ASSERT_EQ(vga.dac(colour, k), 0) << colour << " frame " << frame;
                    }
            }
            if (c.fadeOutAt == 0 && frame == 1300) {
                // The last step never reaches the DAC: one below the target;
                // the tile colours, written every frame, are on target.
                for (int colour = 1; colour < 28; ++colour)
                    for (int k = 0; k < 3; ++k) {
                        const uint8_t t = data::BaseTarget[3 * colour + k];
                        EXPECT_EQ(vga.dac(colour, k), t ? t - 1 : 0) << colour;
                    }
                // The rotation changes which entry holds which tile colour, so both sides are
                // compared as multisets, without regard to order.
                std::multiset<std::vector<int>> shown, target;
                for (int i = 0; i < 64; ++i) {
                    shown.insert({vga.dac(64 + i, 0), vga.dac(64 + i, 1), vga.dac(64 + i, 2)});
                    target.insert({data::TileColours[i], data::TileColours[64 + i], data::TileColours[128 + i]});
                }
                EXPECT_EQ(shown, target);
            }
        }
        EXPECT_EQ(first, c.firstStep) << c.fadeOutAt;
        // The case with the fade-out at 500 gives no last step; its 0 is only a filler.
        if (c.fadeOutAt != 500) {
            EXPECT_EQ(last, c.lastStep) << c.fadeOutAt;
        }
        EXPECT_EQ(exit, c.exitFrame) << c.fadeOutAt;
    }
}

}  // namespace
}  // namespace pel::plasma
