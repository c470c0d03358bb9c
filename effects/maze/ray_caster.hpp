// The maze flight's drawing core: one ray per screen column over the 64 x 64
// map, walls drawn as scaled texture strips darkened by distance, windows as
// the matching column of the fixed backdrop, and ceiling and floor as a
// gradient that depends on the eye height.  Columns go into four-column
// buffers (row y, slot i at byte 4y + i) that the frame output writes out.
#pragma once

#include <cstdint>

#include "data_segment.hpp"

namespace pel::fx::maze {

constexpr uint8_t kWindowCell = 10;

// A row of the octant table: steps are byte offsets in the map.
struct Octant {
    int16_t minorStep, majorStep;
    uint8_t majorSide, minorSide;  // side codes of a major and a minor hit
    uint8_t flags;                 // bit 0: minor direction negative; bit 1: major negative
};
extern const Octant OctantTable[8];
// Texture number for each cell value 1-24 and side code 0-3 (row 0 unused;
// the window row is never read).
extern const uint8_t TextureTable[25][4];
// Shade subtracted for a distance index 0-31.
extern const uint8_t ShadeTable[32];

struct RayHit {
    uint8_t cell;     // the cell value met
    uint8_t side;     // 0 moving +y, 1 moving -x, 2 moving -y, 3 moving +x
    uint16_t coord;   // texture coordinate, 15 bits; column = bits 8-14
};

void SetProjection(MazeData& ds, uint16_t screenHeight, uint32_t projScale, uint16_t eyeHeight,
                   uint16_t wallHeight);
void SetEyeHeight(MazeData& ds, uint16_t h);
// Inline: several times a column.
inline void TurnCamera(MazeData&, ViewRecord& record, int16_t delta) {
    int fine = int(record.fine) + delta;
    uint16_t octant = record.octant;
    while (fine > 255) fine -= 256, octant = uint16_t((octant + 1) & 7);
    while (fine < 0) fine += 256, octant = uint16_t((octant - 1) & 7);
    record.fine = uint16_t(fine);
    record.octant = octant;
}
RayHit CastRay(MazeData& ds, const ViewRecord& ray, ViewRecord& result);
void DrawWallColumn(MazeData& ds, uint16_t distance, uint16_t screenX, uint16_t slot, uint8_t cell,
                    uint8_t side, const uint8_t* textureColumn, uint8_t* buffer);
// The column primitives write rows top to bottom of one slot of `buffer`
// (the column buffer being drawn, the last argument).  The scaled texels
// are fogged by `shade` as FogColumnSpan would (0: not at all).
void ScaleTextureColumn(MazeData& ds, const uint8_t* textureColumn, uint16_t slot, int16_t top, int16_t bottom,
                        int16_t first, int16_t last, uint8_t shade, uint8_t* buffer);
void FillColumnSpan(MazeData& ds, uint16_t slot, int16_t top, int16_t bottom, uint8_t colour, uint8_t* buffer);
void BackdropColumn(MazeData& ds, uint16_t screenX, uint16_t slot, int16_t top, int16_t bottom, uint8_t* buffer);
void FogColumnSpan(MazeData& ds, uint16_t slot, int16_t top, int16_t bottom, uint8_t shade, uint8_t* buffer);
void BuildGradient(MazeData& ds);

}  // namespace pel::fx::maze
