#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "genlib.hpp"
#include "glass_model.hpp"

namespace pel::glassgen {

Params ReadParams(const std::string& path) {
    std::ifstream in(path);
    if (!in) gen::Fail("glassgen: cannot read " + path);
    Params p;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string key;
        if (!(s >> key)) continue;
        std::vector<double> v;
        double d;
        while (s >> d) v.push_back(d);
        if (!s.eof()) gen::Fail(path + ": bad number in '" + line + "'");
        p[key].push_back(v);
    }
    return p;
}

const std::vector<double>& One(const Params& p, const std::string& key, size_t count) {
    auto it = p.find(key);
    if (it == p.end() || it->second.size() != 1 || it->second[0].size() != count)
        gen::Fail("glassgen: needs one '" + key + "' line of " + std::to_string(count) + " numbers");
    return it->second[0];
}

namespace {

// Distance of pixel (x, y) of the 48 x 48 square from the ball's centre, in
// radii (the disc: at most 1).
double Rho(double u, double w) { return std::sqrt(u * u + w * w) / kHalf; }

uint8_t To6(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 63.0))); }

}  // namespace

GlassModel BuildModel(const Params& p) {
    GlassModel g;
    // the disc: pixel centres within the radius
    for (int m = 0; m < kHalf; ++m)
        for (int r = 0; r < kHalf; ++r)
            if (Rho(kHalf - 0.5 - m, kHalf - 0.5 - r) <= 1.0) ++g.rows[size_t(m)];
    for (int k = 0; k < kHalf; ++k) {
        const int m = k / 6 + 4 * (k % 6);
        g.entries.push_back({m, kHalf - g.rows[size_t(m)]});
    }

    // palette: black but for the glass, a ramp from the interior to the rim
    // and then to the highlight
    const auto& inner = One(p, "interior", 3);
    const auto& rim = One(p, "rim", 3);
    const auto& hi = One(p, "highlight", 3);
    g.palette.assign(768, 0);
    for (int c = kFirstGlassColour; c <= kLastGlassColour; ++c) {
        const bool high = c >= kHighlightFirst;
        const double t = high ? double(c - kHighlightFirst + 1) / (kLastGlassColour - kHighlightFirst + 1)
                              : double(c - kFirstGlassColour) / (kHighlightFirst - 1 - kFirstGlassColour);
        for (int k = 0; k < 3; ++k)
            g.palette[size_t(3 * c + k)] = To6(high ? rim[size_t(k)] + (hi[size_t(k)] - rim[size_t(k)]) * t
                                                    : inner[size_t(k)] + (rim[size_t(k)] - inner[size_t(k)]) * std::pow(t, 1.3));
    }

    // own colours: a dark body, a brighter rim (more reflection at a grazing
    // angle), light gathered on the side away from the light, and a highlight
    const auto& L = One(p, "light", 3);
    const double ll = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    const double lx = L[0] / ll, ly = L[1] / ll, lz = L[2] / ll;
    const double lxy = std::sqrt(lx * lx + ly * ly);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double nx = (x + 0.5 - kHalf) / kHalf, ny = (y + 0.5 - kHalf) / kHalf;
            const double rho2 = nx * nx + ny * ny;
            if (rho2 > 1.0) continue;
            const double nz = std::sqrt(1 - rho2);
            const double fresnel = std::pow(1 - nz, 2.2);
            const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
            const double away = std::max(0.0, -(nx * lx + ny * ly) / lxy);
            const double caustic = std::pow(away, 3) * rho2;
            double t = 0.08 + 0.62 * fresnel + 0.24 * diffuse + 0.45 * caustic;
            t = std::clamp(t, 0.0, 1.0);
            uint8_t colour = uint8_t(kFirstGlassColour + std::lround(t * (kHighlightFirst - 1 - kFirstGlassColour)));
            // mirror of the light about the normal, seen along z
            const double rz = 2 * nz * (nx * lx + ny * ly + nz * lz) - lz;
            const double specular = std::pow(std::max(0.0, rz), 28);
            if (specular > 0.3)
                colour = uint8_t(kHighlightFirst +
                                 std::lround((specular - 0.3) / 0.7 * (kLastGlassColour - kHighlightFirst)));
            g.own[size_t(y * kSize + x)] = colour;
        }

    // lens records of each level
    const double plane = One(p, "plane", 1)[0], depth = One(p, "depth", 1)[0];
    const double flat = One(p, "flat", 1)[0], eta = One(p, "index", 1)[0];
    const auto& shift = One(p, "shift", 3);
    const auto& limit = One(p, "limit", 2);
    g.lens.resize(kLevels);
    for (int level = 0; level < kLevels; ++level)
        for (const ColumnEntry& e : g.entries)
            for (int r = e.first; r < kHalf; ++r) {
                const double u = kHalf - 0.5 - e.m, w = kHalf - 0.5 - r;  // left of and above the centre
                const double rho = Rho(u, w);
                Lens lens;
                // hidden once the sphere's front surface here lies behind the picture
                lens.hide = level - depth * std::sqrt(1 - rho * rho) > plane;
                // a ray refracted into the sphere and out again turns by twice
                // the difference of the angles; the shift grows with the
                // distance from the level where the ball lies flat on the
                // picture, and steeply toward the rim (a power of the turn's
                // tangent), so the middle of the ball stays clearer
                const double theta = std::asin(rho), inside = std::asin(rho / eta);
                const double turn = std::min(2 * (theta - inside), 80.0 * M_PI / 180.0);
                const double dist = level - flat;
                const double pixels = std::fabs(dist) * (dist < 0 ? shift[0] : shift[1]) * std::pow(std::tan(turn), shift[2]);
                // a shift of less than a pixel leaves the record plain, so the
                // clear middle is round
                if (pixels >= 1.0) {
                    lens.h = int(std::min(limit[0], std::round(pixels * u / (rho * kHalf))));
                    lens.v = int(std::min(limit[1], std::round(pixels * w / (rho * kHalf))));
                }
                g.lens[size_t(level)].push_back(lens);
            }
    return g;
}

namespace {

void Word(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

}  // namespace

std::vector<uint8_t> ShapeTable(const GlassModel& g) {
    std::vector<uint8_t> t;
    for (const ColumnEntry& e : g.entries) {
        Word(t, unsigned(e.first * 80));
        Word(t, unsigned(e.m));  // not read by the renderer: the column, for a reader of the table
        Word(t, unsigned(kHalf - e.first));
        for (int r = e.first; r < kHalf; ++r) {
            const int m = e.m, mm = kSize - 1 - m, rr = kSize - 1 - r;
            t.push_back(g.own[size_t(r * kSize + m)]);
            t.push_back(g.own[size_t(rr * kSize + m)]);
            t.push_back(g.own[size_t(r * kSize + mm)]);
            t.push_back(g.own[size_t(rr * kSize + mm)]);
            Word(t, unsigned((kSize - 1 - 2 * r) * 80));
        }
    }
    return t;
}

std::vector<uint8_t> LensStreams(const GlassModel& g, std::vector<uint16_t>& offsets) {
    std::vector<uint8_t> s;
    offsets.clear();
    for (const std::vector<Lens>& level : g.lens) {
        offsets.push_back(uint16_t(s.size()));
        for (const Lens& l : level) {
            const bool plain = l.h == 0 && l.v == 0;
            s.push_back(uint8_t((l.hide ? 0x80 : 0) | (plain ? 0x60 : 0)));
            if (!plain) {
                Word(s, unsigned(l.h));
                Word(s, unsigned(l.v * 320));
            }
        }
    }
    if (s.size() > 0xFFFF) gen::Fail("glassgen: lens streams too large for 16-bit offsets");
    return s;
}

// Byte columns (relative to the ball's first byte) that the disc can touch
// in each row, at any of the four alignments.
std::vector<uint16_t> RestoreOutline(const GlassModel& g) {
    std::vector<uint16_t> out;
    int pos = 0;  // byte position after the previous record
    for (int row = 0; row < kSize; ++row) {
        int lo = 1000, hi = -1;
        for (int x = 0; x < kSize; ++x)
            if (g.own[size_t(row * kSize + x)])
                for (int align = 0; align < 4; ++align) {
                    lo = std::min(lo, (align + x) / 4);
                    hi = std::max(hi, (align + x) / 4);
                }
        if (hi < 0) gen::Fail("glassgen: an empty row in the disc");
        const int first = row * 80 + lo;
        out.push_back(uint16_t(first - pos));
        out.push_back(uint16_t(hi - lo + 1));
        pos = row * 80 + hi + 1;
    }
    return out;
}

}  // namespace pel::glassgen
