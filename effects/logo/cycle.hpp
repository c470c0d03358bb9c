// The colour cycling that spins the logos: two sets of 50 colours whose
// stripes (or green gradient) rotate by one entry every retrace, so that the
// discs turn without a pixel being redrawn.
#pragma once

#include <array>
#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::logo {

constexpr int kCycleColours = 50;
constexpr uint8_t kHubA = 101, kHubB = 102;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};
static_assert(sizeof(Rgb) == 3, "a buffer is a palette block");

struct CycleSet {
    enum class Mode : uint8_t { Stripes, Gradient };
    uint8_t Phase = 0;  // 0 to 49
    Rgb Colour1, Colour2;
    Mode mode = Mode::Stripes;
    int8_t Step = 1;    // +1 or -1 a retrace
    std::array<Rgb, kCycleColours> buffer{};  // built at one retrace, uploaded at the next
};

// Entry k: Colour2 where (Phase + k) mod 50 is 25 or more, else Colour1.
void BuildStripes(CycleSet& set);
// Entry k: (0, g, 0), g = L - 2 min(q, 50 - q) (0 where negative), L the red of Colour1.
void BuildGreenGradient(CycleSet& set);
// Phase by the set's Step, wrapping within 0 to 49.
void StepPhaseUp(CycleSet& set);
void StepPhaseDown(CycleSet& set);

// Both sets and the palette image whose colours 101 and 102 go up with them.
struct LogoColours {
    CycleSet A;  // colours 1-50, always stripes turning +1
    CycleSet B;  // colours 51-100
    std::array<uint8_t, 768> image{};  // the part's palette image

    // The retrace callback: upload both buffers and colours 101 and 102,
    // then build the next buffers and step the phases.
    void CycleRetrace(Cpu& cpu);
    void SetHub(uint8_t colour, Rgb c);
};

}  // namespace pel::logo
