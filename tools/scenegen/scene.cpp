/*
 * Turns a text description of a terrace into a Scene, then renders it by casting rays from the
 * eye. ReadScene fills the structure that everything else only reads. RenderScene sends nine rays
 * through each pixel with PixelRay, and Tracer::Shade colours each one: Trace finds the nearest
 * solid surface, and a ray that meets none goes to Background for sea, mountains or sky. A sky
 * flag travels back beside each colour and decides how a pixel's samples are averaged. All noise
 * comes from an integer hash with fixed seeds, so the same description gives the same picture.
 */
#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace pel::scenegen {

using gen::Rgb;

namespace {

// ---- description ----

std::vector<double> Numbers(std::istringstream& in) {
    // Reading stops at the first token that is not a number, so the caller's count check is what
    // notices a value cut short by a typing slip.
    std::vector<double> v;
    double d;
    while (in >> d) v.push_back(d);
    return v;
}

// Reads v[i] to v[i + 2] without a bounds check; callers must have checked the count first.
Rgb At(const std::vector<double>& v, size_t i) { return {float(v[i]), float(v[i + 1]), float(v[i + 2])}; }

}  // namespace

Scene ReadScene(const std::string& path) {
    std::ifstream file(path);
    if (!file) gen::Fail("scenegen: cannot read " + path);
    Scene s;
    std::string line;
    int lineNo = 0;
    while (std::getline(file, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string key;
        // Catches lines holding nothing but spaces, which the empty test above lets through.
        if (!(in >> key)) continue;
        const std::vector<double> v = Numbers(in);
        // Has to run before a branch indexes v, since the element accesses below are unchecked.
        auto need = [&](size_t n) {
            if (v.size() != n)
                gen::Fail(path + ":" + std::to_string(lineNo) + ": '" + key + "' takes " + std::to_string(n) +
                          " numbers");
        };
        // Keywords may come in any order. A repeated single setting such as this one overwrites
        // the earlier one, while mountains, column, box and sphere add an entry each; a keyword
        // left out keeps the default in Scene.
        if (key == "camera") {
            need(5);
            s.eye = {v[0], v[1], v[2]};
            s.focal = v[3];
            s.horizonRow = v[4];
        } else if (key == "sun") {
            need(6);
            s.sunDir = {v[0], v[1], v[2]};
            s.sun = At(v, 3);
        } else if (key == "ambient") {
            need(6);
            s.ambientTop = At(v, 0);
            s.ambientBottom = At(v, 3);
        } else if (key == "sky") {
            need(9);
            s.skyTop = At(v, 0);
            s.skyHorizon = At(v, 3);
            s.skyBand = At(v, 6);
        } else if (key == "mountains") {
            need(8);
            // File order matters here: Background searches the ranges from last to first, so the
            // nearest range must be listed last.
            s.ranges.push_back({unsigned(v[0]), v[1], v[2], v[3], At(v, 4), v[7]});
        } else if (key == "sea") {
            need(4);
            s.sea = At(v, 0);
            s.sparkle = v[3];
        } else if (key == "floor") {
            need(8);
            s.tile = v[0];
            s.marbleA = At(v, 1);
            s.marbleB = At(v, 4);
            s.floorEdge = v[7];
        } else if (key == "parapet") {
            need(3);
            s.parapetZ = v[0];
            s.parapetHeight = v[1];
            s.parapetDepth = v[2];
        } else if (key == "stone") {
            need(3);
            s.stone = At(v, 0);
        } else if (key == "column") {
            need(5);
            s.columns.push_back({v[0], v[1], v[2], v[3], int(v[4])});
        } else if (key == "box") {
            need(6);
            s.boxes.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
        } else if (key == "sphere") {
            need(7);
            s.spheres.push_back({{v[0], v[1], v[2]}, v[3], At(v, 4)});
        } else {
            gen::Fail(path + ":" + std::to_string(lineNo) + ": unknown keyword '" + key + "'");
        }
    }
    return s;
}

namespace {

// ---- vectors and colours ----

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Needs a vector of non-zero length.
Vec Norm(Vec a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
// Expects n of unit length. With d = (0.6, -0.8, 0) and n = (0, 1, 0) the dot product is -0.8, so
// the result is (0.6, 0.8, 0).
Vec Reflect(Vec d, Vec n) { return d - n * (2 * Dot(d, n)); }

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {float(a.r * k), float(a.g * k), float(a.b * k)}; }
Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
Rgb Mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }

// ---- deterministic noise ----

double Hash(int x, int y, unsigned seed) {
    // Unsigned arithmetic wraps, so negative cell numbers are fine and the sums cannot overflow in
    // an undefined way.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Keeps 24 bits and divides by their largest value, giving 0 to 1 with both ends possible.
    return double((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}

// The slope is zero at t = 0 and t = 1, so neighbouring noise cells join without a visible crease.
double Smooth(double t) { return t * t * (3 - 2 * t); }

double Noise2(double x, double y, unsigned seed) {
    // floor rather than a plain cast, which would round toward zero: x = -0.3 must give cell -1
    // and fraction 0.7, or the cells around zero would fold together.
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double fx = Smooth(x - ix), fy = Smooth(y - iy);
    const double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

double Fractal(double x, double y, unsigned seed, int octaves, double rough) {
    double sum = 0, amp = 1, total = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own seed, so the lattices of different octaves do not repeat one
        // another.
        sum += Noise2(x, y, seed + unsigned(o) * 17u) * amp;
        total += amp;
        amp *= rough;
        x *= 2, y *= 2;
    }
    // Dividing by the summed weights keeps the result within 0 to 1 for any octave count from 1
    // up; three octaves at rough 0.5 weigh 1 + 0.5 + 0.25 = 1.75.
    return sum / total;
}

// ---- the tracer ----

enum class Material { None, Floor, Stone, Fluted, Polished };

// The running nearest hit. t doubles as the limit for later tests: the shape functions change t
// and normal only when they find something closer, and return true so that Trace can set the
// material and colour to match.
struct Hit {
    double t = 1e30;
    Vec normal;
    Material material = Material::None;
    Rgb colour;
    double flutePhase = 0;  // fluted columns: angle x flutes
};

// Narrows the stretch [t0, t1] in which the ray is inside all three pairs of planes. From (0, 1,
// 0) along +z, a box with z 5 to 6 around that line gives t0 = 5, t1 = 6 and normal (0, 0, -1).
bool HitBox(Vec o, Vec d, const Box& b, Hit& hit) {
    double t0 = -1e30, t1 = 1e30;
    Vec n0;
    const double lo[3] = {b.x0, b.y0, b.z0}, hi[3] = {b.x1, b.y1, b.z1};
    const double oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of planes would divide by almost zero; it can only hit if
        // its origin already lies between them.
        if (std::fabs(dd[a]) < 1e-12) {
            if (oo[a] < lo[a] || oo[a] > hi[a]) return false;
            continue;
        }
        double ta = (lo[a] - oo[a]) / dd[a], tb = (hi[a] - oo[a]) / dd[a];
        // The normal must face outward: -1 for entry through the low face, +1 when the swap shows
        // that the ray runs toward lower values and enters through the high one.
        double sign = -1;
        if (ta > tb) std::swap(ta, tb), sign = 1;
        if (ta > t0) {
            t0 = ta;
            n0 = {};
            (a == 0 ? n0.x : a == 1 ? n0.y : n0.z) = sign;
        }
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    // An origin inside the box gives a negative t0 and counts as no hit.
    if (t0 < 1e-6 || t0 >= hit.t) return false;
    hit.t = t0;
    hit.normal = n0;
    return true;
}

// A vertical cylinder around (cx, cz) from y0 to y1.
bool HitCylinder(Vec o, Vec d, double cx, double cz, double r, double y0, double y1, Hit& hit) {
    const double ox = o.x - cx, oz = o.z - cz;
    const double a = d.x * d.x + d.z * d.z, b = 2 * (ox * d.x + oz * d.z), c = ox * ox + oz * oz - r * r;
    const double disc = b * b - 4 * a * c;
    // A vertical ray has no sideways motion and never meets the side wall; the ends of the
    // cylinder are not surfaces here.
    if (a < 1e-12 || disc < 0) return false;
    const double t = (-b - std::sqrt(disc)) / (2 * a);
    if (t < 1e-6 || t >= hit.t) return false;
    const double y = o.y + d.y * t;
    if (y < y0 || y > y1) return false;
    hit.t = t;
    hit.normal = Norm(Vec{ox + d.x * t, 0, oz + d.z * t});
    return true;
}

bool HitSphere(Vec o, Vec d, const Sphere& s, Hit& hit) {
    const Vec oc = o - s.centre;
    // The quadratic is reduced for a ray direction of unit length; with any other length the
    // distance would be wrong.
    const double b = Dot(oc, d), c = Dot(oc, oc) - s.radius * s.radius;
    const double disc = b * b - c;
    if (disc < 0) return false;
    const double t = -b - std::sqrt(disc);
    if (t < 1e-6 || t >= hit.t) return false;
    hit.t = t;
    hit.normal = Norm(o + d * t - s.centre);
    return true;
}

// Keeps a reference to the scene, which must outlive the tracer, and normalises the sun direction
// once. Shade is the entry for colours; Trace serves primary, reflected and shadow rays alike.
class Tracer {
public:
    explicit Tracer(const Scene& s) : s_(s), sun_(Norm(s.sunDir)) {}

    // Nearest solid surface along o + t d.
    Hit Trace(Vec o, Vec d) const {
        Hit hit;
        for (const Column& c : s_.columns) {
            // The shaft stops where the drums begin: a column of height 5 has its shaft from 0.25
            // to 4.7 and its capital from 4.7 to 5.
            if (HitCylinder(o, d, c.x, c.z, c.radius, 0.25, c.height - 0.3, hit)) {
                hit.material = Material::Fluted;
                // The angle jumps by a full turn behind the shaft, but a whole number of flutes
                // makes the phase jump whole turns too, so the grooves meet.
                hit.flutePhase = std::atan2(hit.normal.z, hit.normal.x) * c.flutes;
                hit.colour = s_.stone;
            }
            // base and capital: wider drums
            if (HitCylinder(o, d, c.x, c.z, c.radius * 1.28, 0.0, 0.25, hit) ||
                HitCylinder(o, d, c.x, c.z, c.radius * 1.22, c.height - 0.3, c.height, hit)) {
                hit.material = Material::Stone;
                hit.colour = s_.stone * 0.96;
            }
        }
        for (const Box& b : s_.boxes)
            if (HitBox(o, d, b, hit)) {
                hit.material = Material::Stone;
                hit.colour = s_.stone * 0.92;
            }
        const Box parapet{-60, 60, 0, s_.parapetHeight, s_.parapetZ, s_.parapetZ + s_.parapetDepth};
        if (HitBox(o, d, parapet, hit)) {
            hit.material = Material::Stone;
            hit.colour = s_.stone * 0.9;
        }
        for (const Sphere& sp : s_.spheres)
            if (HitSphere(o, d, sp, hit)) {
                hit.material = Material::Polished;
                hit.colour = sp.colour;
            }
        if (d.y < -1e-9) {
            const double t = -o.y / d.y;
            const Vec p = o + d * t;
            // The floor is the plane y = 0 and ends at the parapet; past it a downward ray falls
            // through to the sea in Background.
            if (t > 1e-6 && t < hit.t && p.z < s_.parapetZ) {
                hit.t = t;
                hit.normal = {0, 1, 0};
                hit.material = Material::Floor;
                hit.colour = Marble(p);
            }
        }
        return hit;
    }

    // The colour seen along a ray; `sky` tells whether it ended in the sky.
    Rgb Shade(Vec o, Vec d, int depth, bool& sky, double px, double py) const {
        const Hit hit = Trace(o, d);
        if (hit.material == Material::None) return Background(d, sky, px, py);
        sky = false;
        const Vec p = o + d * hit.t;
        Vec n = hit.normal;
        if (hit.material == Material::Fluted) {
            // a shallow groove profile around the shaft
            const double k = 0.42 * std::sin(hit.flutePhase);
            // The horizontal tangent of the shaft. Tilting the normal along it shades grooves
            // while the outline stays a smooth cylinder.
            const Vec side{-n.z, 0, n.x};
            n = Norm(n + side * k);
        }
        // The start is lifted slightly off the surface so that the shadow ray does not hit the
        // surface it leaves.
        const double diffuse = std::max(0.0, Dot(n, sun_)) * (InShadow(p + n * 1e-4) ? 0.0 : 1.0);
        // Maps n.y from -1..1 to 0..1: a floor takes ambientTop in full, an upright wall an even
        // mix.
        const Rgb ambient = Mix(s_.ambientBottom, s_.ambientTop, 0.5 + 0.5 * n.y);
        // corners of the floor and the foot of every column get less sky light
        const double occlusion = hit.material == Material::Floor ? FloorOcclusion(p) : 1.0;
        Rgb c = hit.colour * (s_.sun * diffuse + ambient * occlusion);
        const Vec r = Reflect(d, n);
        const double specular = std::pow(std::max(0.0, Dot(r, sun_)), hit.material == Material::Polished ? 60 : 14);
        const double shine = hit.material == Material::Polished ? 0.9 : hit.material == Material::Floor ? 0.35 : 0.12;
        c = c + s_.sun * (specular * shine * (diffuse > 0 ? 1 : 0));
        if (depth == 0 && (hit.material == Material::Floor || hit.material == Material::Polished)) {
            // A separate flag, so that sky seen in a reflection does not mark the floor or sphere
            // as sky. Passing depth 1 ends the recursion after one bounce.
            bool reflSky = false;
            const double fresnel = 0.06 + 0.35 * std::pow(1 - std::fabs(Dot(d, n)), 5);
            const double k = hit.material == Material::Polished ? 0.22 + fresnel : 0.10 + fresnel;
            c = Mix(c, Shade(p + n * 1e-4, r, 1, reflSky, px, py), std::min(k, 0.7));
        }
        // haze toward the horizon colour with distance
        const double haze = 0.8 * (1 - std::exp(-hit.t / 90.0));
        return Mix(c, s_.skyHorizon * 0.8, haze);
    }

private:
    Rgb Marble(Vec p) const {
        const int tx = int(std::floor(p.x / s_.tile)), tz = int(std::floor(p.z / s_.tile));
        // The low bit also gives the right parity for negative sums, so the chequer pattern runs
        // on across zero.
        const bool dark = ((tx + tz) & 1) != 0;
        // The tile numbers shift the noise position, so the veins break at every joint as if each
        // tile were cut separately.
        const double vein = Fractal(p.x * 2.2 + tz * 5.1, p.z * 2.2 + tx * 3.7, 29, 5, 0.55);
        const double streak = 0.5 + 0.5 * std::sin(p.x * 3.0 + p.z * 1.3 + vein * 9.0);
        const Rgb base = dark ? s_.marbleB : s_.marbleA;
        Rgb c = base * (0.82 + 0.22 * streak);
        // a thin grout line between tiles
        const double fx = p.x / s_.tile - tx, fz = p.z / s_.tile - tz;
        if (fx < 0.02 || fx > 0.98 || fz < 0.02 || fz > 0.98) c = c * 0.55;
        return c;
    }

    bool InShadow(Vec p) const { return Trace(p, sun_).material != Material::None; }

    double FloorOcclusion(Vec p) const {
        double k = 1.0;
        for (const Column& c : s_.columns) {
            // Measured from the edge of the base drum, so 1.28 has to match the factor in Trace.
            // At the edge light falls to 0.55 and recovers with distance.
            const double dist = std::hypot(p.x - c.x, p.z - c.z) - c.radius * 1.28;
            k *= 1 - 0.45 * std::exp(-std::max(dist, 0.0) * 3.0);
        }
        for (const Box& b : s_.boxes) {
            if (b.y0 > 0.01) continue;
            // Each is zero while the point is within the box's span on that axis, leaving the
            // plain distance to the nearest side or corner.
            const double dx = std::max({b.x0 - p.x, 0.0, p.x - b.x1}), dz = std::max({b.z0 - p.z, 0.0, p.z - b.z1});
            k *= 1 - 0.45 * std::exp(-std::hypot(dx, dz) * 3.0);
        }
        const double toParapet = s_.parapetZ - p.z;
        k *= 1 - 0.35 * std::exp(-std::max(toParapet, 0.0) * 2.5);
        return k;
    }

    // What lies beyond the terrace: the sea below the horizon, the mountain
    // ranges and the sky above it.  Screen position (px, py) places the
    // ranges; reflected rays use their own direction.
    Rgb Background(Vec d, bool& sky, double px, double py) const {
        // Undoes PixelRay: for a primary ray, row comes back as its py and, in a picture 320 wide,
        // col as its px.
        const double row = s_.horizonRow - s_.focal * d.y / (d.z * gen::kPixelAspect);
        const double col = 160 + s_.focal * d.x / d.z;
        (void)px;
        (void)py;
        if (d.y < 0) {
            sky = false;
            const double dist = 6.0 / -d.y;  // the sea lies 6 m below the terrace
            const Vec mirror{d.x, -d.y, d.z};
            // Swallows the flag that SkyColour sets, since the sea must stay marked as not sky.
            bool dummy = false;
            const Rgb reflected = SkyColour(mirror, dummy);
            const double depthRow = row - s_.horizonRow;
            const double waves = Fractal(col * 0.05 * (1 + depthRow * 0.02), depthRow * 0.9, 41, 4, 0.5);
            Rgb c = Mix(s_.sea, reflected * 0.6, 0.15 + 0.3 * waves);
            if (waves > 0.64) c = Mix(c, s_.skyBand, s_.sparkle * (waves - 0.64) / 0.36 * 2);
            const double haze = 0.7 * (1 - std::exp(-dist / 900.0));
            return Mix(c, s_.skyHorizon * 0.85, haze);
        }
        // nearest range first
        for (size_t i = s_.ranges.size(); i-- > 0;) {
            const Mountains& m = s_.ranges[i];
            const double ridge = Fractal(col / 38.0, 0.5, m.seed, 6, m.roughness);
            // Rows count downward, so a smaller top is a higher ridge: horizon 100, base 5, height
            // 40 and ridge 0.5 give 75, and rows from 75 down belong to the range.
            const double top = s_.horizonRow - m.baseRow - m.heightRows * ridge;
            if (row >= top) {
                sky = false;
                const double slope = Fractal((col + 1.5) / 38.0, 0.5, m.seed, 6, m.roughness) -
                                     Fractal((col - 1.5) / 38.0, 0.5, m.seed, 6, m.roughness);
                // the sun stands to the left: slopes facing left are lit
                const double lit = std::clamp(0.55 - slope * 18.0, 0.0, 1.3);
                const double below = std::clamp((row - top) / std::max(4.0, s_.horizonRow - top), 0.0, 1.0);
                const double grain = Fractal(col / 6.0, row / 3.0, m.seed + 5, 3, 0.5);
                Rgb c = m.colour * (0.55 + 0.65 * lit * (1 - 0.6 * below)) * (0.9 + 0.2 * grain);
                return Mix(c, s_.skyHorizon * 0.9, m.haze * (0.6 + 0.4 * below));
            }
        }
        return SkyColour(d, sky);
    }

    Rgb SkyColour(Vec d, bool& sky) const {
        sky = true;
        // Height above the horizon as a share of the picture's upper part: 0 at the horizon, 1 at
        // row 0 in the middle column.
        const double el = std::clamp(d.y / std::sqrt(d.x * d.x + d.z * d.z) * s_.focal /
                                         (gen::kPixelAspect * s_.horizonRow),
                                     0.0, 1.0);
        Rgb c = Mix(s_.skyHorizon, s_.skyTop, std::pow(el, 0.55));
        c = Mix(c, s_.skyBand, 0.55 * std::exp(-el * 9.0));
        return c;
    }

    const Scene& s_;
    Vec sun_;
};

float ToneMap(float v) {
    // Negative input must go first, because pow with a fractional exponent gives NaN for it. An
    // input of 1 becomes 0.8, then 0.896, and about 0.95 at the end; from roughly 1.15 the output
    // stays at 1.
    v = std::max(v, 0.0f);
    v = v / (1 + 0.25f * v);  // a soft shoulder for the highlights
    return std::clamp(std::pow(v * 1.12f, 1 / 2.2f), 0.0f, 1.0f);
}

}  // namespace

Vec PixelRay(const Scene& scene, int w, double px, double py) {
    // Focal length in pixel widths; a pixel is kPixelAspect widths tall.
    return Norm(Vec{(px - w / 2.0) / scene.focal, -(py - scene.horizonRow) * gen::kPixelAspect / scene.focal, 1});
}

// Trace gives Polished to spheres alone, so the comparison is a sphere test. One ray through the
// pixel's centre decides, without the nine samples RenderScene uses.
std::vector<uint8_t> SphereMask(const Scene& scene, int w, int h) {
    const Tracer tracer(scene);
    std::vector<uint8_t> mask(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[size_t(y) * size_t(w) + size_t(x)] =
                tracer.Trace(scene.eye, PixelRay(scene, w, x + 0.5, y + 0.5)).material == Material::Polished;
    return mask;
}

Render RenderScene(const Scene& scene, int w, int h) {
    Render out;
    out.w = w;
    out.h = h;
    out.rgb.resize(size_t(w) * size_t(h));
    out.sky.resize(size_t(w) * size_t(h));
    Tracer tracer(scene);
    constexpr int kSub = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb all{}, skyOnly{};
            int skyCount = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at 1/6, 1/2 and 5/6 of the pixel in each direction.
                    const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
                    const Vec d = PixelRay(scene, w, px, py);
                    bool sky = false;
                    const Rgb c = tracer.Shade(scene.eye, d, 0, sky, px, py);
                    all = all + c;
                    if (sky) skyOnly = skyOnly + c, ++skyCount;
                }
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // a pixel mostly of sky keeps only sky colours, so the sky stays
            // within its own shades; an object's edge blends with the sky
            const bool isSky = skyCount * 2 > kSub * kSub;
            // isSky means at least 5 of the 9 samples, so skyCount cannot be zero in the division.
            // Averaging comes before ToneMap, while the values are still linear light.
            Rgb c = isSky ? skyOnly * (1.0 / skyCount) : all * (1.0 / (kSub * kSub));
            out.rgb[i] = {ToneMap(c.r), ToneMap(c.g), ToneMap(c.b)};
            out.sky[i] = isSky;
        }
    return out;
}

}  // namespace pel::scenegen
