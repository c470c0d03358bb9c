// plasmagen ASSETS OUTDIR PREVIEWDIR: the plasma part's data from
// assets/plasma/ (palette.txt, logo.txt, font.txt, scroll.txt) as
// plasma_data.cpp/.hpp in OUTDIR, with PNG previews in PREVIEWDIR.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "genlib.hpp"
#include "plasmagen.hpp"

namespace pel::plasmagen {

// Reads in binary mode, so carriage returns reach ScrollGlyphs unchanged and are handled there.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) gen::Fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits each line at its first blank: "base 4 40 20 0" gives key "base" and value "4 40 20 0",
// and a line without a blank gets an empty value. Repeated keys are all kept in file order,
// because Ramp reads every line of its group in turn.
Settings ReadSettings(const std::string& path) {
    Settings s;
    for (const std::string& line : gen::ReadLines(path)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        s.lines.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return s;
}

std::string Settings::get(const std::string& key) const {
    // Searches from the end, so the last of several lines with the same key wins.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->first == key) return it->second;
    gen::Fail("setting '" + key + "' missing");
}

// Stops at the first token that does not parse as a number, so the result can be shorter than the
// line or empty. The count is left for the caller to check, as TileColours does.
std::vector<float> Settings::numbers(const std::string& key) const {
    std::istringstream in(get(key));
    std::vector<float> v;
    float f;
    while (in >> f) v.push_back(f);
    return v;
}

namespace {

// Colours 64-127 lie between the two ranges and belong to the tile, whose colours are kept in a
// table of their own.
constexpr int kBaseFirst = 0, kBaseCount = 64;
constexpr int kPlasmaFirst = 128, kPlasmaCount = 128;

// Colours set by "GROUP INDEX R G B" lines, interpolated between them.
void Ramp(const Settings& s, const std::string& group, std::vector<uint8_t>& pal) {
    // -1 marks that no line of this group has been met yet.
    int lastIndex = -1;
    float last[3] = {};
    for (const auto& [key, value] : s.lines) {
        if (key != group) continue;
        std::istringstream in(value);
        int index;
        float c[3];
        // The index check keeps the writes below inside the 768 bytes of the palette.
        if (!(in >> index >> c[0] >> c[1] >> c[2]) || index < 0 || index > 255) gen::Fail("palette.txt: bad " + key + " line");
        // The first line of a group sets only its own entry; later ones fill from just after the
        // previous index. With "0 0 0 0" followed by "4 40 20 0", entries 1-4 get t = 0.25, 0.5,
        // 0.75 and 1, so entry 2 becomes 20 10 0. Indices have to rise within a group: a line at
        // or below the previous index writes nothing, yet still becomes the next starting point.
        for (int i = lastIndex < 0 ? index : lastIndex + 1; i <= index; ++i) {
            // t is exactly 1 at the line's own index, so the first line takes its colour unblended
            // and never divides by the distance from -1.
            const float t = i == index ? 1.0f : float(i - lastIndex) / float(index - lastIndex);
            for (int k = 0; k < 3; ++k)
                pal[size_t(3 * i + k)] = uint8_t(std::clamp(std::lround(last[k] + (c[k] - last[k]) * t), 0L, 63L));
        }
        lastIndex = index;
        std::copy(c, c + 3, last);
    }
}

// The tile: a cross along tile row 3 and column 3, dimming with the distance.
std::vector<uint8_t> TileColours(const Settings& s) {
    const std::vector<float> level = s.numbers("tile"), tint = s.numbers("tint");
    // Distances from row or column 3 run from 0 to 4 (at row or column 7), hence five levels.
    if (level.size() != 5 || tint.size() != 3) gen::Fail("palette.txt: tile needs 5 levels and tint 3 factors");
    std::vector<uint8_t> t(192);
    for (int r = 0; r < 8; ++r)
        for (int q = 0; q < 8; ++q) {
            // Taking the brighter of the two distances makes the arms of the cross: row 3, column
            // 7 gets at least level[0], while row 7, column 7 gets only level[4].
            const float v = std::max(level[size_t(std::abs(r - 3))], level[size_t(std::abs(q - 3))]);
            // Stored in planes, 64 reds, then 64 greens, then 64 blues, unlike the interleaved
            // palette; SeenPalette has to convert.
            for (int k = 0; k < 3; ++k) t[size_t(64 * k + 8 * r + q)] = uint8_t(std::lround(v * tint[size_t(k)]));
        }
    return t;
}

// Values run from 64 at entry 0 through 32 at entry 64 to 0 at entry 128 and back. Entry 256
// repeats entry 0, so that PlasmaPixel may look one past a byte index without wrapping.
std::vector<uint8_t> CosineBytes() {
    std::vector<uint8_t> t(257);
    for (int i = 0; i <= 256; ++i) t[size_t(i)] = uint8_t(std::lround(32.0 * (1.0 + std::cos(2 * std::numbers::pi * i / 256))));
    return t;
}

// The text as glyph numbers: letters in upper case, line ends and runs of
// blanks as one blank each, characters the font lacks dropped.
std::vector<uint8_t> ScrollGlyphs(const std::string& text, const std::string& glyphs) {
    std::vector<uint8_t> out;
    // The unsigned type keeps bytes above 127 from reaching toupper as negative values, which it
    // does not accept.
    for (unsigned char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        c = uint8_t(std::toupper(c));
        if (c == ' ') {
            // The last glyph number is the blank, which MakeScrollFont leaves without ink. Each
            // blank character pushes its own glyph, so a CR LF pair gives two.
            out.push_back(kGlyphs - 1);
            continue;
        }
        // The position in the glyphs string is the glyph number, because MakeScrollFont renders
        // the characters in that same order.
        const size_t g = glyphs.find(char(c));
        if (g != std::string::npos) out.push_back(uint8_t(g));
    }
    while (!out.empty() && out.back() == kGlyphs - 1) out.pop_back();
    // The end mark cannot be mistaken for a glyph, whose numbers stay below kGlyphs. A text with
    // nothing to show becomes this byte alone.
    out.push_back(0xFF);
    return out;
}

// ---- previews ----

// A palette with the text colours 28-63 as the eye mixes the two frames.
std::vector<uint8_t> SeenPalette(const std::vector<uint8_t>& pal, const std::vector<uint8_t>& tile) {
    std::vector<uint8_t> seen = pal;
    // The six base colours are read from pal, not from seen: the blend range 28-63 overlaps
    // entries 58-63, so reading the copy would mix colours already overwritten. As an example,
    // colour 28 + 6 * 2 + 1 = 41 becomes the rounded mean of colours 60 and 59.
    const uint8_t* base = pal.data() + 3 * 58;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 3; ++k)
                seen[size_t(3 * (kBlendFirst + 6 * i + j) + k)] = uint8_t((base[3 * i + k] + base[3 * j + k] + 1) / 2);
    // Turns the tile's planes into interleaved entries 64-127.
    for (int c = 0; c < 64; ++c)
        for (int k = 0; k < 3; ++k) seen[size_t(3 * (64 + c) + k)] = tile[size_t(64 * k + c)];
    return seen;
}

void Preview(bool ok) {
    if (!ok) gen::Fail("cannot write a preview");
}

// One plasma pixel row pair as the part computes it (colour 128-255).
uint8_t PlasmaPixel(const std::vector<uint8_t>& T, int x, int j, const uint8_t w[4], uint8_t phase) {
    // Four neighbouring pixels share one value: x = 13 gives pair 1, high 1, the same as x = 12 to
    // 15.
    const int pair = x / 8, high = (x / 4) % 2;
    // The byte casts here and below wrap the wave positions at 256, which matches the period of
    // the cosine table.
    const uint8_t e = uint8_t(w[1] + T[uint8_t(w[3] + 4 * j)] + 2 * pair);
    const uint8_t f = uint8_t(w[0] + 5 * pair + 2 * high), g = uint8_t(w[2] + 2 * j);
    // e + high is deliberately not wrapped: with e = 255 and high = 1 it reads entry 256, the
    // table's extra one.
    const unsigned sum = T[size_t(e + high)] + T[uint8_t(T[f] + g)] + phase;
    // The low seven bits choose among the 128 plasma colours and the top bit moves them to
    // 128-255. A sum of 300 leaves 44 and gives colour 172.
    return uint8_t(0x80 | (sum & 0x7F));
}

void WritePreviews(const std::string& dir, const std::vector<uint8_t>& pal, const std::vector<uint8_t>& tile,
                   const std::vector<uint8_t>& cosine, const std::vector<uint8_t>& logo,
                   const ScrollFontData& font, const std::vector<uint8_t>& text) {
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> seen = SeenPalette(pal, tile);

    // CosineBytes as a curve.
    std::vector<uint8_t> plot(size_t(257) * 66, 0);
    // The curve is drawn with high values at the top: 64 lands on row 1 and 0 on row 65, the last
    // of the 66.
    for (int i = 0; i <= 256; ++i) plot[size_t((65 - cosine[size_t(i)]) * 257 + i)] = 1;
    std::vector<uint8_t> bw(768, 0);
    bw[3] = bw[4] = bw[5] = 63;
    Preview(gen::WritePngIndexed(dir + "/cosine_bytes.png", 257, 66, plot.data(), bw.data(), 2, 2));

    // TileColours: the tile itself, large.
    std::vector<uint8_t> tilePix(64);
    for (int i = 0; i < 64; ++i) tilePix[size_t(i)] = uint8_t(64 + i);
    Preview(gen::WritePngIndexed(dir + "/tile_colours.png", 8, 8, tilePix.data(), seen.data(), 24, 24));

    Preview(gen::WritePngIndexed(dir + "/logo.png", kLogoWidth, kLogoHeight, logo.data(), seen.data(), 2, 2));

    // The pattern area: the tile repeated over 840 x 128 pixels with the logo.
    std::vector<uint8_t> area(size_t(840) * 128);
    for (int r = 0; r < 128; ++r)
        for (int u = 0; u < 840; ++u) {
            // The shift by 4 puts a tile corner at u = 260, where the logo starts (264 is a
            // multiple of 8), as row 24 does vertically. The pattern colours MakeLogo writes round
            // the letters therefore join the surrounding tiles without a seam.
            uint8_t c = uint8_t(64 + 8 * (r % 8) + (u + 4) % 8);
            // A logo byte of 0 leaves the pattern showing.
            if (u >= 260 && u < 580 && r >= 24 && r < 124 && logo[size_t((r - 24) * kLogoWidth + u - 260)])
                c = logo[size_t((r - 24) * kLogoWidth + u - 260)];
            area[size_t(r * 840 + u)] = c;
        }
    Preview(gen::WritePngIndexed(dir + "/pattern_area.png", 840, 128, area.data(), seen.data(), 2, 2));

    // Target palettes, and the blend tables: A, B and what the eye sees.
    Preview(gen::WritePngPalette(dir + "/palette.png", seen.data(), 256));
    std::vector<uint8_t> blend(3 * 108);
    // Three groups of 36 entries: the colour of one frame, that of the other, and their mix. For i
    // = 13 these are colour 60, colour 59 and seen colour 41.
    for (int i = 0; i < 36; ++i)
        for (int k = 0; k < 3; ++k) {
            blend[size_t(3 * i + k)] = pal[size_t(3 * (58 + i / 6) + k)];
            blend[size_t(3 * (36 + i) + k)] = pal[size_t(3 * (58 + i % 6) + k)];
            blend[size_t(3 * (72 + i) + k)] = seen[size_t(3 * (kBlendFirst + i) + k)];
        }
    Preview(gen::WritePngPalette(dir + "/blend_tables.png", blend.data(), 108));

    // The font sheet, ten glyphs a row.
    std::vector<uint8_t> sheet(size_t(10 * kCellWidth) * 5 * kCellHeight, 0);
    // Glyph 23, for example, goes to row 2, column 3 of the sheet.
    for (int g = 0; g < kGlyphs; ++g)
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < kCellWidth; ++x)
                sheet[size_t((g / 10 * kCellHeight + y) * 10 * kCellWidth + g % 10 * kCellWidth + x)] = FontPixel(font, g, x, y);
    Preview(gen::WritePngIndexed(dir + "/font.png", 10 * kCellWidth, 5 * kCellHeight, sheet.data(), seen.data(), 2, 2));

    // The scroll text as the band would show it, one screen width a line.
    std::vector<std::vector<uint8_t>> lines(1, std::vector<uint8_t>(size_t(320) * kCellHeight, kBlendFirst));
    int x = 0;
    for (uint8_t g : text) {
        // Has to come before the width lookup, since the end mark lies far outside the widths
        // table.
        if (g == 0xFF) break;
        // Widths are counted in columns of four pixels.
        const int w = 4 * font.widths[g];
        // A glyph that would cross the right edge starts a new line, so none is split; one ending
        // exactly at 320 still fits.
        if (x + w > 320) lines.emplace_back(size_t(320) * kCellHeight, kBlendFirst), x = 0;
        for (int y = 0; y < kCellHeight; ++y)
            for (int i = 0; i < w; ++i) lines.back()[size_t(y * 320 + x + i)] = FontPixel(font, g, i, y);
        x += w;
    }
    std::vector<uint8_t> strip;
    for (const auto& l : lines) strip.insert(strip.end(), l.begin(), l.end());
    Preview(gen::WritePngIndexed(dir + "/scroll_text.png", 320, int(lines.size()) * kCellHeight, strip.data(), seen.data(), 2, 2));

    // The whole screen once every colour is faded in: the window at its start
    // position above, stripes, text and plasma below.
    std::vector<uint8_t> screen(size_t(320) * 200, 0);
    static const uint8_t stripes[4] = {0x0C, 0x12, 0x1B, 0x16};
    const uint8_t waves[4] = {0x40, 0x13, 0xA7, 0x6C};
    for (int y = 0; y < 200; ++y)
        for (int sx = 0; sx < 320; ++sx) {
            uint8_t& c = screen[size_t(y * 320 + sx)];
            if (y < 80) {
                // The window shows area rows 40-119, which are rows 16-95 of the logo, over the
                // logo's full width.
                c = area[size_t((40 + y) * 840 + 260 + sx)];
            } else if (const int r = y - 80; r < 4 || (r >= 36 && r < 40)) {
                c = stripes[r % 4];
            } else if (r < 36) {
                // The first line exists even when the text is empty; it is then plain background.
                c = lines[0][size_t((r - 4) * 320 + sx)];
            } else {
                // Two screen rows share one plasma row, so rows 120-199 use j from 0 to 39.
                c = PlasmaPixel(cosine, sx, (r - 40) / 2, waves, 0x17);
            }
        }
    Preview(gen::WritePngIndexed(dir + "/screen.png", 320, 200, screen.data(), seen.data(), 2, 2));
}

int Main(int argc, char** argv) {
    if (argc != 4) gen::Fail("usage: plasmagen ASSETS OUTDIR PREVIEWDIR");
    const std::string assets = argv[1], out = argv[2], previews = argv[3];

    const Settings paletteSrc = ReadSettings(assets + "/palette.txt");
    std::vector<uint8_t> pal(768, 0);
    // Both ramps write into the same palette, so the slices below are cut only after the two have
    // run.
    Ramp(paletteSrc, "base", pal);
    Ramp(paletteSrc, "plasma", pal);
    const std::vector<uint8_t> tile = TileColours(paletteSrc);
    const std::vector<uint8_t> base(pal.begin() + 3 * kBaseFirst, pal.begin() + 3 * (kBaseFirst + kBaseCount));
    const std::vector<uint8_t> plasma(pal.begin() + 3 * kPlasmaFirst, pal.begin() + 3 * (kPlasmaFirst + kPlasmaCount));
    const std::vector<uint8_t> cosine = CosineBytes();
    const std::vector<uint8_t> logo = MakeLogo(ReadSettings(assets + "/logo.txt"), base.data());
    const ScrollFontData font = MakeScrollFont(ReadSettings(assets + "/font.txt"));
    // Needs the glyph order from MakeScrollFont, so the font has to be made first.
    const std::vector<uint8_t> text = ScrollGlyphs(ReadText(assets + "/scroll.txt"), font.glyphs);

    gen::SourceWriter src(out + "/plasma_data.cpp", "pel::plasma::data", "the plasma part's tables (tools/plasmagen)");
    src.Bytes("CosineBytes", cosine);
    src.Bytes("TileColours", tile);
    src.Bytes("PlasmaLogoPicture", logo);
    src.Bytes("BaseTarget", base);
    src.Bytes("PlasmaTarget", plasma);
    src.Bytes("ScrollText", text);
    src.Bytes("ScrollFont", font.block);
    src.Words("GlyphOffsets", font.offsets);
    src.Bytes("GlyphWidths", font.widths);
    // A failure here ends the run before the header and the previews are written.
    if (!src.Finish()) return 1;

    // Offsets are 16-bit words and count two bytes each; the other tables are bytes.
    const size_t bytes = cosine.size() + tile.size() + logo.size() + base.size() + plasma.size() + text.size() +
                         font.block.size() + 2 * font.offsets.size() + font.widths.size();
    std::ostringstream h;
    h << "// Generated at build time: the plasma part's tables (tools/plasmagen)\n#pragma once\n#include <cstdint>\n\n"
      << "namespace pel::plasma::data {\n\n"
      << "extern const uint8_t CosineBytes[" << cosine.size() << "];       // 32 x (1 + cos(2 pi i / 256))\n"
      << "extern const uint8_t TileColours[" << tile.size() << "];       // 64 red, 64 green, 64 blue\n"
      << "extern const uint8_t PlasmaLogoPicture[" << logo.size() << "]; // 320 x 100, 0 = not drawn\n"
      << "extern const uint8_t BaseTarget[" << base.size() << "];        // colours 0-63\n"
      << "extern const uint8_t PlasmaTarget[" << plasma.size() << "];      // colours 128-255\n"
      << "extern const uint8_t ScrollText[" << text.size() << "];        // glyph numbers, FFh at the end\n"
      << "extern const uint8_t ScrollFont[" << font.block.size() << "];      // glyph columns of 128 bytes\n"
      << "extern const uint16_t GlyphOffsets[" << font.offsets.size() << "];\n"
      << "extern const uint8_t GlyphWidths[" << font.widths.size() << "];\n\n"
      << "constexpr uint32_t kDataBytes = " << bytes << ";\n\n}  // namespace pel::plasma::data\n";
    {
        const std::string path = out + "/plasma_data.hpp";
        std::ifstream old(path, std::ios::binary);
        std::ostringstream was;
        if (old) was << old.rdbuf();
        // The header is written only when its text changed, so an unchanged one keeps its
        // modification time and does not make build tools recompile what includes it. If no old
        // header can be opened, the empty string differs and the file is created.
        if (was.str() != h.str()) {
            std::ofstream o(path, std::ios::binary | std::ios::trunc);
            o << h.str();
            if (!o) gen::Fail("cannot write " + path);
        }
    }
    WritePreviews(previews, pal, tile, cosine, logo, font, text);
    return 0;
}

}  // namespace
}  // namespace pel::plasmagen

int main(int argc, char** argv) { return pel::plasmagen::Main(argc, argv); }
