// Shared help for the build-time data generators: PNG previews, C++ source
// output of tables, glyph rasterising with FreeType, and palette matching
// with error diffusion.  Everything here is deterministic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pel::gen {

// ---- PNG previews ----

// 8-bit RGB rows, w * h * 3 bytes.  False (with a message) on failure.
bool WritePngRgb(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb);

// An indexed image through a VGA palette of 6-bit components (768 bytes),
// each pixel drawn as sx x sy dots (2 x 2 shows 320 x 200 at 640 x 400).
bool WritePngIndexed(const std::string& path, int w, int h, const uint8_t* pixels,
                     const uint8_t* palette6, int sx = 1, int sy = 1);

// A palette as a strip of swatches, 16 a row.
bool WritePngPalette(const std::string& path, const uint8_t* palette6, int colours = 256);

// The shape of a pixel of the 320 x 200 modes on a 4:3 screen: 1.2 times as
// tall as it is wide.  Pictures and glyphs are drawn for it.
constexpr double kPixelAspect = 1.2;

// 6-bit VGA component to 8-bit.
constexpr uint8_t Vga8(uint8_t c6) { return uint8_t((c6 & 63) * 255 / 63); }

// ---- C++ source output ----

// Writes a source file of constant tables in one namespace.  The file is
// written only when its text changed, so an unchanged generator run does not
// rebuild the program.
class SourceWriter {
public:
    SourceWriter(std::string path, const std::string& ns, const std::string& comment);
    void Bytes(const std::string& name, const std::vector<uint8_t>& data);
    void Words(const std::string& name, const std::vector<uint16_t>& data);
    void SignedWords(const std::string& name, const std::vector<int16_t>& data);
    void Dwords(const std::string& name, const std::vector<uint32_t>& data);
    void Raw(const std::string& text);  // anything else, as it stands
    bool Finish();                      // false (with a message) on failure

private:
    template <class T>
    void Table(const char* type, const std::string& name, const std::vector<T>& data, int perLine);
    std::string path_;
    std::string ns_;
    std::string text_;
};

// ---- glyphs ----

struct Glyph {
    int width = 0, height = 0;   // of the coverage bitmap
    int left = 0, top = 0;       // bitmap origin relative to the pen (top: above the baseline)
    int advance = 0;             // pen advance in pixels
    std::vector<uint8_t> coverage;  // 0-255, row-major
};

class Font {
public:
    // A TrueType/OpenType face at a pixel height (the em size), for pixels
    // `pixelAspect` times as tall as wide: the glyphs come out that many
    // times wider in pixels than the face draws them on square pixels.
    Font(const std::string& path, int pixelHeight, double pixelAspect = 1.0);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    bool ok() const { return face_ != nullptr; }
    Glyph Render(char32_t ch) const;
    // The glyph narrowed, where its ink would be wider than `maxWidth`
    // pixels, to that width (for letters that must fit a fixed cell).
    Glyph RenderWithin(char32_t ch, int maxWidth) const;
    int Ascender() const;   // pixels above the baseline
    int Descender() const;  // pixels below (positive)
    // Width of a text's pen advances (Latin-1 / ASCII text).
    int TextWidth(const std::string& text) const;
    // Draws text into an 8-bit coverage canvas (max of coverages) with its
    // baseline at y and its pen starting at x.
    void DrawText(std::vector<uint8_t>& canvas, int canvasW, int canvasH, int x, int y,
                  const std::string& text) const;

private:
    void* lib_ = nullptr;
    void* face_ = nullptr;
    std::string path_;
    int pixelHeight_ = 0;
    double pixelAspect_ = 1.0;
};

// Where the Debian font packages the bootstrap installs put their files.
std::string DejaVuFont(const std::string& file);  // e.g. "DejaVuSans-Bold.ttf"

// ---- colour ----

struct Rgb {
    float r = 0, g = 0, b = 0;  // 0-1
};

// Index of the nearest of `count` palette entries (6-bit components) starting
// at `first`, by weighted squared distance in linear-ish RGB.
int NearestColour(const uint8_t* palette6, int first, int count, Rgb c);

// Floyd-Steinberg error diffusion of an RGB image (w * h) onto palette
// entries first..first+count-1.  `strength` scales the diffused error (0: no
// dithering, 1: full).
std::vector<uint8_t> DitherToPalette(const std::vector<Rgb>& image, int w, int h, const uint8_t* palette6,
                                     int first, int count, float strength = 1.0f);

// Builds `count` colours for an image by median cut (6-bit components,
// 3 bytes each), deterministic.
std::vector<uint8_t> MedianCutPalette(const std::vector<Rgb>& image, int count);

// ---- parameter sources ----

// A readable source of numbers: one item a line, a name and its numbers;
// '#' starts a comment.  A missing item or a wrong count fails the generator.
class ParamSource {
public:
    explicit ParamSource(const std::string& path);
    // The numbers of the one line of that name.
    std::vector<double> One(const std::string& name, size_t count) const;
    // Every line of that name, in order.
    std::vector<std::vector<double>> All(const std::string& name, size_t count) const;

private:
    std::multimap<std::string, std::vector<double>> items_;
};

// The lines of a text source, each without its line end (LF or CR LF);
// fails the generator when the file cannot be read.
std::vector<std::string> ReadLines(const std::string& path);

// Fails the generator with a message (exit code 1).
[[noreturn]] void Fail(const std::string& message);

}  // namespace pel::gen
