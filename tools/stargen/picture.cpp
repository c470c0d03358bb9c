// The starfield's picture: a ringed planet over mountains and a lake, drawn
// with 4 x 4 samples a pixel for a 4:3 screen (the round things are as wide
// as they are tall once the pixels are shown 1.2 times as tall as wide), in
// five tones with ordered dithering between them.
#include "picture.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pel::gen::stars {

namespace {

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
        double dx = x - ox_, dy = (y - drumTop) * kPixelAspect;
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
        double ux = x - px_, uy = (y - py_) * kPixelAspect;
        double c = std::cos(-ringTilt_), s = std::sin(-ringTilt_);
        double rx = ux * c - uy * s, ry = ux * s + uy * c;  // ring frame
        double rho = std::sqrt(rx * rx + (ry / ringFlat_) * (ry / ringFlat_));
        double ring = RingDensity(rho);
        bool inPlanet = InDisc(Disc::Planet, x, y);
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
        if (InDisc(Disc::Moon, x, y)) {
            double mdx = x - mx_, mdy = (y - my_) * kPixelAspect;
            double ox = mdx - mr_ * 0.45, oy = mdy - mr_ * 0.2;
            return ox * ox + oy * oy < mr_ * mr_ * 0.92 ? 0.07 : 0.95;
        }
        if (sky) *sky = true;
        double t = std::clamp(y / far_.base, 0.0, 1.0);
        return skyTop_ + (skyLow_ - skyTop_) * t * t * t;
    }

    // Whether (x, y) lies in the planet's or the moon's disc.  Distances are
    // in pixel widths: a row is kPixelAspect widths tall.
    bool InDisc(Disc which, double x, double y) const {
        const double cx = which == Disc::Planet ? px_ : mx_, cy = which == Disc::Planet ? py_ : my_;
        const double r = which == Disc::Planet ? pr_ : mr_;
        const double dx = x - cx, dy = (y - cy) * kPixelAspect;
        return dx * dx + dy * dy < r * r;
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

}  // namespace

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
        // The rays up and down are shorter in rows, as long on the screen.
        const int rows = int(std::lround(len / kPixelAspect));
        for (int d = -len; d <= len; ++d) {
            const double b = 1.0 - 0.75 * std::fabs(double(d)) / len;
            std::vector<std::pair<int, int>> at{{cx + d, cy}};
            if (std::abs(d) <= rows) at.emplace_back(cx, cy + d);
            for (auto [x, y] : at) {
                if (x < 0 || x >= kW || y < 0 || y >= kH) continue;
                const size_t i = size_t(y * kW + x);
                if (sky[i]) bright[i] = std::max(bright[i], b);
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

std::vector<uint8_t> DiscMask(const ParamSource& src, Disc which) {
    const Scene scene(src);
    std::vector<uint8_t> mask(size_t(kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) mask[size_t(y * kW + x)] = scene.InDisc(which, x + 0.5, y + 0.5);
    return mask;
}

}  // namespace pel::gen::stars
