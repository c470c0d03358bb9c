// The balls' screen: video memory cleared, the picture copied to both pages
// and to the clean page, and the fade in from white.
#include "balls_part.hpp"
#include "scene_data.hpp"

namespace pel::balls {

using fx::kVideoSeg;

void BouncingBallsPart::SetUpBallsScreen() {
    fx::WaitRetraceStart(cpu_);
    WorkingPalette.fill(63);
    cpu_.out8(fx::kDacWriteIndex, 0);
    for (int i = 0; i < 768; ++i) cpu_.out8(fx::kDacData, 63);

    fx::SelectWritePlanes(cpu_, 0x0F);
    cpu_.fillBlock(FarPtr(kVideoSeg, 0), 0, 0x10000);

    // pixel (x, y) to plane x mod 4 at y * 80 + x / 4 of each area
    uint8_t row[fx::kRowBytes];
    for (int plane = 0; plane < 4; ++plane) {
        fx::SelectWritePlanes(cpu_, uint8_t(1u << plane));
        for (int y = 0; y < scene::kHeight; ++y) {
            for (int i = 0; i < fx::kRowBytes; ++i) row[i] = scene::Picture[y * scene::kWidth + 4 * i + plane];
            for (uint16_t area : {kShowA, kShowB, kHandoverPicture})
                cpu_.writeBlock(FarPtr(kVideoSeg, uint16_t(area + y * fx::kRowBytes)), row, sizeof row);
        }
    }
    fx::SelectWritePlanes(cpu_, 0x0F);

    ShowBallPage();
    fx::WaitRetraceStart(cpu_);
    for (int i = 0; i < 32; ++i) {
        fx::WaitRetraceStart(cpu_);
        fx::SetPaletteBlock(cpu_, 0, 128, WorkingPalette.data());
        fx::WaitRetraceStart(cpu_);
        fx::SetPaletteBlock(cpu_, 128, 128, WorkingPalette.data() + 3 * 128);
        for (int step = 0; step < 2; ++step)
            fx::FadeTowardPalette(256, scene::BallsTargetPalette, WorkingPalette.data(), 0);
    }
    fx::WaitRetraceStart(cpu_);
    fx::SetPaletteBlock(cpu_, 0, 256, scene::BallsTargetPalette);
}

}  // namespace pel::balls
