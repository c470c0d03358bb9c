// Drawing the logo at any size from its 197 x 197 image with two stepping
// tables, normal or transposed (mirrored about the main diagonal), and
// switching the image between the two colour sets.
#pragma once

#include <array>
#include <cstdint>

#include "logo_data.hpp"
#include "pelumbria/cpu.hpp"

namespace pel::logo {

using LogoPixels = std::array<uint8_t, kLogoSide * kLogoSide>;
constexpr int kMaxDrawSize = 320;  // the screen's width

struct LogoScaler {
    // Source steps for n destination pixels: column steps as they are, row
    // steps in whole source rows.  n is the size's magnitude.
    void BuildColumnSteps(int n);
    void BuildRowSteps(int n);
    // Draws at size |n| (n negative: transposed) with its top-left corner at
    // `offset` of the window, starting on plane `firstPlane` (0-3).  Each
    // column's transparent samples move the destination down by SkipStride;
    // its first opaque sample is passed over; the rest go one row apart.
    void DrawScaledLogo(Cpu& cpu, int n, int firstPlane, uint16_t offset);
    // Draws with the centre at (x, y) on the page at `pageBase`; returns the
    // top-left offset relative to the page.
    uint16_t DrawLogoCentred(Cpu& cpu, int x, int y, int size, uint16_t pageBase);
    // 1-50 <-> 51-100 and hub 101 <-> 102 over the whole image.
    void SwapLogoColourSet();

    LogoPixels image{};          // the part's copy of LogoImage
    uint16_t SkipStride = 0;     // 0 or 80
    std::array<uint16_t, kMaxDrawSize> ColumnSteps{};
    std::array<uint16_t, kMaxDrawSize> RowSteps{};
};

}  // namespace pel::logo
