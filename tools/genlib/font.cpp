/*
 * Opens a font file through FreeType at one fixed size and turns characters into 8-bit coverage
 * bitmaps. Measuring and drawing text both go through Render, one glyph per byte, so they agree on
 * the advances. If opening fails, face_ stays null and the rendering and metric methods return
 * empty glyphs or zeros.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "genlib.hpp"

namespace pel::gen {

namespace {
FT_Face Face(void* f) { return static_cast<FT_Face>(f); }
}  // namespace

Font::Font(const std::string& path, int pixelHeight, double pixelAspect)
    : path_(path), pixelHeight_(pixelHeight), pixelAspect_(pixelAspect) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return;
    // Stored before the face is opened, so the destructor releases the library even when a later
    // step returns early.
    lib_ = lib;
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) {
        std::fprintf(stderr, "font: cannot open %s\n", path.c_str());
        return;
    }
    // At 72 dots an inch a point is a pixel; the width is given apart, in
    // 1/64 pixel.
    const auto height = FT_F26Dot6(pixelHeight) * 64;
    // For example, 16 pixels at aspect 1.2 give height 1024 and width 1229.
    const auto width = FT_F26Dot6(std::lround(double(height) * pixelAspect));
    if (FT_Set_Char_Size(face, width, height, 72, 72)) {
        FT_Done_Face(face);
        std::fprintf(stderr, "font: %s has no %d-pixel size\n", path.c_str(), pixelHeight);
        return;
    }
    face_ = face;
}

Font::~Font() {
    // The face goes first, because closing the library also destroys the faces it still owns.
    if (face_) FT_Done_Face(Face(face_));
    if (lib_) FT_Done_FreeType(static_cast<FT_Library>(lib_));
}

Glyph Font::Render(char32_t ch) const {
    Glyph g;
    if (!face_) return g;
    FT_Face face = Face(face_);
    if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER)) return g;
    // This bitmap belongs to the face's glyph slot and is overwritten by the next load, so the
    // pixels are copied out.
    const FT_Bitmap& bm = face->glyph->bitmap;
    g.width = int(bm.width);
    g.height = int(bm.rows);
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.advance = int(face->glyph->advance.x >> 6);
    g.coverage.resize(size_t(g.width) * size_t(g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            // Rows are pitch bytes apart, which can differ from the width. In a 1-bit bitmap the
            // leftmost pixel is the high bit: x = 10 is bit 5 of byte 1.
            const uint8_t* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
            g.coverage[size_t(y * g.width + x)] =
                bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
        }
    return g;
}

Glyph Font::RenderWithin(char32_t ch, int maxWidth) const {
    Glyph g = Render(ch);
    // The rasterised width is not quite proportional to the scale: narrow
    // again until it fits.
    double aspect = pixelAspect_;
    for (int tries = 0; tries < 4 && g.width > maxWidth; ++tries) {
        // A glyph 12 wide with a limit of 9 takes the aspect from 1.2 to 0.9.
        aspect *= double(maxWidth) / double(g.width);
        // The size is fixed at construction, so each try opens the file again.
        const Font narrower(path_, pixelHeight_, aspect);
        g = narrower.Render(ch);
    }
    return g;
}

int Font::Ascender() const { return face_ ? int(Face(face_)->size->metrics.ascender >> 6) : 0; }
// FreeType's descender is negative below the baseline; the shift rounds down, so -200 gives -4 and
// returns 4.
int Font::Descender() const { return face_ ? int(-(Face(face_)->size->metrics.descender >> 6)) : 0; }

int Font::TextWidth(const std::string& text) const {
    int w = 0;
    // Unsigned bytes keep codes 128 to 255 from turning negative.
    for (unsigned char c : text) w += Render(c).advance;
    return w;
}

void Font::DrawText(std::vector<uint8_t>& canvas, int canvasW, int canvasH, int x, int y,
                    const std::string& text) const {
    for (unsigned char c : text) {
        const Glyph g = Render(c);
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = x + g.left + gx, py = y - g.top + gy;
                if (px < 0 || py < 0 || px >= canvasW || py >= canvasH) continue;
                uint8_t& d = canvas[size_t(py) * size_t(canvasW) + size_t(px)];
                // Keeping the larger value stops a glyph's empty pixels from erasing an
                // overlapping neighbour.
                d = std::max(d, g.coverage[size_t(gy * g.width + gx)]);
            }
        x += g.advance;
    }
}

std::string DejaVuFont(const std::string& file) { return "/usr/share/fonts/truetype/dejavu/" + file; }

}  // namespace pel::gen
