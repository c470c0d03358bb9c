// Builds the spinning logo's data from assets/logo/logo.txt and the scene's
// palette: the striped disc (a four-armed spiral of stripe indices 1 to 50
// with its hub), the part's start palette and the flight path.
//
//   logogen SOURCE OUT.cpp PREVIEW_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "genlib.hpp"
#include "scene_data.hpp"

using namespace pel::gen;

namespace {

constexpr int kSide = 197;
constexpr int kStripes = 50;
constexpr int kHub = 101;
constexpr int kPathEntries = 417;
constexpr int kMaxSize = 57;
constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> DrawLogo(const ParamSource& src) {
    const double radius = src.One("disc", 1)[0], hub = src.One("hub", 1)[0], twist = src.One("twist", 1)[0];
    const auto wobble = src.One("wobble", 2);
    std::vector<uint8_t> img(size_t(kSide * kSide), 0);
    const double c = (kSide - 1) / 2.0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - c, dy = y - c, r = std::hypot(dx, dy);
            if (r > radius) continue;
            if (r < hub) {
                img[size_t(y * kSide + x)] = kHub;
                continue;
            }
            // Four times 1 to 50 per turn, shifted with the radius.
            double turn = std::atan2(dy, dx) / (2 * kPi);
            if (turn < 0) turn += 1;
            double index = turn * 4 * kStripes + r * twist + wobble[0] * std::sin(turn * 2 * kPi * wobble[1] + r * 0.08);
            int s = int(std::floor(index)) % kStripes;
            if (s < 0) s += kStripes;
            img[size_t(y * kSide + x)] = uint8_t(1 + s);
        }
    // The opaque area must be one run in every row and every column.
    for (int i = 0; i < kSide; ++i)
        for (int pass = 0; pass < 2; ++pass) {
            int runs = 0;
            bool in = false;
            for (int j = 0; j < kSide; ++j) {
                bool o = img[size_t(pass ? j * kSide + i : i * kSide + j)] != 0;
                if (o && !in) ++runs;
                in = o;
            }
            if (runs > 1) Fail("logo: more than one opaque run in a row or column");
        }
    return img;
}

struct Entry {
    double x, y, size;
};

Entry Bezier(Entry p0, Entry p1, Entry p2, double t) {
    const double a = (1 - t) * (1 - t), b = 2 * t * (1 - t), d = t * t;
    return {a * p0.x + b * p1.x + d * p2.x, a * p0.y + b * p1.y + d * p2.y, 0};
}

// Entries 0-56 fly in, 57-356 are a closed loop flown four times, 357-416 fly out.
std::vector<int16_t> FlightPath(const ParamSource& src) {
    const auto in = src.One("fly-in", 2), loop = src.One("loop", 6), out = src.One("fly-out", 2);
    const double cx = loop[0], cy = loop[1], rx = loop[2], ry = loop[3], topSize = loop[4], bottomSize = loop[5];
    constexpr int kLoop = 300;
    std::vector<Entry> path;
    const Entry top{cx, cy - ry, topSize};
    // Speed along the loop at its top, in pixels an entry: the fly-in arrives
    // and the fly-out leaves with it, moving left as the loop does.
    const double speed = rx * 2 * kPi / kLoop;
    const Entry inStart{in[0], in[1], 1};
    const Entry inControl{top.x + speed * 57 / 2, top.y, 0};
    for (int k = 0; k < 57; ++k) {
        Entry e = Bezier(inStart, inControl, top, k / 57.0);
        e.size = 1 + (topSize - 1) * k / 56.0;
        path.push_back(e);
    }
    for (int k = 0; k < kLoop; ++k) {
        const double a = -kPi / 2 - 2 * kPi * k / kLoop;  // anticlockwise on the screen
        const double up = -std::sin(a);                   // 1 at the top, -1 at the bottom
        path.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a),
                        (topSize + bottomSize) / 2 + (topSize - bottomSize) / 2 * up});
    }
    const Entry outControl{top.x - speed * 60 / 2, top.y, 0};
    const Entry outEnd{out[0], out[1], 1};
    for (int k = 1; k <= 60; ++k) {
        Entry e = Bezier(top, outControl, outEnd, k / 60.0);
        e.size = topSize + (1 - topSize) * k / 60.0;
        path.push_back(e);
    }
    std::vector<int16_t> words;
    for (const Entry& e : path) {
        const int x = int(std::lround(e.x)), y = int(std::lround(e.y)), n = int(std::lround(e.size));
        // On screen as the drawing and the restore need it: the top-left
        // corner at (x - n / 2, y - n / 2), n rows and columns, and the
        // 15-byte restore block from the left edge's byte within the row.
        const int left = x - n / 2, topRow = y - n / 2;
        if (n < 1 || n > kMaxSize || left < 0 || topRow < 0 || topRow + n > 200 || left % 4 + n > 60 ||
            left / 4 + 15 > 80)
            Fail("logo path: entry " + std::to_string(words.size() / 3) + " leaves the screen");
        words.push_back(int16_t(x));
        words.push_back(int16_t(y));
        words.push_back(int16_t(n));
    }
    if (path.size() != kPathEntries) Fail("logo path: wrong length");
    return words;
}

// The logo in its first colours: stripes red and white, the hub grey.
std::vector<uint8_t> PreviewPalette() {
    std::vector<uint8_t> pal(768, 0);
    for (int i = 1; i <= kStripes; ++i) {
        const bool white = (i - 1) >= 25;
        pal[size_t(3 * i)] = 63;
        pal[size_t(3 * i + 1)] = pal[size_t(3 * i + 2)] = white ? 63 : 0;
    }
    pal[3 * kHub] = pal[3 * kHub + 1] = pal[3 * kHub + 2] = 32;
    return pal;
}

void PathPreview(const std::string& file, const std::vector<int16_t>& path, const uint8_t* picture,
                 const uint8_t* palette) {
    std::vector<uint8_t> canvas(picture, picture + 320 * 200);
    std::vector<uint8_t> pal(palette, palette + 768);
    // Dimmed scene behind the path; outlines of every 8th entry; centres.
    for (int i = 128; i < 256; ++i)
        for (int k = 0; k < 3; ++k) pal[size_t(3 * i + k)] = uint8_t(pal[size_t(3 * i + k)] / 3);
    auto colour = [&](int index, uint8_t r, uint8_t g, uint8_t b) {
        pal[size_t(3 * index)] = r, pal[size_t(3 * index + 1)] = g, pal[size_t(3 * index + 2)] = b;
    };
    colour(1, 63, 63, 20);
    colour(2, 20, 50, 63);
    colour(3, 63, 30, 30);
    for (int e = 0; e < kPathEntries; ++e) {
        const int x = path[size_t(3 * e)], y = path[size_t(3 * e + 1)], n = path[size_t(3 * e + 2)];
        const uint8_t ink = e < 57 ? 1 : e < 357 ? 2 : 3;
        if (e % 8 == 0) {
            const int l = x - n / 2, t = y - n / 2;
            for (int i = 0; i < n; ++i) {
                canvas[size_t(t * 320 + l + i)] = canvas[size_t((t + n - 1) * 320 + l + i)] = ink;
                canvas[size_t((t + i) * 320 + l)] = canvas[size_t((t + i) * 320 + l + n - 1)] = ink;
            }
        }
        canvas[size_t(y * 320 + x)] = ink;
    }
    WritePngIndexed(file, 320, 200, canvas.data(), pal.data(), 2, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: logogen SOURCE OUT.cpp PREVIEW_DIR");
    const ParamSource src(argv[1]);
    const std::string previews = argv[3];

    const std::vector<uint8_t> logo = DrawLogo(src);
    const std::vector<int16_t> path = FlightPath(src);
    // The start palette: 0-127 black; 128-255 as the balls part's target
    // palette, but 147-152 black, as the glass ball leaves the DAC after its
    // dissolve.
    std::vector<uint8_t> palette(768, 0);
    for (int i = 128; i < 256; ++i)
        if (i < pel::scene::kSkyFirst || i >= pel::scene::kSkyFirst + pel::scene::kSkyCount)
            for (int k = 0; k < 3; ++k) palette[size_t(3 * i + k)] = pel::scene::BallsTargetPalette[3 * i + k];

    SourceWriter out(argv[2], "pel::logo", "the spinning logo's image, start palette and flight path");
    out.Bytes("LogoImage", logo);
    out.Bytes("LogoStartPalette", palette);
    out.SignedWords("LogoPath", path);
    if (!out.Finish()) return 1;

    const std::vector<uint8_t> shown = PreviewPalette();
    bool ok = WritePngIndexed(previews + "/logo_image.png", kSide, kSide, logo.data(), shown.data(), 2, 2);
    ok &= WritePngPalette(previews + "/logo_start_palette.png", palette.data());
    PathPreview(previews + "/logo_path.png", path, pel::scene::Picture, palette.data());
    return ok ? 0 : 1;
}
