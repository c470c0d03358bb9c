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

uint8_t To6(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 63.0))); }

constexpr double kBody = 0.25;  // the body's shade in the middle, from rim (0) to sheen (1)

// The ball as the shape's disc shows it on a 4:3 screen, where a pixel is
// `aspect` times as tall as it is wide: 48 pixels wide and 48 rows, so 1.2
// times as tall as wide.  Its outline, rim and depth follow the disc; the
// glass bends light as a sphere as wide as the disc on the screen does, so
// what is seen through it keeps its shape on the screen.  Screen units are
// pixel widths, x right, y down, z toward the viewer.
struct Point {
    double rho;   // distance from the centre in radii of the disc: at most 1 inside it
    double X, Y;  // offset from the centre on the screen
    double N[3];  // the sphere's unit normal there (grazing beyond its outline)
    double edge;  // distance to the disc's outline on the screen
};

Point At(double u, double w, double aspect) {
    Point p;
    const double nx = u / kHalf, ny = w / kHalf;
    p.rho = std::sqrt(nx * nx + ny * ny);
    p.X = u, p.Y = w * aspect;
    const double r = std::hypot(p.X, p.Y) / kHalf;
    const double s = std::min(r, 1.0) / std::max(r, 1e-9);
    p.N[0] = p.X / kHalf * s, p.N[1] = p.Y / kHalf * s;
    p.N[2] = std::sqrt(std::max(0.0, 1 - p.N[0] * p.N[0] - p.N[1] * p.N[1]));
    // the outline's screen radius in this pixel's direction
    const double radius = p.rho > 0 ? kHalf * std::sqrt(nx * nx + aspect * aspect * ny * ny) / p.rho : kHalf;
    p.edge = (1 - p.rho) * radius;
    return p;
}

Point AtPixel(int x, int y, double aspect) { return At(x + 0.5 - kHalf, y + 0.5 - kHalf, aspect); }

}  // namespace

GlassModel BuildModel(const Params& p) {
    GlassModel g;
    // the disc: pixel centres within the radius
    for (int m = 0; m < kHalf; ++m)
        for (int r = 0; r < kHalf; ++r)
            if (At(kHalf - 0.5 - m, kHalf - 0.5 - r, 1).rho <= 1.0) ++g.rows[size_t(m)];
    for (int k = 0; k < kHalf; ++k) {
        const int m = k / 6 + 4 * (k % 6);
        g.entries.push_back({m, kHalf - g.rows[size_t(m)]});
    }
    const double aspect = One(p, "aspect", 1)[0];

    // palette: black but for the glass: the body's ramp from its dark rim to
    // its brightest sheen, the light it gathers below, and the highlight
    const auto& rimColour = One(p, "rim", 3);
    const auto& sheen = One(p, "sheen", 3);
    const auto& caustic = One(p, "caustic", 3);
    const auto& hi = One(p, "highlight", 3);
    const auto& halo = One(p, "halo", 3);
    g.palette.assign(768, 0);
    auto ramp = [&](int first, int last, const std::vector<double>& from, const std::vector<double>& to) {
        for (int c = first; c <= last; ++c) {
            const double t = double(c - first) / (last - first);
            for (int k = 0; k < 3; ++k)
                g.palette[size_t(3 * c + k)] = To6(from[size_t(k)] + (to[size_t(k)] - from[size_t(k)]) * t);
        }
    };
    ramp(kFirstGlassColour, kCausticFirst - 1, rimColour, sheen);
    // the glow and the highlight rise from a light edge
    ramp(kCausticFirst, kHighlightFirst - 1, halo, caustic);
    ramp(kHighlightFirst, kLastGlassColour, halo, hi);
    const int bodyColours = kCausticFirst - kFirstGlassColour;
    const int causticColours = kHighlightFirst - kCausticFirst;
    const int highColours = kLastGlassColour + 1 - kHighlightFirst;

    // The light, high in front on the vertical centre line, so that its
    // highlight and the glow it throws through the glass onto the lower
    // side lie on one record's mirror pixels (top and bottom of a column).
    // The highlight lies where the light's mirror about the normal points at
    // the eye, and is a round spot on the screen of `spot` pixel widths.
    const auto& L = One(p, "light", 3);
    const double ll = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    const double light[3] = {L[0] / ll, L[1] / ll, L[2] / ll};
    const double rimWidth = One(p, "rimwidth", 1)[0];
    const double spotRadius = One(p, "spot", 1)[0];
    double spotX = 0, spotY = 0, best = -1;  // screen offset of the highlight's centre
    for (double w = -kHalf; w <= 0; w += 0.25) {
        const Point q = At(0, w, aspect);
        const double nl = q.N[0] * light[0] + q.N[1] * light[1] + q.N[2] * light[2];
        const double rz = 2 * q.N[2] * nl - light[2];
        if (q.rho < 1 && rz > best) best = rz, spotY = w * aspect;
    }
    auto specular = [&](int x, int y) {
        const double dx = x + 0.5 - kHalf - spotX, dy = (y + 0.5 - kHalf) * aspect - spotY;
        return std::max(0.0, 1 - (dx * dx + dy * dy) / (spotRadius * spotRadius));
    };
    std::array<bool, kSize * kSize> litPixel{};  // pixels of the highlight
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const Point q = AtPixel(x, y, aspect);
            if (q.rho > 1.0) continue;
            // the body, seen where nothing shows through: dim in the middle,
            // brighter toward the outline as the glass reflects more at a
            // grazing angle, and dark on the outline itself
            double t;
            if (q.edge < rimWidth) t = 0.12 * q.edge / rimWidth;
            else t = kBody + (1 - kBody) * std::pow(1 - std::sqrt(1 - q.rho * q.rho), 1.5);
            uint8_t colour = uint8_t(kFirstGlassColour + std::lround(std::clamp(t, 0.0, 1.0) * (bodyColours - 1)));
            // the highlight at this pixel, or below the centre at its mirror
            const double top = specular(x, y < kHalf ? y : kSize - 1 - y);
            if (y < kHalf && top > 0) {
                litPixel[size_t(y * kSize + x)] = true;
                colour = uint8_t(kHighlightFirst + std::lround(top * (highColours - 1)));
            } else if (top > 0) {
                // below: the glow of the light gathered through the glass,
                // in the highlight's mirror place
                colour = uint8_t(kCausticFirst + std::lround(top * (causticColours - 1)));
            }
            g.own[size_t(y * kSize + x)] = colour;
        }

    // lens records of each level
    const double plane = One(p, "plane", 1)[0], depth = One(p, "depth", 1)[0];
    const double flat = One(p, "flat", 1)[0], eta = One(p, "index", 1)[0];
    const auto& shift = One(p, "shift", 2);
    const double maxTurn = One(p, "turn", 1)[0] * M_PI / 180.0;
    const auto& limit = One(p, "limit", 2);
    g.lens.resize(kLevels);
    std::array<bool, kLevels> deep{};  // a level at which some record hides
    for (int level = 0; level < kLevels; ++level) {
        std::vector<Lens>& records = g.lens[size_t(level)];
        bool anyHidden = false;
        for (const ColumnEntry& e : g.entries)
            for (int r = e.first; r < kHalf; ++r) {
                // the record's top-left pixel, left of and above the centre
                const Point q = AtPixel(e.m, r, aspect);
                Lens lens;
                // hidden once the sphere's front surface here lies behind the picture
                lens.hide = level - depth * std::sqrt(1 - q.rho * q.rho) > plane;
                anyHidden = anyHidden || lens.hide;
                // at the level where the ball lies flat on the picture it
                // shows only its own colours; elsewhere the outline's rim
                // and the highlight do, and the rest shows the picture
                const bool lit = litPixel[size_t(r * kSize + e.m)] || litPixel[size_t(r * kSize + kSize - 1 - e.m)];
                lens.plain = level == int(flat) || q.edge < rimWidth || lit;
                if (!lens.plain) {
                    // A ray along z meets the surface at the angle theta to
                    // the normal and leaves the glass turned by twice the
                    // difference between theta and the angle inside; the
                    // picture seen there lies that turn's tangent times the
                    // ball's distance from the picture further out (on the
                    // screen, along the normal).  The middle shows the
                    // picture nearly as it is, the edge a wide sweep of it
                    // drawn together.
                    const double theta = std::acos(std::clamp(q.N[2], -1.0, 1.0));
                    const double inside = std::asin(std::sin(theta) / eta);
                    const double turn = std::min(2 * (theta - inside), maxTurn);
                    const double dist = level - flat;
                    const double pixels = std::fabs(dist) * (dist < 0 ? shift[0] : shift[1]) * std::tan(turn);
                    const double along = std::hypot(q.X, q.Y);
                    const double dx = pixels * std::fabs(q.X) / along, dy = pixels * std::fabs(q.Y) / along;
                    lens.h = int(std::min(limit[0], std::round(dx)));
                    lens.v = int(std::min(limit[1], std::round(dy / aspect)));
                }
                records.push_back(lens);
            }
        deep[size_t(level)] = anyHidden;
    }
    // The streams share 64 KB: the whole glass is clear only at the levels in
    // front of the picture, where nothing hides.  Deeper, where the ball shows
    // mostly over the dissolved sky, the records that shift less than a
    // threshold keep the glass's own colours: the smallest threshold that fits.
    for (int least = 1;; ++least) {
        size_t bytes = 0;
        for (int level = 0; level < kLevels; ++level)
            for (const Lens& l : g.lens[size_t(level)])
                bytes += l.plain || (deep[size_t(level)] && std::max(l.h, l.v) < least) ? 1 : 5;
        if (bytes <= 0xFFFF) {
            for (int level = 0; level < kLevels; ++level)
                for (Lens& l : g.lens[size_t(level)])
                    if (deep[size_t(level)] && std::max(l.h, l.v) < least) l.plain = true;
            break;
        }
        if (least > limit[0]) gen::Fail("glassgen: the clear levels alone overfill the lens streams");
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
            s.push_back(uint8_t((l.hide ? 0x80 : 0) | (l.plain ? 0x60 : 0)));
            if (!l.plain) {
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
