// The glass ball's data, generated at build time by tools/glassgen from
// assets/glassball/.
#pragma once

#include <cstdint>

namespace pel::glass {

// 256 colours: 0-15 black, 16-127 the ball's own shades, 128-146 black,
// 147-255 the picture's colours (as the bouncing balls leave them).
extern const uint8_t GlassPalette[768];
// 24 column entries in plane order: first row x 80, the column, the row
// count, then per row the four quarter colours and the mirror distance.
extern const uint8_t GlassShape[];
// The 48 lens streams one after another, and where each level's begins.
extern const uint8_t LensStreamData[];
extern const uint16_t LensStreamTable[48];
// 48 records of skip and count, in bytes of a plane.
extern const uint16_t RestoreOutline[96];
// The step count (16 bits), then that many steps of dx, dy, dz (signed bytes).
extern const uint8_t BallPath[];

}  // namespace pel::glass
