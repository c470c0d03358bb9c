// scenegen ASSET_DIR OUT_CPP PREVIEW_DIR
// Renders the terrace scene of ASSET_DIR/scene.txt, builds the shared palette
// (ball ramps from ASSET_DIR/palette.txt, six sky shades, 103 colours for the
// rest of the picture) and writes the picture and palette tables to OUT_CPP,
// with PNG previews in PREVIEW_DIR.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "genlib.hpp"
#include "scene.hpp"
#include "scene_data.hpp"

using namespace pel;
using gen::Rgb;

namespace {

uint8_t To6(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 63.0f)); }

std::vector<Rgb> ReadRamps(const std::string& path) {
    std::ifstream in(path);
    if (!in) gen::Fail("scenegen: cannot read " + path);
    std::vector<Rgb> hues;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string key;
        Rgb c;
        if (!(s >> key >> c.r >> c.g >> c.b) || key != "ramp") gen::Fail(path + ": bad line '" + line + "'");
        hues.push_back(c);
    }
    if (hues.size() != size_t(scene::kRampCount)) gen::Fail(path + ": needs exactly 13 ramps");
    return hues;
}

float Luma(const uint8_t* c) { return 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Lloyd's refinement of a median-cut palette over the pixels it serves:
// each colour moves to the mean of the pixels nearest to it.
void Refine(std::vector<uint8_t>& pal6, const std::vector<Rgb>& pixels, int rounds) {
    const int n = int(pal6.size() / 3);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> sum(size_t(n) * 3, 0.0);
        std::vector<int> count(size_t(n), 0);
        for (const Rgb& p : pixels) {
            const int k = gen::NearestColour(pal6.data(), 0, n, p);
            sum[size_t(k) * 3] += p.r, sum[size_t(k) * 3 + 1] += p.g, sum[size_t(k) * 3 + 2] += p.b;
            ++count[size_t(k)];
        }
        for (int k = 0; k < n; ++k)
            if (count[size_t(k)])
                for (int c = 0; c < 3; ++c)
                    pal6[size_t(k) * 3 + size_t(c)] = To6(float(sum[size_t(k) * 3 + size_t(c)] / count[size_t(k)]));
    }
}

// Floyd-Steinberg error diffusion in which a pixel takes colours only from
// its own region's range and passes its error only to pixels of its region,
// so the sky and the objects never bleed into each other.
std::vector<uint8_t> DitherRegions(const scenegen::Render& img, const uint8_t* pal6, float skyStrength,
                                   float objectStrength) {
    const int w = img.w, h = img.h;
    std::vector<Rgb> work = img.rgb;
    std::vector<uint8_t> out(work.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const bool sky = img.sky[i];
            Rgb p = work[i];
            p.r = std::clamp(p.r, 0.0f, 1.0f), p.g = std::clamp(p.g, 0.0f, 1.0f), p.b = std::clamp(p.b, 0.0f, 1.0f);
            const int idx = sky ? gen::NearestColour(pal6, scene::kSkyFirst, scene::kSkyCount, p)
                                : gen::NearestColour(pal6, scene::kObjectFirst, 256 - scene::kObjectFirst, p);
            out[i] = uint8_t(idx);
            const float k = sky ? skyStrength : objectStrength;
            const uint8_t* c = pal6 + 3 * idx;
            const float er = (p.r - c[0] / 63.0f) * k, eg = (p.g - c[1] / 63.0f) * k, eb = (p.b - c[2] / 63.0f) * k;
            auto add = [&](int dx, int dy, float f) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || nx >= w || ny >= h) return;
                const size_t j = size_t(ny) * size_t(w) + size_t(nx);
                if (img.sky[j] != img.sky[i]) return;
                work[j].r += er * f, work[j].g += eg * f, work[j].b += eb * f;
            };
            add(1, 0, 7 / 16.0f);
            add(-1, 1, 3 / 16.0f);
            add(0, 1, 5 / 16.0f);
            add(1, 1, 1 / 16.0f);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) gen::Fail("usage: scenegen ASSET_DIR OUT_CPP PREVIEW_DIR");
    const std::string assets = argv[1], outCpp = argv[2], previews = argv[3];
    std::filesystem::create_directories(previews);

    const scenegen::Scene sc = scenegen::ReadScene(assets + "/scene.txt");
    const std::vector<Rgb> hues = ReadRamps(assets + "/palette.txt");
    const scenegen::Render img = scenegen::RenderScene(sc, scene::kWidth, scene::kHeight);

    std::vector<uint8_t> pal(scene::kPaletteBytes, 0);
    // ball ramps: five shades of the hue, then a highlight toward white
    static constexpr float kShade[5] = {0.20f, 0.36f, 0.54f, 0.74f, 0.92f};
    for (int v = 0; v < scene::kRampCount; ++v)
        for (int s = 0; s < scene::kRampShades; ++s) {
            const Rgb hcol = hues[size_t(v)];
            Rgb c = s < 5 ? Rgb{hcol.r * kShade[s], hcol.g * kShade[s], hcol.b * kShade[s]}
                          : Rgb{hcol.r + (1 - hcol.r) * 0.7f, hcol.g + (1 - hcol.g) * 0.7f, hcol.b + (1 - hcol.b) * 0.7f};
            uint8_t* e = &pal[size_t(3 * (scene::kRampFirst + 6 * v + s))];
            e[0] = To6(c.r), e[1] = To6(c.g), e[2] = To6(c.b);
        }
    for (int i = scene::kWhiteFirst; i < scene::kBlackFirst; ++i)
        pal[size_t(3 * i)] = pal[size_t(3 * i + 1)] = pal[size_t(3 * i + 2)] = 63;

    // the sky's six shades and the objects' 103 colours, each from its own pixels
    std::vector<Rgb> skyPixels, objectPixels;
    for (size_t i = 0; i < img.rgb.size(); ++i) (img.sky[i] ? skyPixels : objectPixels).push_back(img.rgb[i]);
    if (skyPixels.empty() || objectPixels.empty()) gen::Fail("scenegen: the scene needs both sky and objects");
    std::vector<uint8_t> skyPal = gen::MedianCutPalette(skyPixels, scene::kSkyCount);
    skyPal.resize(3 * scene::kSkyCount);
    Refine(skyPal, skyPixels, 8);
    std::vector<uint8_t> objPal = gen::MedianCutPalette(objectPixels, 256 - scene::kObjectFirst);
    objPal.resize(3 * size_t(256 - scene::kObjectFirst));
    Refine(objPal, objectPixels, 8);
    // order each range from dark to light, so the tables read as ramps
    auto sortByLuma = [](std::vector<uint8_t>& p) {
        std::vector<std::array<uint8_t, 3>> e(p.size() / 3);
        for (size_t i = 0; i < e.size(); ++i) e[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return Luma(a.data()) < Luma(b.data()); });
        for (size_t i = 0; i < e.size(); ++i) std::copy(e[i].begin(), e[i].end(), p.begin() + long(3 * i));
    };
    sortByLuma(skyPal);
    sortByLuma(objPal);
    std::copy(skyPal.begin(), skyPal.end(), pal.begin() + 3 * scene::kSkyFirst);
    std::copy(objPal.begin(), objPal.end(), pal.begin() + 3 * scene::kObjectFirst);

    const std::vector<uint8_t> picture = DitherRegions(img, pal.data(), 1.0f, 0.75f);
    for (uint8_t p : picture)
        if (p < scene::kPictureFirst) gen::Fail("scenegen: picture colour below 147");

    // previews: the picture, its palette, what the sky region is, and the
    // picture with the sky shades faded out (as the glass ball leaves it)
    bool ok = gen::WritePngIndexed(previews + "/picture.png", scene::kWidth, scene::kHeight, picture.data(),
                                   pal.data(), 2, 2);
    ok = gen::WritePngPalette(previews + "/palette.png", pal.data()) && ok;
    std::vector<uint8_t> dark = pal;
    std::fill(dark.begin() + 3 * scene::kSkyFirst, dark.begin() + 3 * scene::kObjectFirst, 0);
    ok = gen::WritePngIndexed(previews + "/picture_sky_dissolved.png", scene::kWidth, scene::kHeight,
                              picture.data(), dark.data(), 2, 2) && ok;
    std::vector<uint8_t> truth(img.rgb.size() * 3);
    for (size_t i = 0; i < img.rgb.size(); ++i) {
        truth[3 * i] = uint8_t(std::lround(img.rgb[i].r * 255));
        truth[3 * i + 1] = uint8_t(std::lround(img.rgb[i].g * 255));
        truth[3 * i + 2] = uint8_t(std::lround(img.rgb[i].b * 255));
    }
    ok = gen::WritePngRgb(previews + "/render_truecolour.png", scene::kWidth, scene::kHeight, truth) && ok;
    if (!ok) return 1;

    gen::SourceWriter src(outCpp, "pel::scene", "the shared picture and palette, by tools/scenegen");
    src.Bytes("Picture", picture);
    src.Bytes("BallsTargetPalette", pal);
    return src.Finish() ? 0 : 1;
}
