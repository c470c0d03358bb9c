// The opening picture's data, made at build time from assets/glow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pel::fx::glow {

constexpr size_t kPictureBytes = 320 * 200;
constexpr size_t kBandBytes = 320 * 30;
constexpr size_t kPaletteBytes = 768;
constexpr size_t kRampRowBytes = 128 * 3;
constexpr size_t kRampBytes = 8 * kRampRowBytes;

// 320 x 200, a byte a pixel: grey group in bits 7-5, picture colour in 4-0.
extern const uint8_t BandPicture[kPictureBytes];

// BandImageA, BandImageB, GreyPalette, PicturePalette and RampTable, one
// after another.
constexpr size_t kBandImageA = 0;
constexpr size_t kBandImageB = kBandImageA + kBandBytes;
constexpr size_t kGreyPalette = kBandImageB + kBandBytes;
constexpr size_t kPicturePalette = kGreyPalette + kPaletteBytes;
constexpr size_t kRampTable = kPicturePalette + kPaletteBytes;
constexpr size_t kTableBytes = kRampTable + kRampBytes;
extern const uint8_t BandTables[kTableBytes];

inline const uint8_t* BandImageA() { return BandTables + kBandImageA; }
inline const uint8_t* BandImageB() { return BandTables + kBandImageB; }
inline const uint8_t* GreyPalette() { return BandTables + kGreyPalette; }
inline const uint8_t* PicturePalette() { return BandTables + kPicturePalette; }
inline const uint8_t* RampTable() { return BandTables + kRampTable; }

}  // namespace pel::fx::glow
