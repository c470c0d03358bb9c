// The spinning logo's data, made at build time from assets/logo/ and the
// scene's palette by logogen.
#pragma once

#include <cstdint>

namespace pel::logo {

constexpr int kLogoSide = 197;
constexpr int kPathEntries = 417;

// 197 x 197 samples row by row: 0 transparent, 1-50 stripe index, 101 the hub.
extern const uint8_t LogoImage[kLogoSide * kLogoSide];
// Colours 0-127 black; 128-255 the scene's colours as the glass ball leaves them.
extern const uint8_t LogoStartPalette[768];
// (x centre, y centre, size) of each entry.
extern const int16_t LogoPath[3 * kPathEntries];

}  // namespace pel::logo
