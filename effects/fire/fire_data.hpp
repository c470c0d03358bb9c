// The fire part's data, made at build time from assets/fire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pel::fx::fire {

constexpr size_t kGlyphSlots = 60;
constexpr size_t kGlyphBytes = 256;      // 16 x 16, column by column
constexpr size_t kBurnGlyphBytes = 16;   // 4 x 4 heat values, row by row
constexpr size_t kSchemeColours = 192;   // colours 64-255
constexpr size_t kSchemeBytes = 3 * kSchemeColours;

extern const uint8_t FireGradient[64 * 3];
extern const uint8_t TextScheme[5 * kSchemeBytes];
// Pages of 00 S, line 1, [02 line 2], 01; then 00 FF, 00 FE, 00 FF.
extern const uint8_t CreditsScript[];
extern const uint16_t CreditsScriptLength;
extern const uint8_t CreditsFont[kGlyphSlots * kGlyphBytes];
extern const uint8_t BurnFont[kGlyphSlots * kBurnGlyphBytes];
// Character to glyph slot (59, the blank, for anything outside the set).
extern const uint8_t GlyphIndex[256];

}  // namespace pel::fx::fire
