// The plasma part's generator: shared pieces of its three sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pel::plasmagen {

// "KEY rest of line" settings of a source file (comments and blank lines
// skipped); a key may repeat, each line kept in order.
struct Settings {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string get(const std::string& key) const;        // the last value; fails when missing
    std::vector<float> numbers(const std::string& key) const;
};
Settings ReadSettings(const std::string& path);
std::string ReadText(const std::string& path);

// The scroll font: the glyph columns (128 bytes each: 32 rows of plane 0,
// then of planes 1, 2, 3), where each glyph starts, its width in columns.
struct ScrollFontData {
    std::vector<uint8_t> block;
    std::vector<uint16_t> offsets;
    std::vector<uint8_t> widths;
    std::string glyphs;  // the printable characters in glyph order
};
constexpr int kGlyphs = 50;
constexpr int kCellColumns = 9;
constexpr int kCellWidth = 4 * kCellColumns;
constexpr int kCellHeight = 32;
constexpr int kBlendFirst = 28;  // colour of blend pair (0, 0)
ScrollFontData MakeScrollFont(const Settings& s);
// The glyph at pixel (x, y) of glyph g's cell: a colour 28-63.
uint8_t FontPixel(const ScrollFontData& f, int g, int x, int y);

// The 320 x 100 logo in colours 1-27 and tile colours 64-127; `palette6` is
// the base group's 64 target colours.
constexpr int kLogoWidth = 320;
constexpr int kLogoHeight = 100;
std::vector<uint8_t> MakeLogo(const Settings& s, const uint8_t* palette6);

}  // namespace pel::plasmagen
