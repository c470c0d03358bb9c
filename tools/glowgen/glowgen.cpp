// Makes the opening picture's data: the scene rendered and quantised twice
// (an 8-level grey image in the top three bits of each pixel, a 31-colour
// image in the low five), the two text bands, both palettes and the fire
// ramps.  Writes the tables as C++ source and PNG previews.
//
//   glowgen ASSET_DIR OUT.cpp PREVIEW_DIR
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genlib.hpp"
#include "scene.hpp"

using namespace pel::gen;

namespace {

constexpr int kW = 320, kH = 200;
constexpr int kFirstRow = 8, kShownRows = 184;  // rows 8-191 carry the picture
constexpr int kBandRow = 85, kBandRows = 30;
constexpr int kGroups = 8, kRampEntries = 128;

uint8_t GreyLevel(int group) { return uint8_t(9 * group); }

float Luma(const Rgb& c) { return 0.30f * c.r + 0.59f * c.g + 0.11f * c.b; }

// The picture's luminance with levels: the darkest and brightest percent of
// the picture to black and white, with a gentle lift of the shadows, so the
// eight greys carry the whole scene.
std::vector<float> Levels(const std::vector<Rgb>& img) {
    std::vector<float> lum(img.size());
    for (size_t i = 0; i < img.size(); ++i) lum[i] = Luma(img[i]);
    std::vector<float> sorted = lum;
    std::sort(sorted.begin(), sorted.end());
    const float lo = sorted[sorted.size() / 100], hi = sorted[sorted.size() - 1 - sorted.size() / 100];
    for (float& v : lum) v = std::pow(std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f), 0.8f);
    return lum;
}

// The colour image under the same levels as the grey one, each pixel's
// colour scaled to its levelled luminance, so that the switch from the grey
// picture to the colour one keeps the screen's brightness.
std::vector<Rgb> Levelled(const std::vector<Rgb>& img) {
    const std::vector<float> lum = Levels(img);
    std::vector<Rgb> out(img.size());
    for (size_t i = 0; i < img.size(); ++i) {
        const Rgb c{std::max(img[i].r, 0.0f), std::max(img[i].g, 0.0f), std::max(img[i].b, 0.0f)};
        const float l = Luma(c);
        if (l < 1e-4f) {
            out[i] = {lum[i], lum[i], lum[i]};
            continue;
        }
        // Scaled to the new luminance; what a component would lose above
        // white goes to the others, so the highlights keep their brightness.
        const float k = lum[i] / l;
        Rgb v{c.r * k, c.g * k, c.b * k};
        const float over = std::max({v.r, v.g, v.b});
        if (over > 1.0f) {
            const float t = std::clamp((lum[i] - Luma(Rgb{v.r / over, v.g / over, v.b / over})) /
                                           std::max(1e-4f, 1.0f - Luma(Rgb{v.r / over, v.g / over, v.b / over})),
                                       0.0f, 1.0f);
            v = {v.r / over + (1 - v.r / over) * t, v.g / over + (1 - v.g / over) * t, v.b / over + (1 - v.b / over) * t};
        }
        out[i] = v;
    }
    return out;
}

// Luminance dithered onto the eight grey groups (levels k / 7).
std::vector<uint8_t> GreyGroups(const std::vector<Rgb>& img, int w, int h) {
    std::vector<float> lum = Levels(img);
    std::vector<uint8_t> out(img.size());
    for (int y = 0; y < h; ++y) {
        const bool rtl = y & 1;  // serpentine, so the error does not streak
        for (int i = 0; i < w; ++i) {
            const int x = rtl ? w - 1 - i : i;
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            const float v = std::clamp(lum[at], 0.0f, 1.0f);
            const int k = std::clamp(int(std::lround(v * 7)), 0, 7);
            out[at] = uint8_t(k);
            const float err = (v - float(k) / 7.0f) * 0.85f;
            const int dx = rtl ? -1 : 1;
            auto add = [&](int xx, int yy, float wgt) {
                if (xx < 0 || xx >= w || yy >= h) return;
                lum[size_t(yy) * size_t(w) + size_t(xx)] += err * wgt;
            };
            add(x + dx, y, 7 / 16.0f);
            add(x - dx, y + 1, 3 / 16.0f);
            add(x, y + 1, 5 / 16.0f);
            add(x + dx, y + 1, 1 / 16.0f);
        }
    }
    return out;
}

// One fire ramp: from just above the group's grey up through reds and
// oranges to yellow, then back down to exactly the grey at the last entry.
std::vector<uint8_t> Ramp(int group) {
    const float grey = float(GreyLevel(group)) / 63.0f;
    std::vector<uint8_t> row(3 * kRampEntries);
    for (int e = 0; e < kRampEntries; ++e) {
        const float u = float(e) / float(kRampEntries - 1);
        // Heat: a smooth rise to full in the first quarter, a long cooling;
        // the colour leaves the grey gently, so a text row glows up out of
        // the picture instead of switching on.
        const float rise = std::min(u / 0.25f, 1.0f);
        const float heat = u < 0.25f ? rise * rise * (3 - 2 * rise) : std::pow((1 - u) / 0.75f, 1.3f);
        const float r = std::min(1.0f, 0.35f + 1.3f * heat);
        const float g = std::clamp((heat - 0.3f) * 1.45f, 0.0f, 1.0f);
        const float b = std::clamp((heat - 0.8f) * 2.0f, 0.0f, 1.0f) * 0.7f;
        const float mix = std::min(1.0f, heat * 1.5f);
        const float c[3] = {grey + (r - grey) * mix, grey + (g - grey) * mix, grey + (b - grey) * mix};
        for (int ch = 0; ch < 3; ++ch) row[size_t(3 * e + ch)] = uint8_t(std::lround(std::clamp(c[ch], 0.0f, 1.0f) * 63));
    }
    for (int ch = 0; ch < 3; ++ch) row[size_t(3 * (kRampEntries - 1) + ch)] = GreyLevel(group);
    // The rise lies just above the grey: its red at least one step up.
    // (The white group has nothing above it; its ramp only dims toward yellow.)
    for (int e = 0; e < kRampEntries / 4; ++e)
        if (GreyLevel(group) < 63 && row[size_t(3 * e)] <= GreyLevel(group)) row[size_t(3 * e)] = uint8_t(GreyLevel(group) + 1);
    return row;
}

struct Bands {
    std::string font;
    int size = 32;
    std::string lines[2];
};

Bands ReadBands(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    Bands b;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("font = ", 0) == 0) b.font = line.substr(7);
        else if (line.rfind("size = ", 0) == 0) b.size = std::stoi(line.substr(7));
        else if (n < 2) b.lines[n++] = line;
    }
    if (n != 2 || b.font.empty()) Fail(path + ": needs a font, a size and two lines");
    return b;
}

// A band: the picture's grey groups with the text's colour in the low bits.
// The text colour of a pixel is its band row (1-29), the wave's phase: the
// glow rises through the letters from the bottom row.  Band row 0 (screen
// row 85) carries no text in either band, so band B replaces band A fully.
std::vector<uint8_t> Band(const Font& font, const std::string& text, const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> cover(size_t(kW) * kBandRows, 0);
    const Glyph cap = font.Render(U'P');
    const int inkTop = 1, inkRows = kBandRows - 1;
    const int baseline = inkTop + (inkRows - cap.top) / 2 + cap.top;
    const int width = font.TextWidth(text);
    if (width > kW - 8) Fail("band text too wide: " + text);
    font.DrawText(cover, kW, kBandRows, (kW - width) / 2, baseline, text);
    std::vector<uint8_t> band(size_t(kW) * kBandRows);
    for (int y = 0; y < kBandRows; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t at = size_t(y) * kW + size_t(x);
            const uint8_t group = picture[size_t(kBandRow + y) * kW + size_t(x)] & 0xE0;
            const bool ink = y >= 1 && cover[at] >= 128;
            band[at] = uint8_t(group | (ink ? y : 0));
        }
    return band;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: glowgen ASSET_DIR OUT.cpp PREVIEW_DIR");
    const std::string assets = argv[1], outCpp = argv[2], previews = argv[3];
    std::filesystem::create_directories(previews);

    const glow::SceneParams scene = glow::ReadScene(assets + "/scene.txt");
    const std::vector<Rgb> img = glow::RenderScene(scene, kW, kShownRows, 3);

    // The colour image: 31 colours by median cut, lightly dithered.
    const std::vector<Rgb> levelled = Levelled(img);
    std::vector<uint8_t> colours = MedianCutPalette(levelled, 31);
    std::vector<uint8_t> pal32(3 * 32, 0);
    std::copy(colours.begin(), colours.end(), pal32.begin() + 3);
    const std::vector<uint8_t> colourIdx = DitherToPalette(levelled, kW, kShownRows, pal32.data(), 1, 31, 0.75f);
    const std::vector<uint8_t> groups = GreyGroups(img, kW, kShownRows);

    std::vector<uint8_t> picture(size_t(kW) * kH, 0);
    for (int y = 0; y < kShownRows; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t src = size_t(y) * kW + size_t(x);
            picture[size_t(kFirstRow + y) * kW + size_t(x)] = uint8_t(groups[src] << 5 | colourIdx[src]);
        }

    std::vector<uint8_t> greyPal(768), picturePal(768);
    for (int k = 0; k < kGroups; ++k)
        for (int c = 0; c < 32; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                greyPal[size_t(3 * (32 * k + c) + ch)] = GreyLevel(k);
                picturePal[size_t(3 * (32 * k + c) + ch)] = c == 0 ? GreyLevel(k) : pal32[size_t(3 * c + ch)];
            }
    std::vector<uint8_t> ramps;
    for (int k = 0; k < kGroups; ++k) {
        std::vector<uint8_t> r = Ramp(k);
        ramps.insert(ramps.end(), r.begin(), r.end());
    }

    const Bands bands = ReadBands(assets + "/bands.txt");
    Font font(DejaVuFont(bands.font), bands.size, kPixelAspect);
    if (!font.ok()) Fail("cannot load " + bands.font);
    const std::vector<uint8_t> bandA = Band(font, bands.lines[0], picture);
    const std::vector<uint8_t> bandB = Band(font, bands.lines[1], picture);

    // The band images, the two palettes and the ramp table, one after another.
    std::vector<uint8_t> tables;
    for (const std::vector<uint8_t>* part : std::initializer_list<const std::vector<uint8_t>*>{&bandA, &bandB, &greyPal, &picturePal, &ramps}) tables.insert(tables.end(), part->begin(), part->end());

    SourceWriter src(outCpp, "pel::fx::glow", "the opening picture and its bands, palettes and fire ramps");
    src.Bytes("BandPicture", picture);
    src.Bytes("BandTables", tables);
    if (!src.Finish()) return 1;

    // Previews.
    std::vector<uint8_t> rgb(img.size() * 3);
    for (size_t i = 0; i < img.size(); ++i) {
        rgb[3 * i] = uint8_t(std::lround(std::clamp(img[i].r, 0.0f, 1.0f) * 255));
        rgb[3 * i + 1] = uint8_t(std::lround(std::clamp(img[i].g, 0.0f, 1.0f) * 255));
        rgb[3 * i + 2] = uint8_t(std::lround(std::clamp(img[i].b, 0.0f, 1.0f) * 255));
    }
    bool ok = WritePngRgb(previews + "/render.png", kW, kShownRows, rgb);
    ok &= WritePngIndexed(previews + "/grey.png", kW, kH, picture.data(), greyPal.data(), 2, 2);
    ok &= WritePngIndexed(previews + "/colour.png", kW, kH, picture.data(), picturePal.data(), 2, 2);
    // The bands on the grey picture with the wave half-way: text colour t on
    // ramp entry 4t, so the bottom rows cool while the top rows start.
    std::vector<uint8_t> wavePal = greyPal;
    for (int k = 0; k < kGroups; ++k)
        for (int t = 1; t <= 29; ++t)
            for (int ch = 0; ch < 3; ++ch)
                wavePal[size_t(3 * (32 * k + t) + ch)] = ramps[size_t(k * 384 + 3 * (4 * t) + ch)];
    for (int b = 0; b < 2; ++b) {
        std::vector<uint8_t> screen = picture;
        for (auto& v : screen) v &= 0xE0;
        const std::vector<uint8_t>& band = b == 0 ? bandA : bandB;
        std::copy(band.begin(), band.end(), screen.begin() + std::ptrdiff_t(kBandRow * kW));
        ok &= WritePngIndexed(previews + (b == 0 ? "/band_a.png" : "/band_b.png"), kW, kH, screen.data(),
                              wavePal.data(), 2, 2);
    }
    // Ramps: one row of 128 swatches per grey group.
    std::vector<uint8_t> rampRgb(size_t(kRampEntries * 4) * kGroups * 16 * 3);
    for (int k = 0; k < kGroups; ++k)
        for (int e = 0; e < kRampEntries; ++e)
            for (int dy = 0; dy < 16; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    for (int ch = 0; ch < 3; ++ch)
                        rampRgb[(size_t(k * 16 + dy) * kRampEntries * 4 + size_t(e * 4 + dx)) * 3 + size_t(ch)] =
                            Vga8(ramps[size_t(k * 384 + 3 * e + ch)]);
    ok &= WritePngRgb(previews + "/ramps.png", kRampEntries * 4, kGroups * 16, rampRgb);
    ok &= WritePngPalette(previews + "/picture_palette.png", picturePal.data());
    return ok ? 0 : 1;
}
