// The maze flight's data segment.  Unlike the other effect programs, whose
// routines take register arguments and keep module-level variables, every
// routine of the maze flight takes its arguments on the stack (here: its
// parameters, in the order they are pushed) and keeps its state in this one
// record, which each routine receives first as `ds`.
#pragma once

#include <cstdint>
#include <vector>

#include "maze_data.hpp"
#include "player_link.hpp"

namespace pel::fx::maze {

// Camera and ray record.  Position: cell 0-63 and a 15-bit fraction per
// axis; angle: octant 0-7 and fine angle 0-255 (2,048 steps a turn, 0 along
// +x, growing toward +y); distance in 1/256 cell.
struct ViewRecord {
    uint8_t cellX = 0, cellY = 0;
    uint16_t fracX = 0, fracY = 0;
    uint16_t octant = 0, fine = 0;
    uint16_t distance = 0;
};

// One keyframe record.  x, y: cell in bits 16-23, fraction in bits 0-15;
// angle: fine angle in bits 0-7, octant in bits 8-10; fog 255 ends the table.
struct CameraKeyframe {
    uint32_t tick;
    uint32_t x, y;
    uint16_t angle;
    uint8_t eye;
    uint8_t fog;
};
static_assert(sizeof(CameraKeyframe) == kKeyframeBytes);
constexpr uint8_t kEndRecord = 255;

constexpr int kScreenRows = 200;
constexpr int kGroups = 20;        // groups of 16 screen columns
constexpr int kRotatingPages = 3;  // pages 0-2 take turns

struct MazeData {
    explicit MazeData(Cpu& c) : cpu(c), player(c) {}
    Cpu& cpu;

    // The tables the routines read: the program's own, or a test's.
    const uint8_t* map = MazeMap;
    const uint16_t* secTan = SecTanTable;
    const uint8_t* textures = MazeTexture;
    const uint8_t* backdrop = BackdropPicture;
    const uint8_t* gradientTable = GradientTable;
    const CameraKeyframe* keyframes = nullptr;  // the first record
    int keyframeCount = 0;

    // Projection state.
    uint16_t ScreenHeight = 200;
    uint32_t Horizon = 100;
    uint16_t WallHeight = 200;
    uint16_t EyeHeight = 100;
    uint32_t ProjScale = 300;
    uint32_t TopNumerator = 0;
    uint32_t BottomNumerator = 0;
    uint8_t FogShift = 6;
    uint8_t CeilingBase = 0x1C;
    uint8_t FloorBase = 0x78;
    // Ceiling and floor colour of each screen row, four equal bytes a row.
    uint8_t GradientColumn[kScreenRows * 4] = {};

    // Timeline and frame output.
    uint16_t MazeDrawPage = 1;
    const CameraKeyframe* KeyframeCursor = nullptr;
    uint32_t StartTick = 0;
    uint32_t LastTick = 0xFFFFFFFF;
    uint8_t FlightEnded = 0;
    uint8_t SwitchDone = 0;
    uint16_t LastEyeHeight = 255;
    uint8_t LastFogShift = 255;
    ViewRecord camera;
    ViewRecord hit;
    uint16_t GroupTop = 0, GroupBottom = 0;
    // One per plane: row y of slot i (of four screen columns) at byte 4y + i.
    uint8_t ColumnBuffer[4][kScreenRows * 4] = {};
    // Ceiling or floor colour last written to a row of a group on a page;
    // 0: not written since the row last showed a wall.
    uint8_t RowCache[kRotatingPages][kGroups][kScreenRows] = {};
    uint16_t PageOffset[4] = {0x0000, 0x3E80, 0x7D00, 0xBB80};
    uint16_t DrawOffset = 0;  // offset of the page drawing goes to
    // `backdrop` column after column (column x, row y at 200x + y), made
    // when a window is first drawn from it: a window reads a column.
    std::vector<uint8_t> BackdropColumns;
    const uint8_t* BackdropColumnsOf = nullptr;

    // The maze flight's own, older copy of the player link.
    MazePlayerLink player;
};

// The compiled-in keyframe table as records.
const CameraKeyframe* Keyframes();

}  // namespace pel::fx::maze
