/*
 * Writes PNG previews through libpng. A palette strip is drawn as an indexed image, and an indexed
 * image is expanded to RGB, so all file handling and error reporting sit in WritePngRgb and its
 * result is passed back up.
 */
#include <png.h>

#include <cstdio>

#include "genlib.hpp"

namespace pel::gen {

bool WritePngRgb(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    if (w <= 0 || h <= 0 || rgb.size() < size_t(w) * size_t(h) * 3) {
        std::fprintf(stderr, "png: %s: bad image size %dx%d\n", path.c_str(), w, h);
        return false;
    }
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        std::fprintf(stderr, "png: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so a failure in the png calls below
    // also ends in this branch, which frees the structs and closes the file. The order of the
    // tests matters: png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        std::fprintf(stderr, "png: failed writing %s\n", path.c_str());
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[size_t(y) * size_t(w) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes the last buffered bytes, so a write error may show only here.
    return std::fclose(fp) == 0;
}

bool WritePngIndexed(const std::string& path, int w, int h, const uint8_t* pixels, const uint8_t* palette6,
                     int sx, int sy) {
    const int W = w * sx, H = h * sy;
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Dividing maps each dot back to its source pixel: with sx = 2, x = 6 and 7 both read
            // column 3.
            const uint8_t* c = palette6 + 3 * pixels[size_t(y / sy) * size_t(w) + size_t(x / sx)];
            uint8_t* d = &rgb[(size_t(y) * size_t(W) + size_t(x)) * 3];
            d[0] = Vga8(c[0]), d[1] = Vga8(c[1]), d[2] = Vga8(c[2]);
        }
    return WritePngRgb(path, W, H, rgb);
}

bool WritePngPalette(const std::string& path, const uint8_t* palette6, int colours) {
    // Rows round up: 20 colours need (20 + 15) / 16 = 2. Cells after the last colour keep index 0
    // and show the first colour.
    const int cell = 16, cols = 16, rows = (colours + cols - 1) / cols;
    std::vector<uint8_t> px(size_t(cols * cell) * size_t(rows * cell), 0);
    for (int i = 0; i < colours; ++i)
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
                px[size_t((i / cols) * cell + y) * size_t(cols * cell) + size_t((i % cols) * cell + x)] = uint8_t(i);
    return WritePngIndexed(path, cols * cell, rows * cell, px.data(), palette6);
}

}  // namespace pel::gen
