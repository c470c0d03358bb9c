// ballsgen SPRITE_TXT OUT_CPP PREVIEW_DIR
// Shades the bouncing ball's 16 x 15 sprite inside the disc mask of
// SPRITE_TXT (six shades, lit from the upper left) and writes BallSprite to
// OUT_CPP; previews of the sprite in all thirteen ramps of the shared palette
// go to PREVIEW_DIR.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "genlib.hpp"
#include "scene_data.hpp"

using namespace pel;

namespace {

constexpr int kW = 16, kH = 15;

struct SpriteSource {
    int first[kH] = {}, last[kH] = {};
    int rows = 0;
    double lx = 0, ly = 0, lz = 1;
    double ambient = 0.1, diffuse = 0.9, exponent = 16, highlight = 0.5;
};

SpriteSource Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) gen::Fail("ballsgen: cannot read " + path);
    SpriteSource s;
    std::string line, key;
    bool light = false, shading = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        l >> key;
        if (key == "mask" && s.rows < kH && (l >> s.first[s.rows] >> s.last[s.rows])) ++s.rows;
        else if (key == "light" && (l >> s.lx >> s.ly >> s.lz)) light = true;
        else if (key == "shading" && (l >> s.ambient >> s.diffuse >> s.exponent >> s.highlight)) shading = true;
        else gen::Fail(path + ": bad line '" + line + "'");
    }
    if (s.rows != kH || !light || !shading) gen::Fail(path + ": needs 15 mask rows, a light and the shading");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) gen::Fail("usage: ballsgen SPRITE_TXT OUT_CPP PREVIEW_DIR");
    const SpriteSource s = Read(argv[1]);
    const std::string previews = argv[3];
    std::filesystem::create_directories(previews);

    const double ll = std::sqrt(s.lx * s.lx + s.ly * s.ly + s.lz * s.lz);
    const double lx = s.lx / ll, ly = s.ly / ll, lz = s.lz / ll;
    // the disc's centre and radii from the mask
    const double cx = kW / 2.0, cy = kH / 2.0, rx = kW / 2.0, ry = kH / 2.0;
    std::vector<uint8_t> sprite(kW * kH, 0);
    int opaque = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = s.first[y]; x <= s.last[y]; ++x) {
            const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
            const double nz = std::sqrt(std::max(0.0, 1 - u * u - v * v));
            const double len = std::sqrt(u * u + v * v + nz * nz);
            const double nx = u / len, ny = v / len, nzz = nz / len;
            const double d = std::max(0.0, nx * lx + ny * ly + nzz * lz);
            // reflection of the view direction (0, 0, 1) about the normal
            const double rz = 2 * nzz * nzz - 1, rxv = 2 * nzz * nx, ryv = 2 * nzz * ny;
            const double specular = std::pow(std::max(0.0, rxv * lx + ryv * ly + rz * lz), s.exponent);
            const double i = s.ambient + s.diffuse * d;
            int shade = 1 + std::clamp(int(i * 5.0), 0, 4);  // 1 to 5 from the diffuse light
            if (specular > s.highlight) shade = 6;
            sprite[size_t(y * kW + x)] = uint8_t(shade);
            ++opaque;
        }
    if (opaque != 192) gen::Fail("ballsgen: the disc mask must hold 192 pixels");

    // previews: the thirteen variants side by side, and the ramps themselves
    const int cell = kW + 4;
    std::vector<uint8_t> strip(size_t(cell * scene::kRampCount) * (kH + 4), 0);
    for (int v = 0; v < scene::kRampCount; ++v)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (uint8_t p = sprite[size_t(y * kW + x)])
                    strip[size_t((y + 2) * cell * scene::kRampCount + v * cell + x + 2)] = uint8_t(p + 6 * v);
    bool ok = gen::WritePngIndexed(previews + "/ball_variants.png", cell * scene::kRampCount, kH + 4, strip.data(),
                                   scene::BallsTargetPalette, 4, 4);
    ok = gen::WritePngPalette(previews + "/ramps.png", scene::BallsTargetPalette, 80) && ok;
    if (!ok) return 1;

    gen::SourceWriter src(argv[2], "pel::balls", "the bouncing ball's sprite, by tools/ballsgen");
    src.Bytes("BallSprite", sprite);
    return src.Finish() ? 0 : 1;
}
