// Builds the starfield part's data from assets/stars/stars.txt: the picture
// in five tones (a ringed planet over mountains and a lake, drawn here with
// 4 x 4 samples a pixel and ordered dithering between the tones), the
// palette, the band colours, the ring's flight course and the cosine table.
//
//   stargen SOURCE OUT.cpp PREVIEW_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "genlib.hpp"

using namespace pel::gen;

namespace {

constexpr int kW = 320, kH = 200;
constexpr int kTones = 5;
constexpr int kPathEntries = 2112;
constexpr double kPi = 3.14159265358979323846;

using Source = ParamSource;

// A small deterministic generator for the scene's shapes.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    double next() {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    }
};

// A ridge line: a sum of a few sines with seeded frequencies and phases.
struct Ridge {
    double base = 0, amp = 0;
    double freq[5] = {}, phase[5] = {}, weight[5] = {};
    Ridge() = default;
    Ridge(double b, double a, int seed) : base(b), amp(a) {
        Lcg r{uint32_t(seed)};
        double total = 0;
        for (int i = 0; i < 5; ++i) {
            freq[i] = (0.012 + 0.01 * i * i) * (0.8 + 0.4 * r.next());
            phase[i] = 2 * kPi * r.next();
            weight[i] = 1.0 / (1 + i * 0.9);
            total += weight[i];
        }
        for (double& w : weight) w /= total;
    }
    double at(double x) const {
        double h = 0;
        for (int i = 0; i < 5; ++i) h += weight[i] * std::sin(freq[i] * x + phase[i]);
        return base - amp * h;
    }
};

class Scene {
public:
    explicit Scene(const Source& src) {
        auto sky = src.One("sky", 2);
        skyTop_ = sky[0], skyLow_ = sky[1];
        auto p = src.One("planet", 3);
        px_ = p[0], py_ = p[1], pr_ = p[2];
        auto r = src.One("ring", 4);
        ringIn_ = r[0], ringOut_ = r[1], ringFlat_ = r[2], ringTilt_ = r[3] * kPi / 180;
        auto m = src.One("moon", 3);
        mx_ = m[0], my_ = m[1], mr_ = m[2];
        auto f = src.One("far-ridge", 3);
        far_ = Ridge(f[0], f[1], int(f[2]));
        auto n = src.One("near-ridge", 3);
        near_ = Ridge(n[0], n[1], int(n[2]));
        auto o = src.One("observatory", 2);
        ox_ = o[0], orad_ = o[1];
        lake_ = src.One("lake", 1)[0];
        oy_ = NearRaw(ox_) - 6;  // the flattened hill top under the building
    }

    // Brightness 0-1 of a point above the shore; `sky` tells whether it is open sky.
    double Land(double x, double y, bool* sky = nullptr) const {
        if (sky) *sky = false;
        // Observatory: dome, slit, telescope, the drum it stands on.
        const double drumTop = oy_ - 7;
        double dx = x - ox_, dy = y - drumTop;
        if (SegmentDistance(x, y, ox_ + 3, drumTop - orad_ * 0.6, ox_ + 7.5, drumTop - orad_ - 6) < 1.1)
            return 0.55;  // the telescope, pointing at the planet
        if (dy <= 0 && dx * dx + dy * dy < orad_ * orad_) {
            if (std::fabs(dx - 3) < 1.8) return 0.02;  // the open slit
            double nx = dx / orad_, ny = dy / orad_;
            double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            double lit = std::max(0.0, -0.55 * nx - 0.45 * ny + 0.7 * nz);
            return 0.12 + 0.8 * lit;
        }
        if (std::fabs(dx) < orad_ + 1 && y > drumTop && y <= oy_ + 1) {
            if (std::fabs(dx + 5) < 1.5 && y > drumTop + 2 && y < drumTop + 5) return 0.95;  // a lit window
            return dx < 0 ? 0.3 : 0.18;
        }
        double ny = Near(x);
        if (y > ny) {
            // The near ridge: a dark slope with a rim of planet light.
            double depth = y - ny;
            double slope = Near(x + 1) - Near(x - 1);
            double rim = slope > 0 ? std::min(1.0, slope * 0.8) : 0.0;
            return 0.09 + (depth < 1.6 ? 0.2 + 0.3 * rim : 0.0) + 0.03 * std::sin(x * 0.7 + y * 1.9);
        }
        double fy = far_.at(x);
        if (y > fy) {
            double depth = y - fy;
            double slope = far_.at(x + 1) - far_.at(x - 1);
            double b = 0.34 - 0.14 * std::min(1.0, depth / 26);
            if (depth < 2.2) b += slope > 0 ? 0.22 : 0.06;
            // Snow-lit gullies on the far slopes.
            b += 0.07 * std::max(0.0, std::sin(x * 0.45 + depth * 0.3)) * std::max(0.0, 1 - depth / 14);
            return b;
        }
        return SkyObjects(x, y, sky);
    }

    double SkyObjects(double x, double y, bool* sky) const {
        // Planet with its ring; the ring's far half goes behind the planet.
        double ux = x - px_, uy = y - py_;
        double c = std::cos(-ringTilt_), s = std::sin(-ringTilt_);
        double rx = ux * c - uy * s, ry = ux * s + uy * c;  // ring frame
        double rho = std::sqrt(rx * rx + (ry / ringFlat_) * (ry / ringFlat_));
        double ring = RingDensity(rho);
        bool inPlanet = ux * ux + uy * uy < pr_ * pr_;
        if (ring > 0 && (ry > 0 || !inPlanet)) {
            // The planet's shadow falls on the ring's far half, lower right.
            double shade = (ry < 0 && rx > 0 && std::fabs(ry) < pr_ * ringFlat_ * 1.1) ? 0.35 : 1.0;
            return 0.12 + 0.62 * ring * shade;
        }
        if (inPlanet) {
            double nx = ux / pr_, ny = uy / pr_;
            double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            double lit = std::max(0.0, -0.62 * nx - 0.5 * ny + 0.6 * nz);
            double lat = (ux * s + uy * c) / pr_;  // latitude along the ring's tilt
            double bands = 0.82 + 0.18 * std::sin(lat * 13 + std::sin(lat * 4.7) * 1.6);
            // The ring's shadow across the planet, just above the ring on the lit side.
            double shadow = ry < -pr_ * 0.18 && ry > -pr_ * 0.3 ? 0.55 : 1.0;
            return 0.05 + 0.92 * lit * bands * shadow;
        }
        // Crescent moon with the dark side faintly lit.
        double mdx = x - mx_, mdy = y - my_;
        if (mdx * mdx + mdy * mdy < mr_ * mr_) {
            double ox = x - (mx_ + mr_ * 0.45), oy = y - (my_ + mr_ * 0.2);
            return ox * ox + oy * oy < mr_ * mr_ * 0.92 ? 0.07 : 0.95;
        }
        if (sky) *sky = true;
        double t = std::clamp(y / far_.base, 0.0, 1.0);
        return skyTop_ + (skyLow_ - skyTop_) * t * t * t;
    }

    // Below the shore: the land mirrored in rippling water, with the glitter
    // of the planet's light on the waves.
    double Water(double x, double y) const {
        double d = y - lake_;
        double wave = std::sin(y * 1.7 + std::sin(x * 0.05) * 2) * (0.4 + d * 0.05);
        double b = 0.55 * Land(x + wave, lake_ - d * 1.15 - 1) + 0.02;
        // Glitter: short dashes on each row, denser toward the middle of the path.
        double glitterHalf = 4 + d * 0.9;
        double off = std::fabs(x - px_ + d * 0.4) / glitterHalf;
        if (off < 1) {
            uint32_t h = uint32_t(std::floor(y)) * 2654435761u ^ uint32_t(std::floor((x + std::floor(y) * 7) / 3)) * 40503u;
            h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
            if (double(h & 1023) / 1024 > 0.35 + 0.6 * off) b = std::max(b, 0.8 - d * 0.012);
        }
        if (d < 1) b = std::max(b, 0.3);  // the bright shore line
        return b;
    }

    double At(double x, double y, bool* sky) const {
        if (y >= lake_) {
            if (sky) *sky = false;
            return Water(x, y);
        }
        return Land(x, y, sky);
    }

private:
    static double SegmentDistance(double x, double y, double x0, double y0, double x1, double y1) {
        double vx = x1 - x0, vy = y1 - y0;
        double t = std::clamp(((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        return std::hypot(x - x0 - t * vx, y - y0 - t * vy);
    }
    double NearRaw(double x) const {
        double hill = 16 * std::exp(-((x - ox_) / 34) * ((x - ox_) / 34));
        return near_.at(x) - hill;
    }
    double Near(double x) const {
        if (std::fabs(x - ox_) < orad_ + 5) return oy_ + 6;
        return NearRaw(x);
    }
    double RingDensity(double rho) const {
        if (rho < ringIn_ || rho > ringOut_) return 0;
        double f = (rho - ringIn_) / (ringOut_ - ringIn_);
        if (f > 0.58 && f < 0.66) return 0;  // the dark gap between the two rings
        double d = f < 0.58 ? 0.7 + 0.3 * std::sin(f * 40) * 0.4 + 0.3 * f : 0.55 - 0.25 * (f - 0.66) / 0.34;
        return std::clamp(d, 0.0, 1.0);
    }

    double skyTop_, skyLow_, px_, py_, pr_, ringIn_, ringOut_, ringFlat_, ringTilt_, mx_, my_, mr_;
    Ridge far_, near_;
    double ox_, orad_, oy_, lake_;
};

std::vector<uint8_t> DrawPicture(const Source& src) {
    Scene scene(src);
    std::vector<double> bright(size_t(kW * kH));
    std::vector<bool> sky(size_t(kW * kH));
    constexpr int kSub = 4;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double sum = 0;
            int skyCount = 0;
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    bool s = false;
                    sum += scene.At(x + (i + 0.5) / kSub, y + (j + 0.5) / kSub, &s);
                    skyCount += s;
                }
            bright[size_t(y * kW + x)] = sum / (kSub * kSub);
            sky[size_t(y * kW + x)] = skyCount == kSub * kSub;
        }
    // Small stars, only in open sky, brighter ones rarer.
    auto st = src.One("stars", 2);
    Lcg rnd{uint32_t(st[1])};
    for (int i = 0; i < int(st[0]); ++i) {
        int x = int(rnd.next() * kW), y = int(rnd.next() * 150);
        double b = 0.5 + 0.5 * std::pow(rnd.next(), 2);
        size_t at = size_t(y * kW + x);
        if (sky[at]) bright[at] = std::max(bright[at], b);
    }
    for (const auto& sp : src.All("sparkle", 3)) {
        int cx = int(sp[0]), cy = int(sp[1]), len = int(sp[2]);
        for (int d = -len; d <= len; ++d) {
            double b = 1.0 - 0.75 * std::fabs(double(d)) / len;
            for (auto [x, y] : {std::pair{cx + d, cy}, std::pair{cx, cy + d}}) {
                if (x < 0 || x >= kW || y < 0 || y >= kH) continue;
                size_t at = size_t(y * kW + x);
                if (sky[at]) bright[at] = std::max(bright[at], b);
            }
        }
        for (auto [x, y] : {std::pair{cx - 1, cy - 1}, std::pair{cx + 1, cy - 1}, std::pair{cx - 1, cy + 1},
                            std::pair{cx + 1, cy + 1}}) {
            size_t at = size_t(y * kW + x);
            if (sky[at]) bright[at] = std::max(bright[at], 0.5);
        }
    }
    // Ordered dithering between neighbouring tones, on an 8 x 8 threshold
    // matrix so that the faintest steps of the sky are sparse dots, not a grid.
    int bayer[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            for (int bit = 0; bit < 3; ++bit) {
                const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                v |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
            }
            bayer[y][x] = v;
        }
    std::vector<uint8_t> pic(size_t(kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double t = (bayer[y & 7][x & 7] + 0.5) / 64;
            int tone = int(std::floor(bright[size_t(y * kW + x)] * kTones + t));
            pic[size_t(y * kW + x)] = uint8_t(std::clamp(tone, 0, kTones));
        }
    return pic;
}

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

    const std::vector<uint8_t> picture = DrawPicture(src);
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
    bool ok = WritePngIndexed(previews + "/star_picture.png", kW, kH, picture.data(), shown.data(), 2, 2);
    ok &= WritePngPalette(previews + "/star_palette.png", palette.data());
    std::vector<uint8_t> bandsShown(768, 0);
    for (int t = 1; t <= kTones; ++t)
        for (int k = 0; k < 3; ++k) bandsShown[size_t(3 * t + k)] = bandColours[size_t(3 * (t - 1) + k)];
    ok &= WritePngPalette(previews + "/band_colours.png", bandsShown.data(), 16);
    PathPreview(previews + "/flight_path.png", course);
    CosPreview(previews + "/cos_table.png", cosTable);
    return ok ? 0 : 1;
}
