// Instrument synthesis for modbuild: every sample is computed from a recipe
// (oscillators, noise, filters, envelopes), deterministically, as signed
// 8-bit data with an optional loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pel::modbuild {

// A recipe: its kind (kick, snare, hat, noise, tone, pluck) and its numeric
// and text parameters as written in the score.
struct Recipe {
    std::string kind;
    std::map<std::string, std::string> params;
};

struct Synthesised {
    std::vector<int8_t> data;  // even length
    uint32_t loopStart = 0;    // bytes, even
    uint32_t loopLength = 0;   // bytes, even; 0 = no loop
};

// The sample rate of a sample whose middle C plays at the note C-4 when it is
// shifted by `octaves` (C-4 of an unshifted sample is period 428).
double SampleRate(int octaves);

// Throws std::runtime_error with a message on an unknown kind or parameter.
Synthesised Synthesise(const Recipe& recipe, int octaves);

}  // namespace pel::modbuild
