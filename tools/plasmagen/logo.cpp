// The logo of the upper window: the show's name set with FreeType, then
// modelled at four times the resolution as a bevelled solid: a height field
// from the distance to the letters' edge, lit from the upper left with a
// diffuse and a specular term, an extrusion below right for depth and a
// soft shadow on the tile pattern.  Brought down to 320 x 100 and dithered
// onto the logo's eleven warm shades; everything outside the letters takes
// the tile pattern's own colours, so the logo stands in the drifting pattern.
#include <algorithm>
#include <cmath>

#include "genlib.hpp"
#include "plasmagen.hpp"

namespace pel::plasmagen {

namespace {

constexpr int kSs = 4;  // supersampling
constexpr int kW = kLogoWidth * kSs, kH = kLogoHeight * kSs;
constexpr int kWarmFirst = 1, kWarmCount = 11;
constexpr uint8_t kOutline = 12;  // the darkest green, near black

struct Field {
    std::vector<float> v = std::vector<float>(size_t(kW) * kH, 0.0f);
    float& at(int x, int y) { return v[size_t(y) * kW + size_t(x)]; }
    float get(int x, int y) const {
        x = std::clamp(x, 0, kW - 1);
        y = std::clamp(y, 0, kH - 1);
        return v[size_t(y) * kW + size_t(x)];
    }
};

// The text's coverage mapped onto the box (in supersampled pixels).
Field SetText(const Settings& s) {
    const std::string text = s.get("text");
    gen::Font font(gen::DejaVuFont(s.get("font")), 240, gen::kPixelAspect);
    if (!font.ok()) gen::Fail("cannot open the logo font");
    const int cw = font.TextWidth(text) + 40, ch = font.Ascender() + font.Descender() + 40;
    std::vector<uint8_t> canvas(size_t(cw) * size_t(ch), 0);
    font.DrawText(canvas, cw, ch, 20, 20 + font.Ascender(), text);
    int x0 = cw, y0 = ch, x1 = 0, y1 = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if (canvas[size_t(y * cw + x)] > 127) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 <= x0 || y1 <= y0) gen::Fail("logo text has no ink");
    // The letters keep the shape the face gives them on a 4:3 screen: the
    // box's height follows from its width.
    std::vector<float> box = s.numbers("box");
    if (box.size() != 3) gen::Fail("logo.txt: box takes left, top and width");
    box.push_back(box[2] * float(y1 - y0 + 1) / float(x1 - x0 + 1));
    if (box[0] < 0 || box[1] < 0 || box[0] + box[2] > kLogoWidth || box[1] + box[3] > kLogoHeight)
        gen::Fail("logo.txt: the letters' box leaves the logo");
    Field f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = (float(x) + 0.5f) / kSs - box[0], v = (float(y) + 0.5f) / kSs - box[1];
            if (u < 0 || v < 0 || u >= box[2] || v >= box[3]) continue;
            const float sx = x0 + u / box[2] * float(x1 - x0 + 1), sy = y0 + v / box[3] * float(y1 - y0 + 1);
            const int ix = int(sx), iy = int(sy);
            const float fx = sx - float(ix), fy = sy - float(iy);
            auto c = [&](int a, int b) {
                return a < 0 || b < 0 || a >= cw || b >= ch ? 0.0f : canvas[size_t(b * cw + a)] / 255.0f;
            };
            f.at(x, y) = (c(ix, iy) * (1 - fx) + c(ix + 1, iy) * fx) * (1 - fy) +
                         (c(ix, iy + 1) * (1 - fx) + c(ix + 1, iy + 1) * fx) * fy;
        }
    return f;
}

// Distance (supersampled pixels) from each inside point to the outside, by
// a two-pass chamfer transform.
Field InsideDistance(const Field& mask) {
    Field d;
    const float big = 1e6f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) d.at(x, y) = mask.get(x, y) >= 0.5f ? big : 0.0f;
    const float a = 1.0f, b = 1.4142f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float& v = d.at(x, y);
            if (v == 0) continue;
            if (x > 0) v = std::min(v, d.get(x - 1, y) + a);
            if (y > 0) v = std::min({v, d.get(x, y - 1) + a, d.get(x - 1, y - 1) + b, d.get(x + 1, y - 1) + b});
        }
    for (int y = kH - 1; y >= 0; --y)
        for (int x = kW - 1; x >= 0; --x) {
            float& v = d.at(x, y);
            if (v == 0) continue;
            if (x < kW - 1) v = std::min(v, d.get(x + 1, y) + a);
            if (y < kH - 1) v = std::min({v, d.get(x, y + 1) + a, d.get(x - 1, y + 1) + b, d.get(x + 1, y + 1) + b});
        }
    return d;
}

// A colour on the warm ramp: 0 the darkest shade (11), 1 the brightest (1).
gen::Rgb Warm(const uint8_t* pal, float t) {
    t = std::clamp(t, 0.0f, 1.0f) * float(kWarmCount - 1);
    const int i = std::min(int(t), kWarmCount - 2);
    const float f = t - float(i);
    const uint8_t* a = pal + 3 * (kWarmFirst + kWarmCount - 1 - i);
    const uint8_t* b = a - 3;
    return {(a[0] + (b[0] - a[0]) * f) / 63.0f, (a[1] + (b[1] - a[1]) * f) / 63.0f, (a[2] + (b[2] - a[2]) * f) / 63.0f};
}

}  // namespace

std::vector<uint8_t> MakeLogo(const Settings& s, const uint8_t* pal) {
    const Field face = SetText(s);
    const Field dist = InsideDistance(face);
    const float bevel = s.numbers("bevel").at(0) * kSs;
    const float depth = s.numbers("depth").at(0) * kSs;
    const std::vector<float> shadowAt = s.numbers("shadow");

    // Face brightness from the lit height field; extrusion and shadow masks.
    Field light, extrusion, extrusionShade, shadow;
    const float lx = -0.55f, ly = -0.75f, lz = 0.85f;
    const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    auto height = [&](int x, int y) {
        const float t = std::clamp(dist.get(x, y) / bevel, 0.0f, 1.0f);
        return t * t * (3 - 2 * t);
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float gx = (height(x + 1, y) - height(x - 1, y)) * 0.5f * bevel * 0.9f;
            const float gy = (height(x, y + 1) - height(x, y - 1)) * 0.5f * bevel * 0.9f;
            float nx = -gx, ny = -gy, nz = 1.0f;
            const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= nl, ny /= nl, nz /= nl;
            const float diffuse = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / ll);
            // Blinn half vector between the light and the viewer (0, 0, 1).
            float hx = lx / ll, hy = ly / ll, hz = lz / ll + 1.0f;
            const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
            const float specular = std::pow(std::max(0.0f, (nx * hx + ny * hy + nz * hz) / hl), 40.0f);
            // Polished metal: a sky reflection bright above the letters'
            // middle, a dark horizon just below it, warmer toward the foot.
            const float v = float(y) / float(kH);
            float base = 0.92f - 0.35f * v;
            base += 0.18f * std::exp(-std::pow((v - 0.33f) / 0.08f, 2.0f));
            base -= 0.22f * std::exp(-std::pow((v - 0.50f) / 0.05f, 2.0f));
            light.at(x, y) = base * (0.30f + 0.70f * diffuse) + 0.55f * specular;

            // The extrusion: the face pushed back toward the lower right.
            float e = 0.0f, shade = 0.0f;
            for (float k = 1; k <= depth; k += 1.0f) {
                if (face.get(int(float(x) - k * 0.8f), int(float(y) - k)) >= 0.5f) {
                    e = 1.0f;
                    shade = 1.0f - k / depth;
                    break;
                }
            }
            extrusion.at(x, y) = e;
            extrusionShade.at(x, y) = shade;
            shadow.at(x, y) = face.get(x - int(shadowAt[0] * kSs), y - int(shadowAt[1] * kSs));
        }

    // Down to the picture's resolution.
    std::vector<gen::Rgb> rgb(size_t(kLogoWidth) * kLogoHeight);
    std::vector<uint8_t> kind(rgb.size(), 0);  // 0 pattern, 1 shadow, 2 lit, 3 outline
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) {
            float fc = 0, ec = 0, sc = 0, lum = 0, elum = 0;
            for (int j = 0; j < kSs; ++j)
                for (int i = 0; i < kSs; ++i) {
                    const int X = x * kSs + i, Y = y * kSs + j;
                    const float f = face.get(X, Y) >= 0.5f ? 1.0f : 0.0f;
                    fc += f;
                    lum += f * light.get(X, Y);
                    const float e = (1 - f) * extrusion.get(X, Y);
                    ec += e;
                    elum += e * (0.08f + 0.30f * extrusionShade.get(X, Y));
                    sc += shadow.get(X, Y);
                }
            const float n = kSs * kSs;
            const size_t at = size_t(y * kLogoWidth + x);
            if (fc + ec >= n * 0.5f) {
                rgb[at] = Warm(pal, (lum + elum) / (fc + ec));
                kind[at] = 2;
            } else if (sc >= n * 0.35f) {
                kind[at] = 1;
            }
        }
    // A dark outline round the lit letters, one pixel wide, hides the steps
    // between them and the pattern.
    std::vector<uint8_t> outlined = kind;
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) {
            if (kind[size_t(y * kLogoWidth + x)] == 2) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = x + dx, Y = y + dy;
                    if (X >= 0 && Y >= 0 && X < kLogoWidth && Y < kLogoHeight && kind[size_t(Y * kLogoWidth + X)] == 2)
                        outlined[size_t(y * kLogoWidth + x)] = 3;
                }
        }

    const std::vector<uint8_t> lit = gen::DitherToPalette(rgb, kLogoWidth, kLogoHeight, pal, kWarmFirst, kWarmCount, 0.6f);
    std::vector<uint8_t> out(rgb.size());
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) {
            const size_t at = size_t(y * kLogoWidth + x);
            switch (outlined[at]) {
            case 2: out[at] = lit[at]; break;
            case 1:
            case 3: out[at] = kOutline; break;
            default:  // the pattern's own colour at this place (the logo starts on a tile corner)
                out[at] = uint8_t(64 + 8 * (y % 8) + x % 8);
            }
        }
    return out;
}

}  // namespace pel::plasmagen
