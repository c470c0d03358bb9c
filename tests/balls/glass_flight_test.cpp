// The glass ball's flight over the real picture, drawn by the part's own
// renderer step by step: whole before the sky dissolves (when every picture
// pixel is non-zero and any hiding record hides), passing behind the
// picture's objects after it, and clear glass in front of the picture.
#include <gtest/gtest.h>

#include <cmath>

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
    };
    Drawn draw() {
        part.DrawGlassLeft();
        part.DrawGlassRight();
        Drawn d;
        for (int y = part.Row; y < part.Row + 48; ++y)
            for (int x = part.Column; x < part.Column + 48; ++x) {
                const uint8_t c = pc.vga().plane(x % 4, uint16_t(80 * y + x / 4));
                d.pixels += c != 0;
                d.refracted += c >= scene::kPictureFirst;
            }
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
    int clearSteps = 0, behindAfterClear = 0;  // after the dissolve
    for (int step = 1; step <= end; ++step) {
        f.part.StepBallPath();
        if (step >= dissolve && step < dissolve + 64) f.dissolve(step - dissolve);
        const Flight::Drawn d = f.draw();
        if (step < dissolve) {
            ++before;
            whole += d.pixels >= 0.95 * kDiscPixels;
        } else if (step >= dissolve + 64) {
            // seen passing behind: wholly in view, then partly covered by an
            // object and partly in view
            if (d.pixels >= 0.95 * kDiscPixels) ++clearSteps;
            else if (clearSteps && d.pixels <= 0.6 * kDiscPixels && d.pixels >= 0.2 * kDiscPixels)
                ++behindAfterClear;
        }
    }
    EXPECT_GE(whole, 0.95 * before) << whole << " of " << before << " steps before the dissolve";
    EXPECT_GT(clearSteps, 10);
    EXPECT_GT(behindAfterClear, 10) << "steps partly behind an object after the dissolve";
}

// In front of the picture (the levels the flight keeps before the dissolve)
// most of the disc shows the picture through the glass; the rest is its
// highlight and its rim, the rim darker than the highlight.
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
    }
}

}  // namespace
}  // namespace pel::glass
