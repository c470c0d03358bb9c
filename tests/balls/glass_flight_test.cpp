// The glass ball's flight over the real picture, drawn by the part's own
// renderer step by step: whole before the sky dissolves (when every picture
// pixel is non-zero and any hiding record hides), passing behind the
// picture's objects after it, and clear glass in front of the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "glass_data.hpp"
#include "glassball_part.hpp"
#include "pc.hpp"
#include "scene_data.hpp"
#include "songs.hpp"
#include "vga/vga.hpp"

namespace pel::glass {
namespace {

constexpr int kDiscPixels = 1804;
constexpr double kFramesPerTick = 70.086 / 50;  // path steps (frames) per engine tick

// Path steps from the flight's start (mark 1) to a mark of the main song,
// one step a frame.
int StepOfMark(int counter) {
    const mod::ModFile song = music::test::Song("008");
    const auto marks = mod::PlayedMarks(song, mod::SimulateTimeline(song));
    uint32_t start = 0, at = 0;
    for (const auto& m : marks) {
        if (m.counter == 1) start = m.tick;
        if (m.counter == counter) at = m.tick;
    }
    EXPECT_TRUE(start && at) << "mark " << counter;
    return int(std::lround((at - start) * kFramesPerTick));
}

// The part on a PC without a player, drawing on page 0 of a blank screen over
// the shipped picture; what it draws is every non-zero pixel of the square,
// and the erase from the blank clean page clears it again.
struct Flight {
    Flight() : pc(PcConfig{}), part(pc.machine()) {
        fx::SetUnchainedMode(pc.machine());
        part.DrawPageIndex = 1;
        std::copy(scene::Picture, scene::Picture + scene::kPictureBytes, part.LinearPicture.begin());
    }
    struct Drawn {
        int pixels = 0, refracted = 0;  // drawn, and drawn in a picture colour
        int brightestOwn = 0;           // the brightest of the glass's own colours drawn
        double outline = 0, seen = 0;   // mean brightness of the outline and of the picture seen
    };
    static int Brightness(uint8_t c) { return GlassPalette[3 * c] + GlassPalette[3 * c + 1] + GlassPalette[3 * c + 2]; }
    // Draws the ball, measures it, copies its pixels onto `screen` (one byte
    // a pixel) when given, and erases it.
    Drawn draw(std::vector<uint8_t>* screen = nullptr) {
        part.DrawGlassLeft();
        part.DrawGlassRight();
        Drawn d;
        int outline = 0;
        for (int y = part.Row; y < part.Row + 48; ++y) {
            int first = -1, last = -1;
            for (int x = part.Column; x < part.Column + 48; ++x) {
                const uint8_t c = pc.vga().plane(x % 4, uint16_t(80 * y + x / 4));
                if (!c) continue;
                if (screen) (*screen)[size_t(320 * y + x)] = c;
                if (first < 0) first = x;
                last = x;
                ++d.pixels;
                if (c >= scene::kPictureFirst) ++d.refracted, d.seen += Brightness(c);
                else d.brightestOwn = std::max(d.brightestOwn, Brightness(c));
            }
            for (int x : {first, last})
                if (x >= 0) d.outline += Brightness(pc.vga().plane(x % 4, uint16_t(80 * y + x / 4))), ++outline;
        }
        d.outline /= std::max(1, outline);
        d.seen /= std::max(1, d.refracted);
        part.RestoreGlassArea(part.GlassSpot);
        return d;
    }
    // One pass of the dissolve on the part's copy of the picture.
    void dissolve(int k) {
        for (int j = 0; j < 1000; ++j) {
            uint8_t& p = part.LinearPicture[size_t(k + 64 * j)];
            if (p < scene::kObjectFirst) p = 0;
        }
    }
    Pc pc;
    GlassBallPart part;
};

TEST(GlassFlight, WholeBeforeTheDissolvePassesBehindAfterIt) {
    const int dissolve = StepOfMark(0x40), end = StepOfMark(0x06);
    ASSERT_LT(dissolve, end);
    Flight f;
    int whole = 0, before = 0;
    int front = 0, clear = 0, least = kDiscPixels;  // steps in front; those showing the picture
    int clearSteps = 0, behindAfterClear = 0;  // after the dissolve
    for (int step = 1; step <= end; ++step) {
        f.part.StepBallPath();
        if (step >= dissolve && step < dissolve + 64) f.dissolve(step - dissolve);
        const Flight::Drawn d = f.draw();
        if (step < dissolve) {
            ++before;
            whole += d.pixels >= 0.95 * kDiscPixels;
            if (f.part.Level <= 13) {
                ++front;
                clear += d.refracted >= 0.8 * kDiscPixels;
                least = std::min(least, d.refracted);
            }
        } else if (step >= dissolve + 64) {
            // seen passing behind: wholly in view, then partly covered by an
            // object and partly in view
            if (d.pixels >= 0.95 * kDiscPixels) ++clearSteps;
            else if (clearSteps && d.pixels <= 0.6 * kDiscPixels && d.pixels >= 0.2 * kDiscPixels)
                ++behindAfterClear;
        }
    }
    EXPECT_GE(whole, 0.95 * before) << whole << " of " << before << " steps before the dissolve";
    // in front the glass shows the picture through all but its rim and
    // highlight, wherever the flight takes it (not its own colours where
    // the lens would look past the picture's edges)
    EXPECT_EQ(clear, front) << "least " << least << " of " << kDiscPixels << " pixels showing the picture";
    EXPECT_GT(clearSteps, 10);
    EXPECT_GT(behindAfterClear, 10) << "steps partly behind an object after the dissolve";
}

// The part ends on the song's mark 6, a few frames either side of where the
// song's timing puts it: until half a second after that the ball keeps
// moving, never leaving the screen still (under 0.1 % of its pixels changed
// since the last frame that changed it) for a second.
TEST(GlassFlight, FliesOnUntilTheEndMark) {
    const int dissolve = StepOfMark(0x40), until = StepOfMark(0x06) + 35;
    ASSERT_LT(until, BallPath[0] | BallPath[1] << 8);
    Flight f;
    // the screen as the part shows it: the picture (its sky black once
    // dissolved) with the ball drawn on it
    std::vector<uint8_t> seen(scene::Picture, scene::Picture + scene::kPictureBytes);
    int stillFrom = 0, longest = 0, longestEnd = 0;
    for (int step = 1; step <= until; ++step) {
        f.part.StepBallPath();
        if (step >= dissolve && step < dissolve + 64) f.dissolve(step - dissolve);
        std::vector<uint8_t> frame(scene::Picture, scene::Picture + scene::kPictureBytes);
        if (step >= dissolve + 64)
            for (uint8_t& p : frame)
                if (p < scene::kObjectFirst) p = 0;
        f.draw(&frame);
        int changed = 0;
        for (size_t i = 0; i < frame.size(); ++i) changed += frame[i] != seen[i];
        if (changed >= int(scene::kPictureBytes / 1000)) {
            seen = frame;
            stillFrom = step;
        } else if (step - stillFrom > longest) {
            longest = step - stillFrom, longestEnd = step;
        }
    }
    EXPECT_LT(longest, 70) << "still for " << longest << " steps up to step " << longestEnd << " (end mark at step "
                           << until - 35 << ")";
}

// In front of the picture (the levels the flight keeps before the dissolve)
// most of the disc shows the picture through the glass; the rest is its
// near-white highlight and its outline, darker than the picture seen.
TEST(GlassFlight, ClearGlassInFrontOfThePicture) {
    for (int level = 0; level <= 13; ++level) {
        Flight f;
        f.part.Column = 140, f.part.Row = 100, f.part.Level = level;
        f.part.GlassSpot = uint16_t(80 * 100 + 140 / 4);
        f.part.LeftReach = 164, f.part.RightReach = 156;
        f.part.Lens = LensStreamData + LensStreamTable[level];
        const Flight::Drawn d = f.draw();
        EXPECT_EQ(d.pixels, kDiscPixels) << level;
        EXPECT_GE(d.refracted, 0.75 * kDiscPixels) << "level " << level;
        EXPECT_GE(d.brightestOwn, 3 * 56) << "a highlight at level " << level;
        EXPECT_LT(d.outline, 0.5 * d.seen) << "a dark rim at level " << level;
    }
}

// The glass is modelled for the 4:3 screen, where a pixel is 1.2 times as
// tall as wide: a round thing behind the ball (1.2 times as wide as tall in
// pixels) is seen through it drawn together but still round (width over
// height from the spread of its pixels about their centre).
TEST(GlassFlight, RoundThingsStayRoundThroughTheGlass) {
    for (int level : {0, 6, 13}) {
        Flight f;
        const int x0 = 136, y0 = 76, cx = x0 + 24, cy = y0 + 24;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const double dx = (x + 0.5 - cx) / 1.2, dy = y + 0.5 - cy;
                f.part.LinearPicture[size_t(320 * y + x)] = dx * dx + dy * dy < 40 * 40 ? 200 : 150;
            }
        f.part.Column = x0, f.part.Row = y0, f.part.Level = level;
        f.part.GlassSpot = uint16_t(80 * y0 + x0 / 4);
        f.part.LeftReach = x0 + 24, f.part.RightReach = 320 - (x0 + 24);
        f.part.Lens = LensStreamData + LensStreamTable[level];
        f.part.DrawGlassLeft();
        f.part.DrawGlassRight();
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                if (f.pc.vga().plane((x0 + x) % 4, uint16_t(80 * (y0 + y) + (x0 + x) / 4)) == 200)
                    n += 1, sx += x, sy += y, sxx += x * x, syy += y * y;
        const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
        ASSERT_GT(n, 200) << level;
        EXPECT_NEAR(std::sqrt(vx / vy), 1.2, 0.05) << "level " << level;
    }
}

}  // namespace
}  // namespace pel::glass
