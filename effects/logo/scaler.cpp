/*
 * Scales the logo by walking its image with two tables of source steps, writing one destination
 * column at a time to a single video plane. Both tables are rebuilt for each draw, and a
 * transposed draw exchanges their roles. The centred draw returns its offset without the page
 * base, which the flight keeps for erasing.
 */
#include "scaler.hpp"

#include <cstdlib>

#include "unchained.hpp"

namespace pel::logo {

namespace {

// Bresenham-style steps that spread 197 source samples over n.
template <size_t N>
void BuildSteps(std::array<uint16_t, N>& steps, int n, int unit) {
    const int q = n <= kLogoSide ? kLogoSide / n : 0;
    const int r = n <= kLogoSide ? kLogoSide % n : kLogoSide;
    // Starting at half rounds the spread, and the n steps sum to 197 units. For n = 70, q = 2 and
    // r = 57: e runs 35, 48, 61, 4 and the steps begin 3, 3, 2.
    int e = n / 2;
    for (int k = 0; k < n; ++k) {
        int step = q;
        e -= r;
        if (e < 0) {
            e += n;
            ++step;
        }
        steps[size_t(k)] = uint16_t(step * unit);
    }
}

}  // namespace

void LogoScaler::BuildColumnSteps(int n) { BuildSteps(ColumnSteps, n, 1); }

void LogoScaler::BuildRowSteps(int n) { BuildSteps(RowSteps, n, kLogoSide); }

void LogoScaler::DrawScaledLogo(Cpu& cpu, int n, int firstPlane, uint16_t offset) {
    const bool transposed = n < 0;
    const int size = std::abs(n);
    BuildColumnSteps(size);
    BuildRowSteps(size);
    const auto& outer = transposed ? RowSteps : ColumnSteps;
    const auto& inner = transposed ? ColumnSteps : RowSteps;
    int plane = firstPlane;
    uint16_t column = offset;
    unsigned source = 0;
    for (int c = 0; c < size; ++c) {
        fx::SelectWritePlanes(cpu, uint8_t(1 << plane));
        unsigned src = source;
        uint16_t dst = column;
        int i = 0;
        while (i < size && image[src] == 0) {
            dst = uint16_t(dst + SkipStride);
            src += inner[size_t(i++)];
        }
        if (i < size) {  // the first opaque sample is passed over
            dst = uint16_t(dst + SkipStride);
            src += inner[size_t(i++)];
        }
        // The column ends at the first transparent sample after the run, so opaque samples beyond
        // a gap are not drawn.
        while (i < size && image[src] != 0) {
            cpu.wr8(fx::kVideoSeg, dst, image[src]);
            dst = uint16_t(dst + fx::kRowBytes);
            src += inner[size_t(i++)];
        }
        source += outer[size_t(c)];
        if (++plane == 4) {
            plane = 0;
            ++column;
        }
    }
}

uint16_t LogoScaler::DrawLogoCentred(Cpu& cpu, int x, int y, int size, uint16_t pageBase) {
    const int m = std::abs(size);
    const int left = x - m / 2, top = y - m / 2;
    // Centre (160, 100) at size 50 gives left 135 and top 75: byte 6033, plane 3. left must not be
    // negative, as its remainder selects the plane.
    const uint16_t offset = uint16_t(top * fx::kRowBytes + left / 4);
    DrawScaledLogo(cpu, size, left % 4, uint16_t(pageBase + offset));
    return offset;
}

void LogoScaler::SwapLogoColourSet() {
    for (uint8_t& v : image) {
        if (v == 0) continue;
        if (v <= 50) v = uint8_t(v + 50);
        else if (v <= 100) v = uint8_t(v - 50);
        else if (v == 101) v = 102;
        else v = uint8_t(v - 1);
    }
}

}  // namespace pel::logo
