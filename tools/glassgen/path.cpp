// The flight path: key positions joined by a smooth cubic curve, followed in
// whole steps that keep within the per-step and on-screen limits; and the
// plan of the flight over the picture around the sky's dissolve.
#include <algorithm>
#include <cmath>

#include "genlib.hpp"
#include "glass_model.hpp"

namespace pel::glassgen {

namespace {

constexpr int kMin[3] = {2, 2, 0}, kMax[3] = {267, 151, 47};
// per step: dx -7..4, dy -4..4, and the level by at most 2 either way
constexpr int kStepMin[3] = {-7, -4, -2}, kStepMax[3] = {4, 4, 2};

// Cubic Hermite through the keys, tangents from the neighbours (zero at the
// ends), so the flight neither stops nor jerks at a key.
double Curve(const std::vector<PathKey>& k, double t, int axis) {
    size_t i = 0;
    while (i + 2 < k.size() && t > k[i + 1].step) ++i;
    auto tangent = [&](size_t j) {
        if (j == 0 || j + 1 >= k.size()) return 0.0;
        return (k[j + 1].v[axis] - k[j - 1].v[axis]) / (k[j + 1].step - k[j - 1].step);
    };
    const double t0 = k[i].step, t1 = k[i + 1].step, span = t1 - t0;
    const double s = std::clamp((t - t0) / span, 0.0, 1.0);
    const double p0 = k[i].v[axis], p1 = k[i + 1].v[axis];
    const double m0 = tangent(i) * span, m1 = tangent(i + 1) * span;
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
}

}  // namespace

std::vector<std::array<int8_t, 3>> BuildPath(const std::vector<PathKey>& keys, int steps, const StepBounds& bounds,
                                             std::vector<PathPoint>& positions) {
    if (keys.size() < 2 || keys.front().step != 0) gen::Fail("glassgen: the path's keys must start at step 0");
    const int lastMove = int(keys.back().step);
    if (lastMove >= steps) gen::Fail("glassgen: the path's keys run past its " + std::to_string(steps) + " steps");
    std::vector<std::array<int8_t, 3>> out(size_t(steps), {0, 0, 0});
    int at[3] = {int(keys[0].v[0]), int(keys[0].v[1]), int(keys[0].v[2])};
    positions.assign(1, {at[0], at[1], at[2]});
    for (int i = 1; i < steps; ++i) {
        if (i <= lastMove) {
            // the level first: the bounds of the place follow from it
            Box box = bounds ? bounds(i, at[2]) : Box{};
            for (int a : {2, 0, 1}) {
                if (a == 0 && bounds) box = bounds(i, at[2]);
                const int target = std::clamp(int(std::lround(Curve(keys, i, a))), std::max(kMin[a], box.lo[a]),
                                              std::min(kMax[a], box.hi[a]));
                const int d = std::clamp(target - at[a], kStepMin[a], kStepMax[a]);
                at[a] += d;
                out[size_t(i)][size_t(a)] = int8_t(a == 2 ? -d : d);  // the level step is subtracted
            }
        }
        positions.push_back({at[0], at[1], at[2]});
    }
    const PathKey& end = keys.back();
    if (at[0] != int(end.v[0]) || at[1] != int(end.v[1]) || at[2] != int(end.v[2]))
        gen::Fail("glassgen: the path cannot follow its keys within the step limits");
    return out;
}

double VisibleShare(const GlassModel& g, const std::vector<uint8_t>& linear, int level, int x0, int y0) {
    int shown = 0, all = 0;
    size_t rec = 0;
    for (const ColumnEntry& e : g.entries)
        for (int r = e.first; r < kHalf; ++r, ++rec) {
            const bool hide = g.lens[size_t(level)][rec].hide;
            for (int q = 0; q < 4; ++q) {
                const int x = x0 + (q < 2 ? e.m : kSize - 1 - e.m), y = y0 + (q % 2 ? kSize - 1 - r : r);
                ++all;
                shown += !(hide && linear[size_t(320 * y + x)]);
            }
        }
    return double(shown) / all;
}

// Where the ball, deep behind the dissolved picture, is seen to pass behind
// an object: along a row, from a place wholly in view (over the black sky)
// to the first place beyond the object where it is mostly in view again,
// with the object covering at least half of it between.  The pass that
// hides most of it, then the most visible far end, then the shortest.
Pass FindPass(const GlassModel& g, const std::vector<uint8_t>& dissolved, int level) {
    Pass best{};
    double bestScore = -1e9;
    std::vector<double> vis(size_t(kMax[0] + 1));
    for (int y = kMin[1]; y <= kMax[1]; ++y) {
        for (int x = kMin[0]; x <= kMax[0]; ++x) vis[size_t(x)] = VisibleShare(g, dissolved, level, x, y);
        for (int a = kMin[0]; a <= kMax[0]; ++a) {
            if (vis[size_t(a)] < 0.99) continue;
            for (int dir : {-1, 1}) {
                double least = 1;
                for (int b = a + dir; b >= kMin[0] && b <= kMax[0]; b += dir) {
                    least = std::min(least, vis[size_t(b)]);
                    if (least > 0.5 || vis[size_t(b)] < 0.75) continue;
                    const double score = (1 - least) + 0.5 * vis[size_t(b)] - std::abs(b - a) / 300.0;
                    if (score > bestScore) best = {a, b, y}, bestScore = score;
                    break;
                }
            }
        }
    }
    if (bestScore == -1e9) gen::Fail("glassgen: no object in the picture stands against the sky for the ball to pass behind");
    return best;
}

}  // namespace pel::glassgen
