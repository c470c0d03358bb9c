/*
 * Matches 0-1 RGB colours to palettes of 6-bit components, and builds such palettes from an image.
 * DitherToPalette walks the image row by row, asks NearestColour for an entry at each pixel and
 * pushes what that entry misses onto pixels not yet visited. MedianCutPalette needs neither: it
 * splits the image's pixels into boxes and averages each box. No state is kept between calls.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "genlib.hpp"

namespace pel::gen {

namespace {
// Dividing by 63 brings a palette component into c's 0-1 range. The weights sum to 1 and count
// green most, as the eye does. No square root is needed, since only the order of distances
// matters.
float Dist(const uint8_t* c6, Rgb c) {
    const float dr = c6[0] / 63.0f - c.r, dg = c6[1] / 63.0f - c.g, db = c6[2] / 63.0f - c.b;
    return 0.30f * dr * dr + 0.59f * dg * dg + 0.11f * db * db;
}
}  // namespace

int NearestColour(const uint8_t* palette6, int first, int count, Rgb c) {
    int best = first;
    float bestD = 1e30f;
    for (int i = first; i < first + count; ++i) {
        const float d = Dist(palette6 + 3 * i, c);
        // Strictly less, so the lowest index wins among equal entries.
        if (d < bestD) bestD = d, best = i;
    }
    return best;
}

std::vector<uint8_t> DitherToPalette(const std::vector<Rgb>& image, int w, int h, const uint8_t* palette6,
                                     int first, int count, float strength) {
    std::vector<Rgb> work = image;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    auto add = [&](int x, int y, float er, float eg, float eb, float k) {
        // Error that would leave at the left, right or bottom edge is dropped. y needs no lower
        // check because the calls below pass y or y + 1.
        if (x < 0 || x >= w || y >= h) return;
        Rgb& p = work[size_t(y) * size_t(w) + size_t(x)];
        p.r += er * k, p.g += eg * k, p.b += eb * k;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb p = work[size_t(y) * size_t(w) + size_t(x)];
            // Error added by earlier pixels can push a component outside 0-1. Without the clamp it
            // would pile up across areas whose colour the palette cannot reach.
            p.r = std::clamp(p.r, 0.0f, 1.0f), p.g = std::clamp(p.g, 0.0f, 1.0f), p.b = std::clamp(p.b, 0.0f, 1.0f);
            const int idx = NearestColour(palette6, first, count, p);
            out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(idx);
            const uint8_t* c = palette6 + 3 * idx;
            const float er = (p.r - c[0] / 63.0f) * strength, eg = (p.g - c[1] / 63.0f) * strength,
                        eb = (p.b - c[2] / 63.0f) * strength;
            // The shares sum to 16/16 and go only to pixels still to come. An error of 0.16 gives
            // 0.07 to the right, then 0.03, 0.05 and 0.01 in the row below.
            add(x + 1, y, er, eg, eb, 7 / 16.0f);
            add(x - 1, y + 1, er, eg, eb, 3 / 16.0f);
            add(x, y + 1, er, eg, eb, 5 / 16.0f);
            add(x + 1, y + 1, er, eg, eb, 1 / 16.0f);
        }
    return out;
}

std::vector<uint8_t> MedianCutPalette(const std::vector<Rgb>& image, int count) {
    using Px = std::array<float, 3>;
    std::vector<std::vector<Px>> boxes(1);
    boxes[0].reserve(image.size());
    for (const Rgb& c : image) boxes[0].push_back({c.r, c.g, c.b});
    while (int(boxes.size()) < count) {
        // Split the box with the widest channel range.
        int bi = -1, bc = 0;
        float br = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].size() < 2) continue;
            for (int ch = 0; ch < 3; ++ch) {
                float lo = 1e9f, hi = -1e9f;
                for (const Px& p : boxes[i]) lo = std::min(lo, p[size_t(ch)]), hi = std::max(hi, p[size_t(ch)]);
                if (hi - lo > br) br = hi - lo, bi = int(i), bc = ch;
            }
        }
        // No box has two differing pixels left, so the loop ends early and the unused entries stay
        // black.
        if (bi < 0 || br <= 0) break;
        std::vector<Px>& b = boxes[size_t(bi)];
        std::stable_sort(b.begin(), b.end(), [bc](const Px& a, const Px& c) { return a[size_t(bc)] < c[size_t(bc)]; });
        // Five sorted pixels split into 2 and 3. The upper half is copied before the resize cuts
        // it off, and b must not be used after the push_back, which may move the boxes.
        std::vector<Px> upper(b.begin() + std::ptrdiff_t(b.size() / 2), b.end());
        b.resize(b.size() / 2);
        boxes.push_back(std::move(upper));
    }
    std::vector<uint8_t> pal(size_t(count) * 3, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        double s[3] = {0, 0, 0};
        for (const Px& p : boxes[i])
            for (int ch = 0; ch < 3; ++ch) s[ch] += p[size_t(ch)];
        for (int ch = 0; ch < 3; ++ch)
            pal[i * 3 + size_t(ch)] =
                boxes[i].empty() ? 0 : uint8_t(std::lround(std::clamp(s[ch] / double(boxes[i].size()), 0.0, 1.0) * 63));
    }
    return pal;
}

}  // namespace pel::gen
