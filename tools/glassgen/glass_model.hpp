// The glass ball's model: a sphere 48 pixels across, its own colours, the
// refraction and hiding of each of its 48 depth levels, the restore outline,
// and the flight path from key positions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pel::glassgen {

constexpr int kSize = 48, kHalf = 24, kLevels = 48;
constexpr int kFirstGlassColour = 16, kCausticFirst = 96, kHighlightFirst = 112, kLastGlassColour = 127;

// "key n1 n2 ..." lines of a parameter file; several lines of a key append.
using Params = std::map<std::string, std::vector<std::vector<double>>>;
Params ReadParams(const std::string& path);
const std::vector<double>& One(const Params& p, const std::string& key, size_t count);

struct ColumnEntry {
    int m;      // column 0-23 of the left half
    int first;  // first row r0; the column covers rows r0 to 23
};

// A lens record's meaning for one depth level.
struct Lens {
    bool hide = false;
    bool plain = true;  // own colours; else the picture through the glass
    int h = 0, v = 0;   // outward shift when not plain: columns, rows
};

struct GlassModel {
    std::array<int, kHalf> rows{};           // rows in column m of the top-left quarter
    std::vector<ColumnEntry> entries;        // the 24 column entries in plane order
    std::array<uint8_t, kSize * kSize> own{};  // own colour of every pixel (0 outside)
    std::vector<uint8_t> palette;            // 768 bytes, colours 16-127 the glass
    // lens[level][record], records in entry order, rows downward
    std::vector<std::vector<Lens>> lens;
};

GlassModel BuildModel(const Params& p);

// The shape table, the lens streams (with their offsets) and the restore
// outline in the layouts the renderer reads.
std::vector<uint8_t> ShapeTable(const GlassModel& g);
std::vector<uint8_t> LensStreams(const GlassModel& g, std::vector<uint16_t>& offsets);
std::vector<uint16_t> RestoreOutline(const GlassModel& g);

// The flight: per step (dx, dy, dz) with dz subtracted from the level, along
// a smooth curve through the keys, within the screen's limits and, step by
// step, the bounds that `bounds` gives for the step and the level reached.
struct Box {
    int lo[3] = {0, 0, 0}, hi[3] = {1000, 1000, 1000};  // column, row, level
};
using StepBounds = std::function<Box(int step, int level)>;
struct PathKey {
    double step;
    double v[3];  // column, row, level of the ball's top-left corner
};
struct PathPoint {
    int x, y, level;
};
std::vector<std::array<int8_t, 3>> BuildPath(const std::vector<PathKey>& keys, int steps, const StepBounds& bounds,
                                             std::vector<PathPoint>& positions);

// The share of the disc drawn at a level and place over a picture (one byte
// a pixel), by the renderer's hiding rule.
double VisibleShare(const GlassModel& g, const std::vector<uint8_t>& linear, int level, int x, int y);

// A pass behind an object of the dissolved picture at a deep level: along
// `row` from column `from`, where the ball is wholly in view, to column `to`.
struct Pass {
    int from, to, row;
};
Pass FindPass(const GlassModel& g, const std::vector<uint8_t>& dissolved, int level);

}  // namespace pel::glassgen
