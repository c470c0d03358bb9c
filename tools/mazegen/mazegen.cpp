// Generator of the maze flight's data: the map and the flight's keyframes
// from the readable sources in assets/maze/, the 14 wall textures and the
// backdrop picture drawn by code, and the palette and lookup tables by their
// formulas.  Writes one C++ source of tables and PNG previews.
//
//   mazegen ASSET_DIR OUT.cpp PREVIEW_DIR REGIONS.cpp
//
// REGIONS.cpp holds, for the tests only, what each backdrop pixel shows
// (0 anything else, 1 a tower of the city, 2 the moon).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "genlib.hpp"

using namespace pel::gen;

namespace {

constexpr int kMapSize = 64;
constexpr int kTexSize = 128;
constexpr int kTextures = 14;
constexpr int kBackW = 320, kBackH = 200;
constexpr int kKeyframes = 181;
constexpr uint32_t kEndTick = 11500;
constexpr int kWindowCell = 10;
// What a backdrop pixel shows, for the tests' map of the backdrop.
constexpr uint8_t kOther = 0, kTower = 1, kMoon = 2;
constexpr double kMoonX = 53.5, kMoonY = 62, kMoonRadius = 17.5;  // radius in rows: 35 rows, 42 pixels
// A wall faced from d cells shows a cell as about 2048 / (2 pi d) screen
// columns (320 of the 2,048 angle steps across the screen; fewer toward the
// edges, where a column's angle grows faster than its place on the wall) by
// 200 x 300 / (256 d + 8) rows: about 1.41 times as many columns as rows
// where the flight ends, 1.8 cells before the emblem.  Round things on the
// walls are therefore drawn narrower than tall in texels, so that on the 4:3
// screen they come out round (kPixelAspect times as many pixels wide as
// tall).  The factor is the one that measures so on the emblem's ring in the
// last view (whole pixels at both edges take about 3 % off the estimate).
constexpr double kTexelWidth = 0.87;
// Distance in texels from a centre for round shapes on the walls.
double TexelRadius(double du, double dv) { return std::hypot(du / kTexelWidth, dv); }

// ---- palette and tables by their formulas ----

const int kFullColour[16][3] = {{0, 0, 63},   {63, 0, 0},   {63, 0, 63},  {0, 63, 0},
                                {0, 63, 63},  {63, 63, 0},  {63, 63, 63}, {63, 0, 32},
                                {32, 0, 63},  {0, 32, 63},  {63, 44, 21}, {63, 32, 0},
                                {32, 63, 0},  {32, 32, 63}, {63, 32, 32}, {32, 63, 32}};

std::vector<uint8_t> MakeMazePalette() {
    std::vector<uint8_t> p(768);
    for (int g = 0; g < 16; ++g) {
        for (int s = 0; s < 16; ++s) {
            uint8_t* c = &p[size_t(3 * (16 * g + s))];
            for (int k = 0; k < 3; ++k) {
                if (s == 0) c[k] = uint8_t(9 * (g / 2));
                else if (s == 1) c[k] = 0;
                // full x (s - 1) / 14 to the nearest whole number; a value
                // that lands on .5 rounds half up.
                else c[k] = uint8_t((2 * kFullColour[g][k] * (s - 1) + 14) / 28);
            }
        }
    }
    return p;
}

// Row h, block s (fog shift s + 3), byte i: 192 h / (192 + i 2^(s+3)) to the
// nearest whole number, halves to the even one; byte 7 is 0.
std::vector<uint8_t> MakeGradientTable() {
    std::vector<uint8_t> t(201 * 64);
    for (int h = 0; h <= 200; ++h)
        for (int s = 0; s < 8; ++s)
            for (int i = 0; i < 7; ++i) {
                const int num = 192 * h, den = 192 + i * (1 << (s + 3));
                int q = num / den;
                const int r2 = 2 * (num % den);
                if (r2 > den || (r2 == den && (q & 1))) ++q;
                t[size_t(64 * h + 8 * s + i)] = uint8_t(q);
            }
    return t;
}

std::vector<uint16_t> MakeSecTanTable() {
    std::vector<uint16_t> t;
    for (int a = 0; a <= 256; ++a) {
        const double th = a * (M_PI / 4) / 256;
        t.push_back(uint16_t(std::lround(32768.0 / std::cos(th))));
        t.push_back(uint16_t(std::lround(32768.0 * std::tan(th))));
    }
    return t;
}

// ---- reading the sources ----

// The lines of a source without its blank and comment (;) lines.
std::vector<std::string> DataLines(const std::string& path) {
    std::vector<std::string> lines;
    for (std::string& l : ReadLines(path))
        if (!l.empty() && l[0] != ';') lines.push_back(std::move(l));
    return lines;
}

// The map source shows the maze the way the view sees it, y upward: its
// first row is row 63, its last row 0.
std::vector<uint8_t> ReadMap(const std::string& path) {
    auto lines = DataLines(path);
    if (lines.size() != kMapSize) Fail(path + ": the map needs 64 rows");
    std::vector<uint8_t> map(kMapSize * kMapSize);
    for (int y = 0; y < kMapSize; ++y) {
        const std::string& line = lines[size_t(kMapSize - 1 - y)];
        if (line.size() != kMapSize) Fail(path + ": row " + std::to_string(y) + " is not 64 cells");
        for (int x = 0; x < kMapSize; ++x) {
            const char c = line[size_t(x)];
            uint8_t v = 0;
            if (c >= 'A' && c <= 'X') v = uint8_t(c - 'A' + 1);
            else if (c != '.') Fail(path + ": unknown cell '" + std::string(1, c) + "'");
            const bool ring = x == 0 || y == 0 || x == kMapSize - 1 || y == kMapSize - 1;
            if (ring && v == 0) Fail(path + ": the outer ring has an empty cell");
            map[size_t(64 * y + x)] = v;
        }
    }
    return map;
}

// The song's bar lines as heard, in the flight's ticks: a bar is 16 rows
// of speed x 125 / tempo engine ticks; bar 0 begins at song tick 1.  The
// flight's time origin comes about 25 ticks into the song and the sound
// leaves the output ring about 25 ticks after it is mixed, so a song tick
// is heard at about the same tick of the flight.
struct BarClock {
    double ticksPerBar;
    double Tick(double bar) const { return std::max(0.0, 1 + bar * ticksPerBar); }
};

BarClock ReadBarClock(const std::string& score) {
    int speed = 6, tempo = 125;
    for (const auto& l : ReadLines(score)) {
        std::istringstream s(l);
        std::string key;
        s >> key;
        if (key == "speed") s >> speed;
        else if (key == "tempo") s >> tempo;
    }
    if (speed < 1 || tempo < 32) Fail(score + ": no usable speed and tempo");
    return BarClock{16.0 * speed * 125 / tempo};
}

struct Waypoint {
    double tick, x, y, eye, fog;
};

std::vector<Waypoint> ReadFlight(const std::string& path, const BarClock& clock) {
    std::vector<Waypoint> w;
    for (const auto& l : DataLines(path)) {
        std::istringstream s(l);
        Waypoint p;
        double bar;
        if (!(s >> bar >> p.x >> p.y >> p.eye >> p.fog)) Fail(path + ": bad line '" + l + "'");
        p.tick = std::round(clock.Tick(bar));
        if (!w.empty() && p.tick <= w.back().tick) Fail(path + ": ticks must rise");
        w.push_back(p);
    }
    if (w.size() < 2) Fail(path + ": a flight needs two waypoints");
    return w;
}

// ---- the flight ----

struct Keyframe {
    uint32_t tick;
    uint32_t x, y;  // cell in bits 16-23, fraction in bits 0-15
    uint16_t angle;
    uint8_t eye, fog;
};

// Cubic Hermite through the waypoints (tangents from the neighbours, zero at
// the ends), as position and velocity at tick t.
struct Curve {
    const std::vector<Waypoint>& w;
    double Value(double t, double Waypoint::* f, double* slope = nullptr) const {
        size_t i = 0;
        while (i + 2 < w.size() && t > w[i + 1].tick) ++i;
        auto tangent = [&](size_t k) {
            if (k == 0 || k + 1 == w.size()) return 0.0;
            return (w[k + 1].*f - w[k - 1].*f) / (w[k + 1].tick - w[k - 1].tick);
        };
        const double t0 = w[i].tick, t1 = w[i + 1].tick, h = t1 - t0;
        const double u = std::clamp((t - t0) / h, 0.0, 1.0);
        const double p0 = w[i].*f, p1 = w[i + 1].*f, m0 = tangent(i) * h, m1 = tangent(i + 1) * h;
        const double u2 = u * u, u3 = u2 * u;
        if (slope)
            *slope = ((6 * u2 - 6 * u) * p0 + (3 * u2 - 4 * u + 1) * m0 + (-6 * u2 + 6 * u) * p1 +
                      (3 * u2 - 2 * u) * m1) / h;
        return (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
    }
};

bool Empty(const std::vector<uint8_t>& map, double x, double y) {
    if (x < 0 || y < 0 || x >= kMapSize || y >= kMapSize) return false;
    return map[size_t(64 * int(y) + int(x))] == 0;
}

// Keyframes at evenly spread ticks from 0 to the last waypoint; the last
// keyframe is repeated so that the last four share its tick, then the end
// record carries the last keyframe's values.
std::vector<Keyframe> MakeFlight(const std::vector<Waypoint>& w, const std::vector<uint8_t>& map) {
    Curve c{w};
    const double last = w.back().tick;
    const int distinct = kKeyframes - 3;
    std::vector<Keyframe> k;
    double unwrapped = 0, previous = 0;
    bool first = true;
    for (int i = 0; i < distinct; ++i) {
        const uint32_t tick = uint32_t(std::lround(last * i / (distinct - 1)));
        double vx, vy;
        const double x = c.Value(tick, &Waypoint::x, &vx), y = c.Value(tick, &Waypoint::y, &vy);
        // Heading: where the camera flies, looked up a little ahead so that
        // it turns into a bend rather than after it.
        double ax, ay;
        c.Value(std::min(last, tick + 24.0), &Waypoint::x, &ax);
        c.Value(std::min(last, tick + 24.0), &Waypoint::y, &ay);
        vx += ax, vy += ay;
        double heading = std::atan2(vy, vx) * 1024 / M_PI;  // 2048 steps a turn, +x toward +y
        if (std::hypot(vx, vy) < 1e-9) heading = previous;
        if (first) unwrapped = heading, first = false;
        else {
            double d = std::remainder(heading - previous, 2048.0);
            unwrapped += d;
        }
        previous = heading;
        // Eye height and fog: the eye follows the curve between waypoints
        // smoothly; fog is the waypoint's before this tick.
        double eye = c.Value(tick, &Waypoint::eye);
        size_t seg = 0;
        while (seg + 1 < w.size() && w[seg + 1].tick <= tick) ++seg;
        Keyframe f;
        f.tick = tick;
        f.x = uint32_t(std::lround(x * 65536));
        f.y = uint32_t(std::lround(y * 65536));
        f.angle = uint16_t(0x8000 + std::lround(unwrapped));
        f.eye = uint8_t(std::clamp(std::lround(eye), 5L, 195L));
        f.fog = uint8_t(w[seg].fog);
        k.push_back(f);
    }
    for (int i = 0; i < 3; ++i) k.push_back(k.back());
    Keyframe end = k.back();
    end.tick = kEndTick;
    end.fog = 255;
    k.push_back(end);

    // The flight never touches a wall: every point of the straight lines
    // between keyframes (as the program interpolates them) lies in an empty
    // cell, at least a quarter of a cell from any wall cell.
    for (size_t i = 0; i + 1 < k.size() - 1; ++i) {
        for (int s = 0; s <= 64; ++s) {
            const double x = (k[i].x + (double(k[i + 1].x) - k[i].x) * s / 64) / 65536.0;
            const double y = (k[i].y + (double(k[i + 1].y) - k[i].y) * s / 64) / 65536.0;
            for (double dy : {-0.25, 0.0, 0.25})
                for (double dx : {-0.25, 0.0, 0.25})
                    if (!Empty(map, x + dx, y + dy)) {
                        char msg[160];
                        std::snprintf(msg, sizeof msg, "the flight comes too near a wall at tick %u (%.2f, %.2f)",
                                      k[i].tick, x, y);
                        Fail(msg);
                    }
        }
    }
    return k;
}

std::vector<uint8_t> KeyframeBytes(const std::vector<Keyframe>& k) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    for (const auto& f : k) {
        put(f.tick, 4);
        put(f.x, 4);
        put(f.y, 4);
        put(f.angle, 2);
        put(f.eye, 1);
        put(f.fog, 1);
    }
    return b;
}

// ---- textures ----

uint32_t Hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}
double Rand(int x, int y, int seed) { return (Hash(x, y, seed) & 0xFFFFFF) / double(0x1000000); }

// Value noise that tiles over `period` cells.
double Noise(double x, double y, int period, int seed) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) { return Rand(((i % period) + period) % period, ((j % period) + period) % period, seed); };
    auto s = [](double t) { return t * t * (3 - 2 * t); };
    const double a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    return a + (b - a) * s(fx) + (c - a) * s(fy) + (a - b - c + d) * s(fx) * s(fy);
}

// Fractal noise over a 128-texel tile, 0-1: `cells` noise cells across at
// the coarsest octave.
double Fbm(double u, double v, int cells, int octaves, int seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        const int n = cells << o;
        sum += amp * Noise(u * n / kTexSize, v * n / kTexSize, n, seed + o);
        norm += amp;
        amp *= 0.5;
    }
    return sum / norm;
}

struct Texel {
    int group;
    double light;  // 0 (darkest shade 2) to 1 (full colour, shade 15)
};

uint8_t Colour(Texel t) {
    const int s = 2 + int(std::lround(std::clamp(t.light, 0.0, 1.0) * 13));
    return uint8_t(16 * t.group + s);
}

using TexelFn = std::function<Texel(int u, int v)>;

std::vector<uint8_t> Texture(const TexelFn& f) {
    std::vector<uint8_t> t(kTexSize * kTexSize);
    for (int c = 0; c < kTexSize; ++c)
        for (int r = 0; r < kTexSize; ++r) t[size_t(kTexSize * c + r)] = Colour(f(c, r));
    return t;
}

// Bevel light of a point inside a w x h block (0-1): lit top-left edges,
// shaded bottom-right edges, `e` texels wide.
double Bevel(double x, double y, double w, double h, double e) {
    if (x < e || y < e) return 0.25;
    if (x > w - 1 - e || y > h - 1 - e) return -0.3;
    return 0;
}

// Brick courses: 16 rows a course, bricks 32 wide, every other course half
// a brick along.
Texel Bricks(int u, int v) {
    const int course = v / 16, vy = v % 16;
    const int shift = (course & 1) ? 16 : 0;
    const int bx = ((u + shift) % 32), brick = (u + shift) / 32;
    const double grain = Fbm(u, v, 16, 3, 11);
    if (vy < 2 || bx < 2) return {6, 0.28 + 0.12 * grain};  // mortar
    const double tone = 0.45 + 0.25 * Rand(brick, course, 3) + 0.3 * (grain - 0.5);
    return {Rand(brick, course, 5) < 0.25 ? 1 : 14, tone + Bevel(bx - 2, vy - 2, 30, 14, 1.5)};
}

// Large stone blocks with chipped joints and weathering.
Texel Stone(int u, int v, int seed) {
    const int row = v / 32, vy = v % 32;
    const int shift = (row & 1) ? 24 : 0;
    const int bx = (u + shift) % 64, block = (u + shift) / 64;
    const double n = Fbm(u, v, 8, 4, seed);
    const double chip = Fbm(u, v, 32, 2, seed + 9);
    if (vy < 2 + chip * 2 || bx < 2 + chip * 2) return {6, 0.15 + 0.1 * n};
    const double tone = 0.42 + 0.2 * Rand(block, row, seed) + 0.45 * (n - 0.5);
    return {6, tone + Bevel(bx, vy, 64, 32, 2.5)};
}

Texel Metal(int u, int v) {
    const double streak = Fbm(u * 0.1, v * 4.0, 8, 3, 21);
    const int px = u % 64, py = v % 64;
    double l = 0.5 + 0.25 * (streak - 0.5) + 0.15 * (1.0 - v / 128.0);
    l += Bevel(px, py, 64, 64, 2);
    for (int cx : {6, 57})
        for (int cy : {6, 57}) {
            const double d = TexelRadius(px - cx, py - cy);
            if (d < 3.2) l = 0.85 - 0.2 * (px - cx + py - cy) / 3.2;  // rivet, lit from top-left
            else if (d < 4.2) l = 0.2;
        }
    return {13, l};
}

Texel Panels(int u, int v) {
    // Two panels on a frame, a light strip, a vent.
    const bool frame = u < 4 || u > 123 || v < 4 || v > 123 || (v > 62 && v < 66);
    if (frame) return {9, 0.3 + Bevel(u % 128, v % 64, 128, 64, 1) + 0.1 * Rand(u, v, 2)};
    if (v > 12 && v < 20 && u > 16 && u < 112) return {4, 0.75 + 0.25 * std::sin(u * 0.2)};  // light strip
    if (v > 80 && v < 112 && u > 20 && u < 108) return {9, (v % 6) < 3 ? 0.12 : 0.45};        // vent
    if (u > 100 && u < 108 && v > 30 && v < 38) return {(u + v) % 2 ? 5 : 11, 0.95};          // indicator
    return {9, 0.5 + 0.1 * Fbm(u, v, 8, 2, 31) + Bevel(u - 4, (v - 4) % 59, 120, 59, 2)};
}

Texel Door(int u, int v) {
    // Planked door in a stone frame with two iron bands and a ring.
    if (u < 10 || u > 117 || v < 8) return Stone(u, v, 41);
    const int plank = (u - 10) / 18;
    const double grain = Fbm(u * 3.0, v * 0.4, 8, 3, 43 + plank);
    if ((u - 10) % 18 < 1) return {10, 0.08};
    if ((v > 26 && v < 34) || (v > 98 && v < 106)) {
        const bool nail = (u - 10) % 18 == 9 && (v == 30 || v == 102);
        return {6, nail ? 0.8 : 0.3 + 0.15 * Rand(u, v, 44)};
    }
    const double d = TexelRadius(u - 96, v - 70);
    if (d > 5 && d < 8) return {6, 0.55 - 0.04 * (v - 70)};
    return {10, 0.35 + 0.4 * grain + (u - 10) % 18 * 0.004};
}

// A gold ring around the show's letter on a dark disc.
Texel Emblem(int u, int v, const std::vector<uint8_t>& glyph) {
    const double d = TexelRadius(u - 63.5, v - 63.5);
    if (d > 50) return Stone(u, v, 51);
    if (d > 44) return {5, 0.55 + 0.4 * (63.5 - v) / 63.5 * 0.5 + 0.2 * Rand(u, v, 52)};  // gold ring
    const double g = glyph[size_t(128 * v + u)] / 255.0;
    if (g > 0.5) return {11, 0.65 + 0.3 * (1 - v / 128.0)};
    return {8, 0.3 + 0.2 * Fbm(u, v, 8, 2, 53) - 0.15 * (d / 44)};
}

Texel Planks(int u, int v) {
    const int plank = v / 16, py = v % 16;
    const int offset = int(Rand(plank, 0, 61) * 128);
    const int ux = (u + offset) % 128;
    const double grain = std::sin((ux * 0.05 + Fbm(ux, v, 4, 3, 62 + plank) * 6.0) * 3.0) * 0.5 + 0.5;
    if (py == 0) return {10, 0.06};
    if (ux == 70 && plank % 2) return {10, 0.06};  // a joint
    double l = 0.3 + 0.25 * grain + 0.15 * Rand(plank, 1, 63);
    if (py == 1) l += 0.2;
    if (py == 15) l -= 0.15;
    return {plank % 3 == 1 ? 11 : 10, l};
}

Texel Tiles(int u, int v) {
    const int tx = u % 32, ty = v % 32;
    if (tx < 2 || ty < 2) return {6, 0.55};
    const double glaze = 0.55 + 0.3 * (1.0 - (tx + ty) / 62.0) + 0.1 * Fbm(u, v, 16, 2, 71);
    const bool accent = ((u / 32) + (v / 32)) % 4 == 0;
    return {accent ? 4 : 0, glaze + Bevel(tx - 2, ty - 2, 30, 30, 1)};
}

Texel Moss(int u, int v) {
    const Texel s = Stone(u, v, 81);
    const double m = Fbm(u, v, 4, 4, 82) + 0.35 * (v / 128.0);
    if (m > 0.72) return {3, 0.25 + 0.6 * Fbm(u, v, 32, 2, 83)};
    if (m > 0.64) return {15, 0.3 + 0.4 * Fbm(u, v, 32, 2, 84)};
    return s;
}

Texel Marble(int u, int v) {
    const int sx = u % 64, sy = v % 64;
    if (sx == 0 || sy == 0) return {6, 0.25};
    const double t = Fbm(u, v, 4, 5, 91);
    const double vein = std::fabs(std::sin((u * 0.03 + v * 0.05 + t * 5.0) * M_PI));
    if (vein < 0.08) return {8, 0.35 + vein * 3};
    return {6, 0.72 + 0.2 * (t - 0.5) + Bevel(sx, sy, 64, 64, 1.2) * 0.5};
}

Texel Plaster(int u, int v) {
    const double layer = std::sin((v + Fbm(u, v, 4, 2, 101) * 10) * 0.35) * 0.5 + 0.5;
    const double n = Fbm(u, v, 32, 3, 102);
    double l = 0.5 + 0.2 * layer * 0.5 + 0.3 * (n - 0.5);
    if (Fbm(u, v, 8, 3, 103) > 0.7) l -= 0.2;  // worn patches
    return {10, l};
}

Texel Pipes(int u, int v) {
    // Three copper pipes in front of a dark wall, held by brackets.
    const int centres[3] = {22, 64, 106};
    for (int c : centres) {
        const double d = (u - c) / 12.0;
        if (std::fabs(d) <= 1) {
            if (v % 48 > 40) return {6, 0.6 - 0.3 * d};  // bracket
            const double l = std::sqrt(1 - d * d) * 0.8 - 0.25 * d + 0.1 * Rand(u, v, 111);
            return {11, l};
        }
    }
    return {6, 0.1 + 0.15 * Fbm(u, v, 8, 2, 112) + ((u / 4 + v / 4) % 2 ? 0.03 : 0)};
}

Texel Grating(int u, int v) {
    const int gx = u % 16, gy = v % 16;
    const bool bar = gx < 4 || gy < 4;
    if (!bar) return {13, 0.03 + 0.05 * Rand(u, v, 121)};  // the dark behind
    double l = 0.45 + 0.2 * Fbm(u, v, 16, 2, 122);
    if (gx == 0 || gy == 0) l += 0.3;
    if (gx == 3 || gy == 3) l -= 0.2;
    if (Fbm(u, v, 8, 3, 123) > 0.68) return {11, l * 0.8};  // rust
    return {13, l};
}

Texel Mosaic(int u, int v) {
    const int tx = u % 8, ty = v % 8, cx = u / 8, cy = v / 8;
    if (tx == 0 || ty == 0) return {6, 0.2};
    // A diamond pattern in three colours.
    const int d = std::abs(cx % 16 - 8) + std::abs(cy % 16 - 8);
    const int group = d < 3 ? 5 : d < 6 ? 7 : d < 8 ? 0 : 6;
    return {group, 0.55 + 0.3 * Rand(cx, cy, 131) - 0.05 * (tx + ty) / 7.0};
}

std::vector<std::vector<uint8_t>> MakeTextures() {
    std::vector<uint8_t> glyph(128 * 128);
    // The letter narrowed in texels like every round thing on the walls.
    Font font(DejaVuFont("DejaVuSerif-Bold.ttf"), 76, kTexelWidth);
    if (!font.ok()) Fail("cannot open the DejaVu serif font");
    const std::string mark = "P";
    font.DrawText(glyph, 128, 128, 64 - font.TextWidth(mark) / 2, 91, mark);
    std::vector<TexelFn> fns = {
        Bricks,
        [](int u, int v) { return Stone(u, v, 17); },
        Metal,
        Panels,
        Door,
        [&](int u, int v) { return Emblem(u, v, glyph); },
        Planks,
        Tiles,
        Moss,
        Marble,
        Plaster,
        Pipes,
        Grating,
        Mosaic,
    };
    std::vector<std::vector<uint8_t>> t;
    for (auto& f : fns) t.push_back(Texture(f));
    return t;
}

// ---- backdrop ----

// A moonlit city over hills in eight grey levels (colour group div 2), and
// in each colour group's low bit a hidden image, the show's name in a ring,
// that appears when the backdrop's colours are switched.  The windows show
// the backdrop at their screen position: the gallery's windows line the
// left of the view, so the moon stands low on the left over the towers.
// Round things are drawn for the 4:3 screen, whose pixels are 1.2 times as
// tall as wide: a circle is 1.2 times as many pixels wide as tall.
std::vector<uint8_t> MakeBackdrop(std::vector<uint8_t>& hidden, std::vector<uint8_t>& region) {
    std::vector<double> level(kBackW * kBackH);
    auto fbm = [](double x, double y, int seed) {
        double s = 0, a = 0.5, n = 0;
        for (int o = 0; o < 5; ++o) {
            const int p = 1 << 12;
            s += a * Noise(x * (1 << o), y * (1 << o), p, seed + o);
            n += a;
            a *= 0.5;
        }
        return s / n;
    };
    region.assign(kBackW * kBackH, kOther);
    for (int y = 0; y < kBackH; ++y)
        for (int x = 0; x < kBackW; ++x) {
            uint8_t& what = region[size_t(kBackW * y + x)];
            double l = 0.6 + 2.2 * y / kBackH;  // sky brightens toward the horizon
            const double cl = fbm(x / 60.0, y / 22.0, 7);
            if (cl > 0.5) l += (cl - 0.5) * 7;  // clouds
            const double md = std::hypot((x - kMoonX) / kPixelAspect, y - kMoonY);
            if (md < kMoonRadius) what = kMoon, l = 6.6 + 0.8 * fbm(x / 9.6, y / 8.0, 3) - (md > kMoonRadius - 2.5 ? 0.8 : 0);
            else if (md < 3 * kMoonRadius) {
                const double h = 1 - (md - kMoonRadius) / (2 * kMoonRadius);
                l += 2.2 * h * h;  // halo
            }
            if (Rand(x, y, 99) > 0.996 && y < 110 && md > kMoonRadius + 8) l = 6.5;  // stars
            const double hill = 128 + 18 * std::sin(x / 37.0) + 10 * std::sin(x / 13.0 + 1) + 6 * fbm(x / 20.0, 0, 5);
            if (y > hill) l = 1.0 + 0.6 * fbm(x / 10.0, y / 10.0, 8);
            // City: blocks of towers with lit windows.
            const int col = x / 9;
            const double towerTop = 140 - 50 * Rand(col, 0, 12) * Rand(col, 1, 13) - 12 * Rand(col, 2, 14);
            if (y > towerTop && (x % 9) != 0 && y <= 178) {
                what = kTower, l = 0.3;
                if ((x % 3) == 1 && (y % 5) == 2 && Rand(x / 3, y / 5, 15) > 0.55) l = 5.5 + Rand(x, y, 16);
            }
            if (y > 178) l = 1.2 + 0.8 * std::fabs(std::sin(x / 7.0 + y * 0.9)) * (y - 178) / 22.0;  // water
            level[size_t(kBackW * y + x)] = std::clamp(l, 0.0, 7.0);
        }
    // The hidden image: the name in letters drawn for the 4:3 screen, inside
    // an oval frame (1.6 times as many pixels wide as tall, a third wider
    // than tall on the screen) that holds the long name.
    std::vector<uint8_t> mask(kBackW * kBackH);
    Font font(DejaVuFont("DejaVuSans-Bold.ttf"), 30, kPixelAspect);
    if (!font.ok()) Fail("cannot open the DejaVu font");
    const std::string name = "PELUMBRIA";
    font.DrawText(mask, kBackW, kBackH, (kBackW - font.TextWidth(name)) / 2, 111, name);
    hidden.assign(kBackW * kBackH, 0);
    for (int y = 0; y < kBackH; ++y)
        for (int x = 0; x < kBackW; ++x) {
            const double r = std::hypot((x - 160) / 1.6, y - 100.0);
            const bool ring = r > 88 && r < 96;
            const bool stripe = (y == 36 || y == 164) && x > 40 && x < 280;
            hidden[size_t(kBackW * y + x)] = (mask[size_t(kBackW * y + x)] > 110 || ring || stripe) ? 1 : 0;
        }
    // Ordered dithering of the grey levels.
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::vector<uint8_t> pic(kBackW * kBackH);
    for (int y = 0; y < kBackH; ++y)
        for (int x = 0; x < kBackW; ++x) {
            const double l = level[size_t(kBackW * y + x)] + (kBayer[y & 3][x & 3] + 0.5) / 16 - 0.5;
            const int g = std::clamp(int(std::lround(l)), 0, 7);
            pic[size_t(kBackW * y + x)] = uint8_t(16 * (2 * g + hidden[size_t(kBackW * y + x)]));
        }
    return pic;
}

// ---- previews ----

void Preview(const std::string& dir, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& map,
             const std::vector<std::vector<uint8_t>>& tex, const std::vector<uint8_t>& backdrop,
             const std::vector<Keyframe>& flight) {
    bool ok = WritePngPalette(dir + "/palette.png", palette.data());
    // Textures: 7 x 2 sheet, each shown upright (rows down, columns across).
    const int sw = 7 * 130, sh = 2 * 130;
    std::vector<uint8_t> sheet(size_t(sw * sh), 0);
    for (int i = 0; i < kTextures; ++i)
        for (int c = 0; c < kTexSize; ++c)
            for (int r = 0; r < kTexSize; ++r)
                sheet[size_t((i / 7 * 130 + 1 + r) * sw + i % 7 * 130 + 1 + c)] = tex[size_t(i)][size_t(128 * c + r)];
    ok &= WritePngIndexed(dir + "/textures.png", sw, sh, sheet.data(), palette.data(), 2, 2);
    ok &= WritePngIndexed(dir + "/backdrop.png", kBackW, kBackH, backdrop.data(), palette.data(), 2, 2);
    std::vector<uint8_t> switched = palette;
    for (int g = 0; g < 16; ++g) {
        switched[size_t(48 * g)] = 0;
        switched[size_t(48 * g + 1)] = g & 1 ? 34 : 0;
        switched[size_t(48 * g + 2)] = 0;
    }
    ok &= WritePngIndexed(dir + "/backdrop_switched.png", kBackW, kBackH, backdrop.data(), switched.data(), 2, 2);
    // The map from above the way the view sees it (y upward, so that a turn
    // toward +y is a turn to the left), 8 x 8 dots a cell, walls in their
    // texture's middle colour, windows white, the flight's path in yellow,
    // each keyframe's heading in red.
    const int s = 8, mw = kMapSize * s;
    std::vector<uint8_t> rgb(size_t(mw * mw * 3), 0);
    auto dot = [&](int x, int up, uint8_t r, uint8_t g, uint8_t b) {
        const int y = mw - 1 - up;
        if (x < 0 || y < 0 || x >= mw || y >= mw) return;
        uint8_t* p = &rgb[size_t((y * mw + x) * 3)];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            const uint8_t v = map[size_t(64 * y + x)];
            uint8_t c[3] = {24, 24, 24};
            if (v == kWindowCell) c[0] = c[1] = c[2] = 240;
            else if (v) {
                // The texture most of a cell's faces show (the program's
                // texture table, reduced for the preview).
                static const int kMostly[25] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 3,
                                                1, 1, 6, 7, 8, 9, 10, 10, 11, 12, 13, 1};
                const auto& t = tex[size_t(kMostly[v])];
                int sum[3] = {};
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < kTexSize * kTexSize; i += 97) sum[k] += Vga8(palette[size_t(3 * t[size_t(i)] + k)]);
                const int n = (kTexSize * kTexSize + 96) / 97;
                uint8_t col3[3] = {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
                for (int k = 0; k < 3; ++k) c[k] = col3[k];
            }
            for (int j = 0; j < s; ++j)
                for (int i = 0; i < s; ++i) dot(x * s + i, y * s + j, c[0], c[1], c[2]);
        }
    for (size_t i = 0; i + 1 < flight.size() - 1; ++i)
        for (int k = 0; k < 32; ++k) {
            const double x = (flight[i].x + (double(flight[i + 1].x) - flight[i].x) * k / 32) / 65536.0;
            const double y = (flight[i].y + (double(flight[i + 1].y) - flight[i].y) * k / 32) / 65536.0;
            dot(int(x * s), int(y * s), 255, 230, 0);
        }
    for (size_t i = 0; i < flight.size() - 1; ++i) {
        const double x = flight[i].x / 65536.0 * s, y = flight[i].y / 65536.0 * s;
        const double a = (flight[i].angle & 0x7FF) * M_PI / 1024;
        for (int k = 0; k < 6; ++k) dot(int(x + k * std::cos(a)), int(y + k * std::sin(a)), 255, 40, 40);
    }
    ok &= WritePngRgb(dir + "/map.png", mw, mw, rgb);
    if (!ok) Fail("cannot write the previews");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) Fail("usage: mazegen ASSET_DIR OUT.cpp PREVIEW_DIR REGIONS.cpp");
    const std::string assets = argv[1];
    const auto map = ReadMap(assets + "/map.txt");
    const auto clock = ReadBarClock(assets + "/../music/pelumbri005.score");
    const auto flight = MakeFlight(ReadFlight(assets + "/flight.txt", clock), map);
    const auto palette = MakeMazePalette();
    const auto textures = MakeTextures();
    std::vector<uint8_t> hidden, region;
    const auto backdrop = MakeBackdrop(hidden, region);

    SourceWriter out(argv[2], "pel::fx::maze", "the maze flight's map, textures, backdrop, palette and flight");
    out.Bytes("MazeMap", map);
    out.Words("SecTanTable", MakeSecTanTable());
    std::vector<uint8_t> all;
    for (const auto& t : textures) all.insert(all.end(), t.begin(), t.end());
    out.Bytes("MazeTexture", all);
    out.Bytes("BackdropPicture", backdrop);
    out.Bytes("MazePalette", palette);
    out.Bytes("GradientTable", MakeGradientTable());
    out.Bytes("KeyframeTable", KeyframeBytes(flight));
    if (!out.Finish()) return 1;
    SourceWriter regions(argv[4], "pel::fx::maze", "what each pixel of the maze's backdrop shows");
    regions.Bytes("BackdropRegion", region);
    if (!regions.Finish()) return 1;
    Preview(argv[3], palette, map, textures, backdrop, flight);
    return 0;
}
