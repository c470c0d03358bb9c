// Rasterises the code page 437 character set of two TrueType pixel fonts
// (an 8x16 VGA font and an 8x8 CGA font) into C++ arrays: one byte per glyph
// row, bit 7 the leftmost dot.
//
// usage: pel_vgafont FONT8x16.ttf FONT8x8.ttf OUT.cpp
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Code page 437 to Unicode.  Code 00h is shown blank, as on the VGA.
const uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool Rasterise(FT_Library lib, const char* path, int height, std::vector<uint8_t>& out) {
    FT_Face face;
    if (FT_New_Face(lib, path, 0, &face)) {
        std::fprintf(stderr, "pel_vgafont: cannot open %s\n", path);
        return false;
    }
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(height))) {
        std::fprintf(stderr, "pel_vgafont: %s has no %d-pixel size\n", path, height);
        return false;
    }
    int ascender = int((face->size->metrics.ascender + 32) >> 6);
    out.assign(size_t(256 * height), 0);
    for (int c = 0; c < 256; ++c) {
        if (kCp437[c] == 0 || kCp437[c] == 0x20 || kCp437[c] == 0xA0) continue;
        FT_UInt gi = FT_Get_Char_Index(face, kCp437[c]);
        if (!gi) {
            std::fprintf(stderr, "pel_vgafont: %s lacks U+%04X (code %02Xh)\n", path, kCp437[c], c);
            return false;
        }
        if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO)) {
            std::fprintf(stderr, "pel_vgafont: cannot render code %02Xh of %s\n", c, path);
            return false;
        }
        const FT_Bitmap& bm = face->glyph->bitmap;
        int left = face->glyph->bitmap_left;
        int top = ascender - face->glyph->bitmap_top;
        for (int y = 0; y < int(bm.rows); ++y) {
            const uint8_t* row = bm.buffer + y * bm.pitch;
            for (int x = 0; x < int(bm.width); ++x) {
                if (!(row[x >> 3] & (0x80 >> (x & 7)))) continue;
                int px = left + x, py = top + y;
                if (px < 0 || px > 7 || py < 0 || py >= height) {
                    std::fprintf(stderr, "pel_vgafont: code %02Xh of %s leaves its 8x%d cell\n", c, path, height);
                    return false;
                }
                out[size_t(c * height + py)] |= uint8_t(0x80 >> px);
            }
        }
    }
    // The full block must fill the whole cell, or the placement is off.
    for (int y = 0; y < height; ++y)
        if (out[size_t(0xDB * height + y)] != 0xFF) {
            std::fprintf(stderr, "pel_vgafont: %s does not render as an 8x%d cell font\n", path, height);
            return false;
        }
    FT_Done_Face(face);
    return true;
}

void Emit(FILE* f, const char* name, const std::vector<uint8_t>& data, int height) {
    std::fprintf(f, "extern const uint8_t %s[%zu];\nconst uint8_t %s[%zu] = {\n", name, data.size(), name, data.size());
    for (int c = 0; c < 256; ++c) {
        std::fprintf(f, "   ");
        for (int y = 0; y < height; ++y) std::fprintf(f, " 0x%02X,", data[size_t(c * height + y)]);
        std::fprintf(f, "  // %02Xh\n", c);
    }
    std::fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pel_vgafont FONT8x16.ttf FONT8x8.ttf OUT.cpp\n");
        return 2;
    }
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return 1;
    std::vector<uint8_t> f16, f8;
    if (!Rasterise(lib, argv[1], 16, f16) || !Rasterise(lib, argv[2], 8, f8)) return 1;
    std::string tmp = std::string(argv[3]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "pel_vgafont: cannot write %s\n", tmp.c_str());
        return 1;
    }
    std::fprintf(f,
                 "// Generated by pel_vgafont from the fonts-pc TrueType fonts (c) VileR,\n"
                 "// CC BY-SA 4.0.  Do not edit.\n#include <cstdint>\nnamespace pel {\n");
    Emit(f, "kVgaFont8x16", f16, 16);
    Emit(f, "kVgaFont8x8", f8, 8);
    std::fprintf(f, "}  // namespace pel\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "pel_vgafont: cannot write %s\n", argv[3]);
        return 1;
    }
    FT_Done_FreeType(lib);
    return 0;
}
