/*
 * Turns two blocks of 50 palette colours by rebuilding each from a phase that moves one entry a
 * retrace. A retrace first uploads the buffers built by the one before, then builds the next and
 * steps the phases. Hub colours bypass the buffers, so a hub change goes up one retrace ahead of a
 * stripe change made with it.
 */
#include "cycle.hpp"

#include <algorithm>

#include "palette.hpp"

namespace pel::logo {

void BuildStripes(CycleSet& set) {
    for (int k = 0; k < kCycleColours; ++k) {
        const int q = (set.Phase + k) % kCycleColours;
        set.buffer[size_t(k)] = q >= kCycleColours / 2 ? set.Colour2 : set.Colour1;
    }
}

void BuildGreenGradient(CycleSet& set) {
    const int level = set.Colour1.r;
    for (int k = 0; k < kCycleColours; ++k) {
        const int q = (set.Phase + k) % kCycleColours;
        // The distance wraps both ways round: with level 63, q = 0 gives 63 and q = 25 the
        // minimum, 13.
        const int g = level - 2 * std::min(q, kCycleColours - q);
        set.buffer[size_t(k)] = {0, uint8_t(std::max(g, 0)), 0};
    }
}

void StepPhaseUp(CycleSet& set) { set.Phase = uint8_t(set.Phase == kCycleColours - 1 ? 0 : set.Phase + 1); }

void StepPhaseDown(CycleSet& set) { set.Phase = uint8_t(set.Phase == 0 ? kCycleColours - 1 : set.Phase - 1); }

namespace {
void StepPhase(CycleSet& set) {
    if (set.Step > 0) StepPhaseUp(set);
    else StepPhaseDown(set);
}
}  // namespace

void LogoColours::CycleRetrace(Cpu& cpu) {
    fx::SetPaletteBlock(cpu, 1, kCycleColours, &A.buffer[0].r);
    fx::SetPaletteBlock(cpu, 1 + kCycleColours, kCycleColours, &B.buffer[0].r);
    fx::SetPaletteBlock(cpu, kHubA, 2, &image[3 * kHubA]);
    BuildStripes(A);
    StepPhase(A);
    if (B.mode == CycleSet::Mode::Gradient) BuildGreenGradient(B);
    else BuildStripes(B);
    StepPhase(B);
}

void LogoColours::SetHub(uint8_t colour, Rgb c) {
    image[size_t(3 * colour)] = c.r;
    image[size_t(3 * colour + 1)] = c.g;
    image[size_t(3 * colour + 2)] = c.b;
}

}  // namespace pel::logo
