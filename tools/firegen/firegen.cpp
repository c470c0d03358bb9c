// Makes the fire part's data: the fire gradient from its anchors, the
// credits' colour schemes, the credits script from its readable text, and
// the two fonts (16 x 16 shaded glyphs in the text layers, 4 x 4 burn heat
// per glyph) rasterised from one bold face.  Writes the tables as C++ source
// and PNG previews.
//
//   firegen ASSET_DIR OUT.cpp PREVIEW_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "genlib.hpp"

using namespace pel::gen;

namespace {

constexpr int kGlyphSlots = 60, kGlyphSize = 16, kBlankSlot = 59;
constexpr int kLineChars = 20;
constexpr int kSchemes = 5;

// The credits' character set in glyph order: slot i holds kCharacters[i];
// the blank is slot 59, slots 44-58 hold nothing.
const std::string kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.!:-()30?124568,;9";

std::string Uncomment(const std::string& line) {
    std::string s = line.substr(0, line.find('#'));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

// Anchors "index r g b", straight lines between them.
std::vector<uint8_t> Gradient(const std::string& path) {
    std::vector<std::array<int, 4>> anchors;
    for (const std::string& raw : ReadLines(path)) {
        std::istringstream s(Uncomment(raw));
        std::array<int, 4> a{};
        if (s >> a[0] >> a[1] >> a[2] >> a[3]) anchors.push_back(a);
    }
    if (anchors.empty() || anchors.front()[0] != 0 || anchors.back()[0] != 63) Fail(path + ": anchors must run from 0 to 63");
    std::vector<uint8_t> g(3 * 64);
    for (size_t i = 0; i + 1 < anchors.size(); ++i) {
        const auto& a = anchors[i];
        const auto& b = anchors[i + 1];
        if (b[0] <= a[0]) Fail(path + ": anchors out of order");
        for (int e = a[0]; e <= b[0]; ++e)
            for (int ch = 0; ch < 3; ++ch) {
                const double t = double(e - a[0]) / double(b[0] - a[0]);
                const double v = a[size_t(ch) + 1] + (b[size_t(ch) + 1] - a[size_t(ch) + 1]) * t;
                g[size_t(3 * e + ch)] = uint8_t(std::clamp(int(std::lround(v)), 0, 63));
            }
    }
    return g;
}

// "S: r g b  r g b  r g b" -> 192 colours, each 64-colour layer flat.
std::vector<uint8_t> Schemes(const std::string& path) {
    std::vector<uint8_t> out;
    int n = 0;
    for (const std::string& raw : ReadLines(path)) {
        std::string line = Uncomment(raw);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(line.substr(0, colon)) != n) Fail(path + ": schemes out of order");
        std::istringstream s(line.substr(colon + 1));
        for (int layer = 0; layer < 3; ++layer) {
            int c[3];
            if (!(s >> c[0] >> c[1] >> c[2])) Fail(path + ": scheme " + std::to_string(n) + " needs three colours");
            for (int i = 0; i < 64; ++i)
                for (int ch = 0; ch < 3; ++ch) out.push_back(uint8_t(c[ch]));
        }
        ++n;
    }
    if (n != kSchemes) Fail(path + ": needs five schemes");
    return out;
}

struct Page {
    int scheme = 0;
    std::vector<std::string> lines;  // one or two, padded to 20 characters
};

std::vector<Page> Credits(const std::string& path) {
    std::vector<Page> pages;
    int lineNo = 0;
    for (const std::string& raw : ReadLines(path)) {
        ++lineNo;
        const std::string where = path + ":" + std::to_string(lineNo);
        if (raw.empty() || raw[0] == '#') continue;
        if (raw.rfind("page ", 0) == 0) {
            Page p;
            p.scheme = std::stoi(raw.substr(5));
            if (p.scheme < 0 || p.scheme >= kSchemes) Fail(where + ": no such scheme");
            pages.push_back(p);
            continue;
        }
        if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' || pages.empty())
            Fail(where + ": expected a page or a quoted line");
        std::string text = raw.substr(1, raw.size() - 2);
        // A line keeps a blank at both screen edges; an odd-length one has
        // its spare blank on the right.
        if (int(text.size()) > kLineChars - 2) Fail(where + ": longer than 18 characters");
        for (char c : text)
            if (c != ' ' && kCharacters.find(c) == std::string::npos)
                Fail(where + ": '" + std::string(1, c) + "' is not in the credits' character set");
        const size_t left = (kLineChars - text.size()) / 2;
        std::string padded = std::string(left, ' ') + text;
        padded.resize(kLineChars, ' ');
        if (pages.back().lines.size() == 2) Fail(where + ": a page has at most two lines");
        pages.back().lines.push_back(padded);
    }
    for (const Page& p : pages)
        if (p.lines.empty()) Fail(path + ": a page without a line");
    if (pages.empty()) Fail(path + ": no pages");
    return pages;
}

// The script bytes: per page 00 S, line 1, [02 line 2], 01; then the stop
// mark, the final burn mark two bytes after it, and a second stop mark.
std::vector<uint8_t> Script(const std::vector<Page>& pages) {
    std::vector<uint8_t> s;
    for (const Page& p : pages) {
        s.push_back(0x00);
        s.push_back(uint8_t(p.scheme));
        for (size_t l = 0; l < p.lines.size(); ++l) {
            if (l == 1) s.push_back(0x02);
            s.insert(s.end(), p.lines[l].begin(), p.lines[l].end());
        }
        s.push_back(0x01);
    }
    for (uint8_t b : {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF}) s.push_back(b);
    return s;
}

struct Fonts {
    std::vector<uint8_t> credits = std::vector<uint8_t>(size_t(kGlyphSlots) * 256, 0);  // column by column
    std::vector<uint8_t> burn = std::vector<uint8_t>(size_t(kGlyphSlots) * 16, 0);      // row by row
};

// Each glyph's ink centred in its 16 x 16 cell, at most 15 pixels wide so
// that neighbours never touch (the widest letters are narrowed to fit); its
// coverage shaded into the text layers: the anti-aliased rim and the lower
// right edges dark (1), the body 2, the upper left edges bright (3).  The
// burn heat of a 4 x 4 block is its mean coverage in steps of 5 up to 80.
Fonts MakeFonts(const Font& font) {
    Fonts f;
    const Glyph cap = font.Render(U'H');
    const int baseline = (kGlyphSize - cap.top) / 2 + cap.top;
    for (size_t slot = 0; slot < kCharacters.size(); ++slot) {
        std::vector<uint8_t> cover(size_t(kGlyphSize * kGlyphSize), 0);
        const Glyph g = font.RenderWithin(char32_t(uint8_t(kCharacters[slot])), kGlyphSize - 1);
        if (g.width > kGlyphSize - 1) Fail(std::string("glyph '") + kCharacters[slot] + "' does not fit its cell");
        const int x0 = (kGlyphSize - g.width) / 2, y0 = baseline - g.top;
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = x0 + gx, py = y0 + gy;
                if (py < 0 || py >= kGlyphSize) continue;  // the tails of J and Q and the comma's end
                cover[size_t(py * kGlyphSize + px)] = g.coverage[size_t(gy * g.width + gx)];
            }
        auto at = [&](int cx, int cy) {
            return cx < 0 || cy < 0 || cx >= kGlyphSize || cy >= kGlyphSize ? 0 : int(cover[size_t(cy * kGlyphSize + cx)]);
        };
        for (int cx = 0; cx < kGlyphSize; ++cx)
            for (int cy = 0; cy < kGlyphSize; ++cy) {
                const int c = at(cx, cy);
                int layer = 0;
                if (c >= 170) {
                    if (at(cx - 1, cy - 1) < 128 || at(cx, cy - 1) < 128) layer = 3;
                    else if (at(cx + 1, cy + 1) < 128 || at(cx + 1, cy) < 128) layer = 1;
                    else layer = 2;
                } else if (c >= 70) {
                    layer = 1;
                }
                f.credits[slot * 256 + size_t(cx * kGlyphSize + cy)] = uint8_t(layer << 6);
            }
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                int sum = 0;
                for (int y = 0; y < 4; ++y)
                    for (int xx = 0; xx < 4; ++xx) sum += at(4 * bx + xx, 4 * by + y);
                const double mean = double(sum) / (16.0 * 255.0);
                f.burn[slot * 16 + size_t(4 * by + bx)] = uint8_t(5 * std::clamp(int(std::lround(mean * 16)), 0, 16));
            }
    }
    return f;
}

std::string ReadFontName(const std::string& path, int& size) {
    std::string name;
    for (const std::string& raw : ReadLines(path)) {
        const std::string line = Uncomment(raw);
        if (line.rfind("font = ", 0) == 0) name = line.substr(7);
        if (line.rfind("size = ", 0) == 0) size = std::stoi(line.substr(7));
    }
    if (name.empty()) Fail(path + ": no font");
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: firegen ASSET_DIR OUT.cpp PREVIEW_DIR");
    const std::string assets = argv[1], outCpp = argv[2], previews = argv[3];
    std::filesystem::create_directories(previews);

    const std::vector<uint8_t> gradient = Gradient(assets + "/gradient.txt");
    const std::vector<uint8_t> schemes = Schemes(assets + "/schemes.txt");
    const std::vector<Page> pages = Credits(assets + "/credits.txt");
    const std::vector<uint8_t> script = Script(pages);
    int size = 16;
    const std::string face = ReadFontName(assets + "/font.txt", size);
    Font font(DejaVuFont(face), size, kPixelAspect);
    if (!font.ok()) Fail("cannot load " + face);
    const Fonts fonts = MakeFonts(font);

    // Character to glyph slot; anything outside the set shows as a blank.
    std::vector<uint8_t> glyphIndex(256, kBlankSlot);
    for (size_t i = 0; i < kCharacters.size(); ++i) glyphIndex[uint8_t(kCharacters[i])] = uint8_t(i);

    SourceWriter src(outCpp, "pel::fx::fire", "the fire gradient, the credits script, its fonts and colour schemes");
    src.Bytes("FireGradient", gradient);
    src.Bytes("TextScheme", schemes);
    src.Bytes("CreditsScript", script);
    src.Raw("extern const uint16_t CreditsScriptLength;\nconst uint16_t CreditsScriptLength = " +
            std::to_string(script.size()) + ";\n\n");
    src.Bytes("CreditsFont", fonts.credits);
    src.Bytes("BurnFont", fonts.burn);
    src.Bytes("GlyphIndex", glyphIndex);
    if (!src.Finish()) return 1;

    // Previews: the gradient four times over (the initial palette), the two
    // fonts, and every page of the credits in its scheme.
    std::vector<uint8_t> initial;
    for (int g = 0; g < 4; ++g) initial.insert(initial.end(), gradient.begin(), gradient.end());
    bool ok = WritePngPalette(previews + "/fire_palette.png", initial.data());

    auto schemePalette = [&](int s) {
        std::vector<uint8_t> pal(initial);
        std::fill(pal.begin(), pal.begin() + 192, 0);
        std::copy(schemes.begin() + s * 576, schemes.begin() + (s + 1) * 576, pal.begin() + 192);
        return pal;
    };
    {
        const int cols = 12, rows = 5;
        std::vector<uint8_t> sheet(size_t(cols * 18 * rows * 18), 0), burnSheet(size_t(cols * 18 * rows * 18), 0);
        for (int slot = 0; slot < kGlyphSlots; ++slot) {
            const int ox = (slot % cols) * 18 + 1, oy = (slot / cols) * 18 + 1;
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 16; ++y) {
                    sheet[size_t((oy + y) * cols * 18 + ox + x)] = fonts.credits[size_t(slot * 256 + x * 16 + y)];
                    burnSheet[size_t((oy + y) * cols * 18 + ox + x)] =
                        uint8_t(std::min(63, fonts.burn[size_t(slot * 16 + (y / 4) * 4 + x / 4)] * 63 / 80));
                }
        }
        ok &= WritePngIndexed(previews + "/credits_font.png", cols * 18, rows * 18, sheet.data(), schemePalette(1).data(), 4, 4);
        ok &= WritePngIndexed(previews + "/burn_font.png", cols * 18, rows * 18, burnSheet.data(), initial.data(), 4, 4);
    }
    {
        const int pageH = 44;
        std::vector<uint8_t> img(size_t(320 * pageH) * pages.size(), 0);
        // Each page drawn with its scheme's layers in palette rows of its own.
        std::vector<uint8_t> sheetPal(768, 0);
        for (int s = 0; s < kSchemes; ++s)
            for (int layer = 1; layer <= 3; ++layer)
                for (int ch = 0; ch < 3; ++ch)
                    sheetPal[size_t(3 * (4 * s + layer) + ch)] = schemes[size_t(s * 576 + (layer - 1) * 192 + ch)];
        for (size_t p = 0; p < pages.size(); ++p)
            for (size_t l = 0; l < pages[p].lines.size(); ++l)
                for (int c = 0; c < kLineChars; ++c) {
                    const int slot = glyphIndex[uint8_t(pages[p].lines[l][size_t(c)])];
                    for (int x = 0; x < 16; ++x)
                        for (int y = 0; y < 16; ++y) {
                            const int layer = fonts.credits[size_t(slot * 256 + x * 16 + y)] >> 6;
                            if (!layer) continue;
                            img[(p * pageH + 4 + l * 20 + size_t(y)) * 320 + size_t(c * 16 + x)] =
                                uint8_t(4 * pages[p].scheme + layer);
                        }
                }
        ok &= WritePngIndexed(previews + "/credits_pages.png", 320, int(pageH * pages.size()), img.data(), sheetPal.data(), 2, 2);
    }
    return ok ? 0 : 1;
}
