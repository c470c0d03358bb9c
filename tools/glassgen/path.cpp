// The flight path: key positions joined by a smooth cubic curve, followed in
// whole steps that keep within the per-step and on-screen limits.
#include <algorithm>
#include <cmath>

#include "genlib.hpp"
#include "glass_model.hpp"

namespace pel::glassgen {

namespace {

constexpr int kMin[3] = {2, 2, 0}, kMax[3] = {267, 151, 47};
// per step: dx -7..4, dy -4..4, and the level by at most 2 either way
constexpr int kStepMin[3] = {-7, -4, -2}, kStepMax[3] = {4, 4, 2};

struct Key {
    double step;
    double v[3];
};

// Cubic Hermite through the keys, tangents from the neighbours (zero at the
// ends), so the flight neither stops nor jerks at a key.
double Curve(const std::vector<Key>& k, double t, int axis) {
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

std::vector<std::array<int8_t, 3>> BuildPath(const Params& p, int steps, int restSteps,
                                             std::vector<PathPoint>& positions) {
    auto it = p.find("key");
    if (it == p.end() || it->second.size() < 2) gen::Fail("glassgen: the path needs key lines");
    std::vector<Key> keys;
    for (const auto& v : it->second) {
        if (v.size() != 4) gen::Fail("glassgen: a key is: step column row level");
        keys.push_back({v[0], {v[1], v[2], v[3]}});
    }
    const int lastMove = steps - restSteps - 1;
    if (keys.front().step != 0 || keys.back().step != lastMove)
        gen::Fail("glassgen: the keys must run from step 0 to step " + std::to_string(lastMove));

    std::vector<std::array<int8_t, 3>> out(size_t(steps), {0, 0, 0});
    int at[3] = {int(keys[0].v[0]), int(keys[0].v[1]), int(keys[0].v[2])};
    positions.assign(1, {at[0], at[1], at[2]});
    for (int i = 1; i < steps; ++i) {
        if (i <= lastMove)
            for (int a = 0; a < 3; ++a) {
                const int target = std::clamp(int(std::lround(Curve(keys, i, a))), kMin[a], kMax[a]);
                const int d = std::clamp(target - at[a], kStepMin[a], kStepMax[a]);
                at[a] += d;
                out[size_t(i)][size_t(a)] = int8_t(a == 2 ? -d : d);  // the level step is subtracted
            }
        positions.push_back({at[0], at[1], at[2]});
    }
    const Key& end = keys.back();
    if (at[0] != int(end.v[0]) || at[1] != int(end.v[1]) || at[2] != int(end.v[2]))
        gen::Fail("glassgen: the path cannot follow its keys within the step limits");
    return out;
}

}  // namespace pel::glassgen
