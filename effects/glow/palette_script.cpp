// The palette script: two waves of fire colours through the text colours,
// band B copied over band A during the second, then the colour picture and
// its fade back to the grey levels.
#include <cstring>

#include "band_picture.hpp"

namespace pel::fx::glow {

void BandPicturePart::SetRampWindow(uint8_t c0, uint8_t n, uint8_t e0) {
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            const uint8_t* ramp = RampTable() + k * kRampRowBytes + 3 * (e0 + 4 * i);
            std::memcpy(WorkingPalette + 3 * (32 * k + c0 + i), ramp, 3);
        }
}

void BandPicturePart::BandPaletteScript() {
    const int f = BandFrame;
    // Every colour the script leaves alone shows its group's grey: the text
    // is invisible there.
    std::memcpy(WorkingPalette, GreyTarget, kPaletteBytes);

    if (f < 120) {
        // First wave starting: colour 30 first, each lower colour four frames later.
        const int n = f / 4 + 1;
        SetRampWindow(uint8_t(31 - n), uint8_t(n), uint8_t(f % 4));
    } else if (f < 128) {
        SetRampWindow(1, 30, uint8_t(f - 116));
    } else if (f < 244) {
        // First wave ending, second wave starting from colour 30, and band
        // B's row 115 - m copied over band A on the shown page.
        const int m = (f - 124) / 4;
        SetRampWindow(1, uint8_t(30 - m), uint8_t(f - 116));
        SetRampWindow(uint8_t(30 - m), uint8_t(m + 1), uint8_t((f - 124) % 4));
        const uint16_t row = uint16_t(kRowBytes * (115 - m));
        LatchedCopy(cpu, uint16_t(kVideoPage[0] + row), uint16_t(kVideoPage[1] + row), kRowBytes);
    } else if (f < 252) {
        SetRampWindow(1, 30, uint8_t(f - 240));
    } else if (f < 368) {
        const int m = (f - 248) / 4;
        SetRampWindow(1, uint8_t(30 - m), uint8_t(f - 240));
    } else if (f == 388) {
        ShowPage(cpu, kVideoPage[kColourPage]);  // the full picture, still under the grey palette
    } else if (f >= 389 && f < 645) {
        // The colour picture, fading back to the grey levels one step every
        // four frames, thresholds 8 down to 1.
        if ((f - 389) % 4 == 0) FadeTowardPalette(256, GreyTarget, PictureTarget, uint8_t(8 - (f - 389) / 32));
        std::memcpy(WorkingPalette, PictureTarget, kPaletteBytes);
    }
}

}  // namespace pel::fx::glow
