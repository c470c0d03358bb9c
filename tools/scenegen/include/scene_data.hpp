// The shared picture of the bouncing balls, the glass ball and the spinning
// logo, and the palette it is shown with: generated at build time by
// tools/scenegen from assets/scene/.
//
// Tables (namespace pel::scene):
//   Picture             320 x 200 pixels, one byte a pixel, row by row from
//                       the top left; only colours 147 to 255.  Colours 147 to
//                       152 are the sky (the far background), 153 to 255 the
//                       terrace, columns, sphere, sea and mountains.
//   BallsTargetPalette  256 entries of red, green, blue (6-bit components):
//                       colour 0 black; colours 1 to 78 thirteen ramps of six
//                       shades (ramp v is colours 6v+1 to 6v+6, shade 1 the
//                       darkest, shade 6 the highlight); 79 to 127 white
//                       (63,63,63); 128 to 146 black; 147 to 255 the picture's
//                       colours, 147 to 152 the six sky shades from dark to
//                       light.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pel::scene {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight;
constexpr size_t kPaletteBytes = 768;

constexpr int kRampFirst = 1;        // colour of ramp 0, shade 1
constexpr int kRampCount = 13;
constexpr int kRampShades = 6;
constexpr int kWhiteFirst = 79;      // 79 to 127 white
constexpr int kBlackFirst = 128;     // 128 to 146 black
constexpr int kPictureFirst = 147;   // the picture's colours: 147 to 255
constexpr int kSkyFirst = 147;       // the six sky shades: 147 to 152
constexpr int kSkyCount = 6;
constexpr int kObjectFirst = 153;    // everything in front of the sky: 153 to 255

extern const uint8_t Picture[kPictureBytes];
extern const uint8_t BallsTargetPalette[kPaletteBytes];

}  // namespace pel::scene
