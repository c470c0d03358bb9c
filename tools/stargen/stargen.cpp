// Builds the starfield part's data from assets/stars/stars.txt: the picture
// in five tones (a ringed planet over mountains and a lake, picture.cpp), the
// palette, the band colours, the ring's flight course and the cosine table.
//
//   stargen SOURCE OUT.cpp PREVIEW_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "genlib.hpp"
#include "picture.hpp"

using namespace pel::gen;
using pel::gen::stars::kTones;

namespace {

constexpr int kPathEntries = 2112;
constexpr double kPi = 3.14159265358979323846;

using Source = ParamSource;

// The ring's course, entries 1 to 2112 (stored from index 0): still at both
// ends; a swing along y (1600 down to 1474), loops on the circle (1472 down
// to 642) and a swing along x (640 down to 514), each eased at both ends.
std::vector<int16_t> FlightCourse(const Source& src) {
    auto c = src.One("course", 3);
    const double radius = c[0], turns = c[1];
    const int ramp = int(c[2]);
    std::vector<double> x(kPathEntries + 1, 0), y(kPathEntries + 1, 0);
    auto ease = [](double s) { return (1 - std::cos(kPi * s)) / 2; };
    for (int e = 1474; e <= 1600; ++e) y[size_t(e)] = radius * ease((1601 - e) / 128.0);
    // On the circle: a speed that rises over `ramp` entries, holds, and falls
    // again, summed into the angle from 90 degrees, clockwise.
    const int steps = 1473 - 641;
    std::vector<double> speed(size_t(steps), 1.0);
    for (int t = 0; t < steps; ++t) {
        double a = std::min(t + 0.5, steps - t - 0.5);
        if (a < ramp) speed[size_t(t)] = ease(a / ramp);
    }
    double total = 0;
    for (double v : speed) total += v;
    double angle = kPi / 2;
    for (int e = 1473; e >= 641; --e) {
        x[size_t(e)] = radius * std::cos(angle);
        y[size_t(e)] = radius * std::sin(angle);
        if (e > 641) angle -= 2 * kPi * turns * speed[size_t(1473 - e)] / total;
    }
    for (int e = 514; e <= 640; ++e) x[size_t(e)] = radius * (1 - ease((641 - e) / 128.0)), y[size_t(e)] = 0;
    std::vector<int16_t> out;
    double maxStep = 0;
    for (int e = 1; e <= kPathEntries; ++e) {
        long ix = std::lround(x[size_t(e)]), iy = std::lround(y[size_t(e)]);
        if (std::labs(ix) > 16384 || std::labs(iy) > 16384) Fail("course leaves +-16384");
        out.push_back(int16_t(ix));
        out.push_back(int16_t(iy));
        if (e > 1) maxStep = std::max(maxStep, std::hypot(x[size_t(e)] - x[size_t(e - 1)], y[size_t(e)] - y[size_t(e - 1)]));
    }
    if (maxStep > 402) Fail("course moves more than 402 units an entry");
    return out;
}

void PathPreview(const std::string& path, const std::vector<int16_t>& course) {
    constexpr int S = 400;
    std::vector<uint8_t> rgb(size_t(S * S * 3), 12);
    auto plot = [&](double wx, double wy, uint8_t r, uint8_t g, uint8_t b) {
        int px = int(S / 2 + wx * (S / 2 - 10) / 16384), py = int(S / 2 - wy * (S / 2 - 10) / 16384);
        if (px < 0 || px >= S || py < 0 || py >= S) return;
        uint8_t* d = &rgb[size_t((py * S + px) * 3)];
        d[0] = r, d[1] = g, d[2] = b;
    };
    for (int i = -16384; i <= 16384; i += 64) plot(i, 0, 60, 60, 60), plot(0, i, 60, 60, 60);
    // Flown from the high entries to the low ones: colour goes from blue to yellow.
    for (int e = kPathEntries; e >= 1; --e) {
        double f = (kPathEntries - e) / double(kPathEntries);
        plot(course[size_t(2 * (e - 1))], course[size_t(2 * (e - 1) + 1)], uint8_t(80 + 175 * f),
             uint8_t(120 + 120 * f), uint8_t(255 - 200 * f));
    }
    WritePngRgb(path, S, S, rgb);
}

void CosPreview(const std::string& path, const std::vector<int16_t>& cosTable) {
    constexpr int W = 1024, H = 256;
    std::vector<uint8_t> rgb(size_t(W * H * 3), 16);
    for (int x = 0; x < W; ++x) {
        int y = int(H / 2 - cosTable[size_t(x)] * (H / 2 - 4) / 32767.0);
        uint8_t* d = &rgb[size_t((y * W + x) * 3)];
        d[0] = 255, d[1] = 220, d[2] = 80;
        rgb[size_t((H / 2 * W + x) * 3)] = 90;
    }
    WritePngRgb(path, W, H, rgb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: stargen SOURCE OUT.cpp PREVIEW_DIR");
    const Source src(argv[1]);
    const std::string previews = argv[3];

    auto bands = src.All("band", 3);
    if (bands.size() != kTones) Fail("source: five 'band' lines needed");
    std::vector<uint8_t> bandColours;
    for (const auto& b : bands)
        for (double c : b) bandColours.push_back(uint8_t(std::clamp(int(c), 0, 63)));

    // Palette: 0 black, 1-12 grey 12, 13-63 grey n (the star brightnesses),
    // the rest black; the band colours E0h-FFh are black until revealed.
    std::vector<uint8_t> palette(768, 0);
    for (int n = 1; n < 64; ++n)
        for (int k = 0; k < 3; ++k) palette[size_t(3 * n + k)] = uint8_t(std::max(n, 12));

    const std::vector<uint8_t> picture = stars::DrawPicture(src);
    const std::vector<int16_t> course = FlightCourse(src);
    std::vector<int16_t> cosTable;
    for (int i = 0; i < 1024; ++i) cosTable.push_back(int16_t(std::lround(32767 * std::cos(2 * kPi * i / 1024))));

    SourceWriter out(argv[2], "pel::stars", "the starfield's picture, palette, course and cosines");
    out.Bytes("StarPicture", picture);
    out.Bytes("StarPalette", palette);
    out.Bytes("BandColours", bandColours);
    out.SignedWords("FlightPath", course);
    out.SignedWords("CosTable", cosTable);
    if (!out.Finish()) return 1;

    // Previews: the picture as it looks with all four bands revealed.
    std::vector<uint8_t> shown = palette;
    for (int t = 1; t <= kTones; ++t)
        for (int k = 0; k < 3; ++k) shown[size_t(3 * t + k)] = bandColours[size_t(3 * (t - 1) + k)];
    shown[0] = shown[1] = shown[2] = 0;
    bool ok = WritePngIndexed(previews + "/star_picture.png", stars::kW, stars::kH, picture.data(), shown.data(), 2, 2);
    ok &= WritePngPalette(previews + "/star_palette.png", palette.data());
    std::vector<uint8_t> bandsShown(768, 0);
    for (int t = 1; t <= kTones; ++t)
        for (int k = 0; k < 3; ++k) bandsShown[size_t(3 * t + k)] = bandColours[size_t(3 * (t - 1) + k)];
    ok &= WritePngPalette(previews + "/band_colours.png", bandsShown.data(), 16);
    PathPreview(previews + "/flight_path.png", course);
    CosPreview(previews + "/cos_table.png", cosTable);
    return ok ? 0 : 1;
}
