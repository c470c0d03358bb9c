// The maze flight's data, made at build time from assets/maze/ and compiled
// into the program: the map, the wall textures, the backdrop, the palette,
// the lookup tables and the keyframes.
#pragma once

#include <cstdint>

namespace pel::fx::maze {

constexpr int kMapSize = 64;
constexpr int kTextureSize = 128;
constexpr int kTextureBytes = kTextureSize * kTextureSize;
constexpr int kTextureCount = 14;
constexpr int kBackdropWidth = 320, kBackdropHeight = 200;
constexpr int kKeyframeRecords = 182;  // 181 keyframes and the end record
constexpr int kKeyframeBytes = 16;

// 64 x 64 cells, row y at byte 64y: 0 empty, 1-24 walls, 10 a window.
extern const uint8_t MazeMap[kMapSize * kMapSize];
// 257 pairs: 32768 / cos, 32768 x tan of a' x 45 / 256 degrees.
extern const uint16_t SecTanTable[257 * 2];
// 14 textures of 128 x 128 colours, column after column (column c, row r at 128c + r).
extern const uint8_t MazeTexture[kTextureCount * kTextureBytes];
// 320 x 200, row after row; every pixel is shade 0 of a colour group.
extern const uint8_t BackdropPicture[kBackdropWidth * kBackdropHeight];
// 16 groups of 16 shades (6-bit components).
extern const uint8_t MazePalette[768];
// 201 heights x 8 fog blocks x 8 falling row thresholds.
extern const uint8_t GradientTable[201 * 64];
// The keyframe records, 16 bytes each, little-endian.
extern const uint8_t KeyframeTable[kKeyframeRecords * kKeyframeBytes];

}  // namespace pel::fx::maze
