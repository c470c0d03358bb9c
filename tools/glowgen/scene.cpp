/*
 * Renders a sea view with a headland, a temple and foreground rock by marching rays through
 * distance fields. RenderScene builds the Scene and the Camera from the same parameters, averages
 * several rays per pixel and compresses the highlights. For a ray, Scene finds the nearest solid
 * above the flat sea, otherwise the sea, otherwise the sky; solids and sea then pass through the
 * haze. The marcher, normals, shadows and occlusion all query the same Map, so a change of shape
 * there reaches all of them. ReadScene fills the parameters first, from a text file of key = value
 * lines.
 */
#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace pel::gen::glow {

namespace {

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Norm(V3 a) { return a * (1.0f / Len(a)); }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Mix(V3 a, V3 b, float t) { return a * (1 - t) + b * t; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Needs e0 and e1 to differ, or the division fails. Smooth(0.55, 0.85, 0.7) has t = 0.5 and
// returns 0.5; the slope is zero at both edges.
float Smooth(float e0, float e1, float v) {
    float t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// ---- value noise ----

float Hash(int x, int y, int z) {
    // Unsigned arithmetic lets the products wrap in a defined way, and negative cell coordinates
    // convert to large unsigned values.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(z) * 2147483647u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Twenty-four bits fit a float exactly, so the result spans 0 to 1 with both ends possible.
    return float(h & 0xFFFFFF) / float(0xFFFFFF);
}

float Noise(V3 p) {
    // floor, not a plain cast: a cast rounds toward zero, which would make the fractions negative
    // for negative coordinates and break the blend between cells.
    const int ix = int(std::floor(p.x)), iy = int(std::floor(p.y)), iz = int(std::floor(p.z));
    const float fx = p.x - float(ix), fy = p.y - float(iy), fz = p.z - float(iz);
    const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy), uz = fz * fz * (3 - 2 * fz);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    float c[2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            c[dz][dy] = lerp(Hash(ix, iy + dy, iz + dz), Hash(ix + 1, iy + dy, iz + dz), ux);
    return lerp(lerp(c[0][0], c[0][1], uy), lerp(c[1][0], c[1][1], uy), uz);
}

// Dividing by the summed amplitudes keeps the result in 0 to 1 for any octave count from 1 up;
// three octaves sum to 0.875. The distance fields rely on that range for their displacement
// bounds.
float Fbm(V3 p, int octaves) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * Noise(p);
        norm += amp;
        // The factor just off 2 and the shift keep the lattices of successive octaves from lining
        // up, which would show as a grid.
        p = p * 2.03f + V3{17.1f, 3.7f, 9.3f};
        amp *= 0.5f;
    }
    return sum / norm;
}

// ---- distance fields ----

float Box(V3 p, V3 half) {
    V3 q{std::fabs(p.x) - half.x, std::fabs(p.y) - half.y, std::fabs(p.z) - half.z};
    V3 out{std::max(q.x, 0.0f), std::max(q.y, 0.0f), std::max(q.z, 0.0f)};
    // The first term is the distance outside, the second the negative depth inside. With half =
    // (1, 1, 1), the point (3, 0, 0) gives 2 and (0.5, 0, 0) gives -0.5.
    return Len(out) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

// Exact for a sphere, an estimate for unequal radii: radius 2 and a point 3 away give 1.5 * 0.5 /
// 0.75 = 1. The floor on k1 avoids 0 / 0 at the centre.
float Ellipsoid(V3 p, V3 r) {
    const float k0 = Len(V3{p.x / r.x, p.y / r.y, p.z / r.z});
    const float k1 = Len(V3{p.x / (r.x * r.x), p.y / (r.y * r.y), p.z / (r.z * r.z)});
    return k0 * (k0 - 1) / std::max(k1, 1e-6f);
}

// The two rocks share one colour and differ in how much grass ShadeSolid lays on them.
enum Material { kNone, kRock, kMarble, kNearRock };

struct Hit {
    float d;
    Material m;
};

class Scene {
public:
    explicit Scene(const SceneParams& p) : p_(p), sun_(Norm(p.sunToward)) {}

    // The union of the solids is the smallest distance, and the material goes with it. On a tie
    // the earlier solid keeps the point.
    Hit Map(V3 q) const {
        Hit h{Headland(q), kRock};
        const float t = Temple(q);
        if (t < h.d) h = {t, kMarble};
        const float f = Foreground(q);
        if (f < h.d) h = {f, kNearRock};
        return h;
    }

    V3 Render(V3 ro, V3 rd) const {
        // The sea is the plane y = 0; the solids stand on and above it.
        float tSea = rd.y < -1e-4f ? -ro.y / rd.y : 1e9f;
        float t;
        Material m;
        // The march ends at the sea, so the submerged part of a solid is never hit. Rays that miss
        // the sea stop at 260. m is set only on a hit.
        bool solid = March(ro, rd, std::min(tSea, 260.0f), 240, t, m);
        if (solid) return Fog(ShadeSolid(ro + rd * t, rd, m), rd, t);
        if (tSea < 1e8f) return Fog(ShadeSea(ro + rd * tSea, rd), rd, tSea);
        return Sky(rd);
    }

private:
    float Headland(V3 q) const {
        V3 c = q - p_.headlandAt;
        float d = Ellipsoid(c, p_.headlandSize);
        // The noise shifts the value by at most 1.2, so beyond 3 it cannot bring it to zero and
        // the five octaves are saved.
        if (d > 3) return d;
        d += (Fbm(q * 0.45f, 5) - 0.5f) * 2.4f;
        // Taking the larger distance cuts the rock off at a plane. The lowest temple step reaches
        // down to -0.3 as well, so the two meet; move them together.
        return std::max(d, q.y - (p_.templeAt.y - 0.3f));  // its flat top carries the temple
    }

    float Foreground(V3 q) const {
        V3 c = q - p_.foregroundAt;
        float d = Ellipsoid(c, p_.foregroundSize);
        if (d > 3) return d;
        return d + (Fbm(q * 0.7f + V3{5, 1, 2}, 5) - 0.5f) * 2.2f;
    }

    float Temple(V3 q) const {
        V3 c = q - p_.templeAt;
        // A bounding box, from 1 below to 7.4 above the temple's origin, spares distant points the
        // detail. It must enclose all the parts: the pediment's peak is at 6.99, and a taller roof
        // would need a larger box.
        float d = Box(c - V3{0, 3.2f, 0}, V3{6.4f, 4.2f, 4.2f});
        if (d > 1) return d;
        // Three steps.
        d = 1e9f;
        for (int i = 0; i < 3; ++i)
            d = std::min(d, Box(c - V3{0, -0.15f + 0.3f * float(i), 0},
                                V3{6.2f - 0.35f * float(i), 0.15f, 3.9f - 0.35f * float(i)}));
        // Columns, fluted, six along each long side and two between on the short sides.
        const float colTop = 5.0f, colBase = 0.6f;
        if (c.y > colBase - 0.1f && c.y < colTop + 0.2f) {
            // The radius shrinks from 0.34 at the base to 0.30 at the top, and the cosine cuts 14
            // flutes into it. The square capital is joined on by the min.
            auto column = [&](float cx, float cz) {
                V3 k{c.x - cx, 0, c.z - cz};
                float ang = std::atan2(k.z, k.x);
                float taper = 0.34f - 0.04f * (c.y - colBase) / (colTop - colBase);
                float r = taper + 0.018f * std::cos(14 * ang);
                float dc = std::sqrt(k.x * k.x + k.z * k.z) - r;
                float cap = Box(V3{k.x, c.y - (colTop - 0.1f), k.z}, V3{0.46f, 0.12f, 0.46f});
                return std::min(dc, cap);
            };
            // The centres run from -4.6 to 4.6, so the corner columns belong to these rows and the
            // short sides add only the inner two.
            for (int i = 0; i < 6; ++i) {
                float cx = -4.6f + 1.84f * float(i);
                d = std::min(d, column(cx, -2.8f));
                d = std::min(d, column(cx, 2.8f));
            }
            for (float cz : {-0.95f, 0.95f}) {
                d = std::min(d, column(-4.6f, cz));
                d = std::min(d, column(4.6f, cz));
            }
            // d already holds the steps, so this clip to the column height cuts them away too. The
            // box after it restores the floor up to 0.6 with the top step's footprint.
            d = std::max(d, std::max(colBase - c.y, c.y - colTop));
            d = std::min(d, Box(c - V3{0, 0.3f, 0}, V3{6.2f - 0.7f, 0.3f, 3.9f - 0.7f}));
        }
        // Entablature and the pediment above it.
        d = std::min(d, Box(c - V3{0, colTop + 0.38f, 0}, V3{5.15f, 0.36f, 3.3f}));
        const float y0 = colTop + 0.74f, rise = 1.25f, half = 5.3f;
        V3 pq = c - V3{0, y0, 0};
        // Signed distance to the roof line from (5.3, 0) to (0, 1.25), negative below it; fabs
        // mirrors it to the other side. The max below intersects it with the base and the two end
        // faces.
        float slope = (pq.y * half + std::fabs(pq.x) * rise - rise * half) / std::sqrt(half * half + rise * rise);
        float ped = std::max(std::max(std::fabs(pq.z) - 3.4f, -pq.y), slope);
        return std::min(d, ped);
    }

    bool March(V3 ro, V3 rd, float tMax, int steps, float& t, Material& m) const {
        t = 0.05f;
        for (int i = 0; i < steps && t < tMax; ++i) {
            Hit h = Map(ro + rd * t);
            // The tolerance grows with distance, to 0.15 at t = 100, since far detail is smaller
            // on screen. A negative distance counts as a hit as well.
            if (h.d < 0.0015f * t) {
                m = h.m;
                return true;
            }
            // Noise and the ellipsoid estimate make Map differ from a true distance, so only 0.7
            // of it is walked to lessen overshooting.
            t += h.d * 0.7f;
        }
        return false;
    }

    V3 Normal(V3 q) const {
        const float e = 0.01f;
        // Central differences along each axis; the common divisor 2e is left out because Norm
        // removes the scale.
        return Norm(V3{Map(q + V3{e, 0, 0}).d - Map(q - V3{e, 0, 0}).d, Map(q + V3{0, e, 0}).d - Map(q - V3{0, e, 0}).d,
                       Map(q + V3{0, 0, e}).d - Map(q - V3{0, 0, e}).d});
    }

    float Shadow(V3 q) const {
        float res = 1, t = 0.08f;
        for (int i = 0; i < 70 && t < 70; ++i) {
            float d = Map(q + sun_ * t).d;
            if (d < 0.001f) return 0;
            // The narrowest clearance relative to its distance sets the soft edge: a gap of 0.2 at
            // t = 4 gives 10 * 0.2 / 4 = 0.5.
            res = std::min(res, 10 * d / t);
            // The lower bound keeps grazing rays moving, the upper one limits how far a single
            // step can jump.
            t += std::clamp(d * 0.8f, 0.03f, 2.0f);
        }
        return Clamp01(res);
    }

    float Occlusion(V3 q, V3 n) const {
        float occ = 0, k = 1;
        for (int i = 1; i <= 5; ++i) {
            float h = 0.12f * float(i);
            // Over open flat ground Map returns about h and nothing is added; nearby geometry
            // makes it smaller. If it were half of h at all five samples, the result would be
            // about 0.54.
            occ += k * (h - Map(q + n * h).d);
            k *= 0.6f;
        }
        return Clamp01(1 - 1.6f * occ);
    }

    V3 ShadeSolid(V3 q, V3 rd, Material m) const {
        V3 n = Normal(q);
        V3 albedo;
        if (m == kMarble) {
            albedo = p_.marble * (0.9f + 0.12f * Fbm(q * 3.0f, 3));
        } else {
            const float grain = Fbm(q * 1.3f, 4);
            albedo = p_.rock * (0.65f + 0.7f * grain);
            // Grass and scrub on the flatter faces of the headland.
            const float flat = Smooth(0.55f, 0.85f, n.y) * (m == kRock ? 1.0f : 0.6f);
            albedo = Mix(albedo, V3{0.22f, 0.28f, 0.12f} * (0.7f + 0.6f * grain), flat);
        }
        // The start is lifted off the surface so that the point does not shadow itself.
        const float sunLight = std::max(Dot(n, sun_), 0.0f) * Shadow(q + n * 0.02f);
        const float occ = Occlusion(q, n);
        V3 light = p_.sunColour * (p_.sunStrength * sunLight);
        light = light + p_.ambient * ((0.55f + 0.45f * n.y) * occ);
        // Warm light thrown back from the sea and the lit ground.
        light = light + p_.skyHorizon * (0.12f * Clamp01(-n.y * 0.5f + 0.5f) * occ);
        V3 col = albedo * light;
        // A little sheen on the marble toward the sun.
        if (m == kMarble) {
            // rd points away from the viewer, hence the minus. The sheen is multiplied by
            // sunLight, so shadowed marble gets none.
            V3 h = Norm(sun_ - rd);
            col = col + p_.sunColour * (0.25f * std::pow(std::max(Dot(n, h), 0.0f), 24.0f) * sunLight);
        }
        return col;
    }

    V3 ShadeSea(V3 q, V3 rd) const {
        // Waves: a few travelling ripples and noise, calmer far away.
        const float fade = 1.0f / (1.0f + 0.02f * Len(q - p_.camera));
        // The waves exist only as slopes that tilt the normal; the sea's surface itself stays the
        // flat plane that Render intersects.
        auto height = [&](float x, float z) {
            return 0.06f * std::sin(x * 0.9f + z * 0.35f) + 0.04f * std::sin(x * -0.4f + z * 1.3f) +
                   0.05f * Fbm(V3{x * 0.6f, 0, z * 1.4f}, 3);
        };
        const float e = 0.05f;
        const float hx = (height(q.x + e, q.z) - height(q.x - e, q.z)) / (2 * e) * fade;
        const float hz = (height(q.x, q.z + e) - height(q.x, q.z - e)) / (2 * e) * fade;
        V3 n = Norm(V3{-hx, 1, -hz});
        V3 refl = rd - n * (2 * Dot(rd, n));
        // A tilted normal can send the reflection below the horizon; it is held just above, so it
        // meets a solid or the sky and never needs the sea again.
        if (refl.y < 0.01f) refl.y = 0.01f;
        refl = Norm(refl);
        V3 mirrored;
        float t;
        Material m;
        if (March(q + V3{0, 0.02f, 0}, refl, 200, 120, t, m))
            mirrored = Fog(ShadeSolid(q + refl * t, refl, m), refl, t);
        else
            mirrored = Sky(refl);
        const float cosi = Clamp01(-Dot(rd, n));
        const float fresnel = 0.04f + 0.96f * std::pow(1 - cosi, 5.0f);
        V3 water = p_.deepWater + p_.ambient * 0.08f;
        // Looking straight down, fresnel is 0.04 and the mirror's share 0.152; at grazing angles
        // the sum passes 1 and is capped.
        V3 col = Mix(water, mirrored, std::min(1.0f, fresnel * 1.3f + 0.1f));
        const float glint = std::pow(std::max(Dot(refl, sun_), 0.0f), 180.0f);
        return col + p_.sunColour * (3.0f * glint);
    }

    V3 Fog(V3 col, V3 rd, float t) const {
        // Nothing at t = 0, rising toward full haze: where density times distance is 1, about 63
        // percent of the colour is haze.
        const float f = 1 - std::exp(-p_.fogDensity * t);
        V3 haze = Mix(p_.skyHorizon * 0.85f, p_.ambient * 1.2f, 0.35f);
        const float toSun = std::pow(std::max(Dot(rd, sun_), 0.0f), 4.0f);
        haze = Mix(haze, p_.skyHorizon, toSun);
        return Mix(col, haze, f);
    }

    V3 Sky(V3 rd) const {
        const float e = std::max(rd.y, 0.0f);
        const float toSun = std::max(Dot(rd, sun_), 0.0f);
        V3 col = Mix(p_.skyHorizon, p_.skyZenith, std::pow(Clamp01(e * 2.2f), 0.55f));
        // The glow around the sun, below the left edge of the view.
        col = col + p_.sunColour * (0.55f * std::pow(toSun, 6.0f) + 0.35f * std::pow(toSun, 40.0f));
        // Long evening clouds, lit from below on the side of the sun.
        if (rd.y > 0.015f) {
            // Distance along the ray to a cloud layer 40 above its start. The rd.y test keeps the
            // division bounded, and the clouds fade in from that same 0.015, so no edge shows.
            const float k = 40.0f / rd.y;
            V3 uv{rd.x * k * 0.03f, 0, rd.z * k * 0.012f};
            float c = Fbm(uv, 5);
            c = Smooth(0.52f, 0.72f, c) * Smooth(0.015f, 0.12f, rd.y);
            V3 lit = Mix(V3{0.35f, 0.22f, 0.33f}, V3{1.15f, 0.62f, 0.42f}, 0.3f + 0.7f * std::pow(toSun, 2.0f));
            col = Mix(col, lit, c * 0.85f);
        }
        // Far mountains along the horizon, blue in the haze.
        const float az = std::atan2(rd.x, rd.z);
        // The height depends on the azimuth alone and lies between 0.012 and 0.067. The last
        // factor flattens the ridge toward positive x. Being drawn last, the hills cover the
        // clouds.
        const float ridge = 0.012f + 0.055f * Fbm(V3{az * 5.0f, 0.5f, 0.0f}, 4) * Smooth(-0.7f, 0.2f, -az);
        if (rd.y < ridge) {
            const float depth = Clamp01((ridge - rd.y) / 0.05f);
            V3 hill = Mix(p_.skyHorizon * 0.7f, V3{0.20f, 0.17f, 0.30f}, 0.55f + 0.35f * depth);
            col = hill + p_.sunColour * (0.08f * toSun);
        }
        return col;
    }

    // Held by reference, so the parameters must outlive the Scene.
    const SceneParams& p_;
    V3 sun_;
};

V3 ReadV3(std::istringstream& s) {
    V3 v;
    s >> v.x >> v.y >> v.z;
    return v;
}

}  // namespace

SceneParams ReadScene(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::map<std::string, std::string> kv;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line. Lines with no '=' are
        // then skipped, and a repeated key takes its last value.
        line = line.substr(0, line.find('#'));
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        kv[key] = line.substr(eq + 1);
    }
    // A missing key is an error; the dereference after the check relies on Fail not returning.
    // Unknown keys in the file are ignored.
    auto get = [&](const std::string& key) {
        auto it = kv.find(key);
        if (it == kv.end()) Fail(path + ": no " + key);
        return std::istringstream(it->second);
    };
    auto v3 = [&](const std::string& key) {
        auto s = get(key);
        return ReadV3(s);
    };
    auto f = [&](const std::string& key) {
        auto s = get(key);
        float v = 0;
        s >> v;
        return v;
    };
    SceneParams p;
    p.camera = v3("camera");
    p.lookAt = v3("look_at");
    p.viewWidth = f("view_width");
    p.sunToward = v3("sun_toward");
    p.sunColour = v3("sun_colour");
    p.sunStrength = f("sun_strength");
    p.skyZenith = v3("sky_zenith");
    p.skyHorizon = v3("sky_horizon");
    p.ambient = v3("ambient");
    p.deepWater = v3("deep_water");
    p.rock = v3("rock");
    p.marble = v3("marble");
    p.fogDensity = f("fog_density");
    p.templeAt = v3("temple_at");
    p.headlandAt = v3("headland_at");
    p.headlandSize = v3("headland_size");
    p.foregroundAt = v3("foreground_at");
    p.foregroundSize = v3("foreground_size");
    return p;
}

// viewWidth is measured on a plane one unit ahead, so 1 means about 53 degrees across. The height
// also takes in the pixel's aspect, which keeps shapes undistorted on non-square pixels.
Camera::Camera(const SceneParams& p, int w, int h)
    : w_(w), h_(h), viewWidth_(p.viewWidth), viewHeight_(p.viewWidth * float(h) * float(kPixelAspect) / float(w)) {
    fwd_ = Norm(p.lookAt - p.camera);
    // The view must not point straight up or down, or this cross product is zero. up_ needs no
    // Norm, being the product of two perpendicular unit vectors.
    right_ = Norm(Cross(V3{0, 1, 0}, fwd_));
    up_ = Cross(fwd_, right_);
}

V3 Camera::Ray(float px, float py) const {
    const float u = px / float(w_) - 0.5f, v = py / float(h_) - 0.5f;
    // up_ is subtracted because rows count downward.
    return Norm(fwd_ + right_ * (u * viewWidth_) - up_ * (v * viewHeight_));
}

std::vector<Rgb> RenderScene(const SceneParams& p, int w, int h, int samples) {
    Scene scene(p);
    const Camera camera(p, w, h);
    std::vector<Rgb> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            V3 sum;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples sit at the centres of a sub-grid: with samples = 3, at 1/6, 1/2 and
                    // 5/6 of the pixel, nine rays in all.
                    const V3 rd = camera.Ray(float(x) + (float(sx) + 0.5f) / float(samples),
                                             float(y) + (float(sy) + 0.5f) / float(samples));
                    sum = sum + scene.Render(p.camera, rd);
                }
            sum = sum * (1.0f / float(samples * samples));
            // Soft shoulder above 0.8 instead of a hard clip.
            auto tone = [](float c) { return c < 0.8f ? std::max(c, 0.0f) : 0.8f + 0.2f * (1 - std::exp(-(c - 0.8f) / 0.2f)); };
            // The curve is applied after averaging and joins the straight part smoothly at 0.8; an
            // input of 1.0 becomes about 0.93, and brighter ones approach 1.
            out[size_t(y) * size_t(w) + size_t(x)] = {tone(sum.x), tone(sum.y), tone(sum.z)};
        }
    return out;
}

}  // namespace pel::gen::glow
