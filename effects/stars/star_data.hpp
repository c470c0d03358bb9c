// The starfield's data, made at build time from assets/stars/ by stargen.
#pragma once

#include <cstdint>

namespace pel::stars {

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
constexpr int kPathEntries = 2112;  // FlightPath entries, numbered 1 to 2112
constexpr int kCosEntries = 1024;

// 320 x 200 pixels row by row: 0 background, 1-5 the five tones.
extern const uint8_t StarPicture[kPictureWidth * kPictureHeight];
// Colour 0 black, 1-12 grey 12, 13-63 grey n (star brightnesses), the rest black.
extern const uint8_t StarPalette[768];
// The five tones, dark to light, as RGB triples.
extern const uint8_t BandColours[15];
// (x, y) of entries 1 to 2112, entry n at [2n - 2], [2n - 1].
extern const int16_t FlightPath[2 * kPathEntries];
// Entry i: 32767 cos(2 pi i / 1024), rounded.
extern const int16_t CosTable[kCosEntries];

}  // namespace pel::stars
