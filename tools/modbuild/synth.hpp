// Instrument synthesis for modbuild: every sample is computed from a recipe
// (oscillators, noise, filters, envelopes), deterministically, as signed
// 8-bit data with an optional loop.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pel::modbuild {

// A recipe: its kind (kick, snare, hat, noise, tone, pluck) and its numeric
// and text parameters as written in the score.
struct Recipe {
    std::string kind;
    std::map<std::string, std::string> params;
};

// How a sample is to be made: its stored rate (as octaves above 8373.8 Hz),
// the highest frequency it may hold, and how far its pitch is raised (cents)
// so that the periods of the notes it plays fall close to whole numbers.
struct SynthTarget {
    int octaves = 0;
    double bandHz = 0;      // 0: 0.45 of the stored rate
    double tuneCents = 0;
};

struct Synthesised {
    std::vector<int8_t> data;  // even length
    uint32_t loopStart = 0;    // bytes, even
    uint32_t loopLength = 0;   // bytes, even; 0 = no loop
};

// The sample rate of a sample whose middle C plays at the note C-4 when it is
// shifted by `octaves` (C-4 of an unshifted sample is period 428).
double SampleRate(int octaves);

// True for the recipes that make a pitch (tone, pluck).
bool Pitched(const Recipe& recipe);

// What Synthesise throws for a sample longer than one block (65,520 bytes).
struct TooLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws std::runtime_error with a message on an unknown kind or parameter.
Synthesised Synthesise(const Recipe& recipe, const SynthTarget& target);

}  // namespace pel::modbuild
