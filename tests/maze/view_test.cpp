// What the flight puts on the screen, tick by tick, from the program's own
// ray caster and column drawing: how much of the screen is wall, which
// textures are seen, what the windows show before the backdrop changes, and
// the shape of round things.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "frame_output.hpp"
#include "ray_caster.hpp"
#include "test_pc.hpp"
#include "timeline.hpp"

namespace pel::fx::maze {

// What each backdrop pixel shows, from the generator (tests only).
extern const uint8_t BackdropRegion[kBackdropWidth * kBackdropHeight];

namespace {

constexpr uint8_t kTower = 1, kMoon = 2;     // BackdropRegion's values
// The program recolours the backdrop at TickCount 1970; the flight's ticks
// count from the same origin (the counter is cleared as the flight starts).
constexpr uint32_t kSwitchTick = 1970;
constexpr int kTicksPerSecond = 50;
constexpr int kScreen = 320 * kScreenRows;

struct View {
    int wall = 0;                      // pixels of wall or window (not ceiling, floor or a black far wall)
    std::array<int, kTextureCount> texture{};  // pixels of each texture
    int tower = 0, moon = 0;           // window pixels showing a tower, the moon
};

// The screen of one camera place: column x cast at the camera's angle
// + 160 - x and drawn into a column buffer as the program draws it.
struct Caster {
    Caster() : pc(PcConfig{}), ds(pc.machine()) {
        SetProjection(ds, 200, 300, 100, 200);
        ds.keyframes = Keyframes();
        ds.keyframeCount = kKeyframeRecords;
        ds.KeyframeCursor = ds.keyframes;
    }
    // Calls f(x, cell, side, top, bottom, shade) for every screen column.
    template <class F>
    void Columns(F f) {
        for (int x = 0; x < 320; ++x) {
            ViewRecord ray = ds.camera, hit;
            TurnCamera(ds, ray, int16_t(160 - x));
            ray.distance = 0;
            const RayHit h = CastRay(ds, ray, hit);
            const uint8_t tex = h.cell == kWindowCell ? 0 : TextureTable[h.cell][h.side];
            ds.GroupTop = 199, ds.GroupBottom = 0;
            for (int y = 0; y < kScreenRows; ++y) buffer[4 * y] = ds.GradientColumn[4 * y];
            DrawWallColumn(ds, hit.distance, uint16_t(x), 0, h.cell, h.side,
                           ds.textures + kTextureBytes * tex + 128 * (h.coord >> 8 & 127), buffer);
            int index = (hit.distance >> ds.FogShift) + (h.side & 1 ? 6 : 0);
            f(x, h.cell, h.side, ds.GroupTop, ds.GroupBottom, ShadeTable[std::min(index, 31)]);
        }
    }
    // The screen as the program draws it, row after row.
    std::vector<uint8_t> Frame() {
        std::vector<uint8_t> screen(kScreen);
        Columns([&](int x, uint8_t, uint8_t, int, int, int) {
            for (int y = 0; y < kScreenRows; ++y) screen[size_t(320 * y + x)] = buffer[4 * y];
        });
        return screen;
    }
    View Look() {
        View v;
        Columns([&](int x, uint8_t cell, uint8_t side, int top, int bottom, int shade) {
            const int rows = bottom - top + 1;
            if (cell == kWindowCell) {
                v.wall += rows;
                for (int y = top; y <= bottom; ++y) {
                    const uint8_t r = BackdropRegion[320 * y + x];
                    v.tower += r == kTower, v.moon += r == kMoon;
                }
            } else if (shade < 15) {
                v.wall += rows;
                v.texture[TextureTable[cell][side]] += rows;
            }
        });
        return v;
    }
    testing::TestPc pc;
    MazeData ds;
    uint8_t buffer[kScreenRows * 4] = {};
};

// The view at every tick of the flight, from its start to its last keyframe.
const std::vector<View>& Flight() {
    static const std::vector<View> views = [] {
        Caster c;
        const uint32_t last = Keyframes()[kKeyframeRecords - 2].tick;
        std::vector<View> v;
        for (uint32_t t = 0; t <= last; ++t) {
            PlaceCamera(c.ds, t);
            v.push_back(c.Look());
        }
        return v;
    }();
    return views;
}

// Width and height, in pixels, of the part of `picture` (w x h) that `in`
// picks out around (cx, cy): along the row and the column through it.
template <class In>
std::pair<int, int> Extent(const uint8_t* picture, int w, int h, int cx, int cy, In in) {
    auto run = [&](int dx, int dy) {
        int n = 0;
        for (int x = cx, y = cy; x >= 0 && y >= 0 && x < w && y < h && in(picture[w * y + x]); x += dx, y += dy) ++n;
        return n;
    };
    return {run(1, 0) + run(-1, 0) - 1, run(0, 1) + run(0, -1) - 1};
}

int MoonPixels() {
    int n = 0;
    for (uint8_t r : BackdropRegion) n += r == kMoon;
    return n;
}

// Walls fill the screen: at least 40 % averaged over the flight, and never
// less than 20 % for more than 2 s at a stretch.
TEST(FlightView, WallsFillTheScreen) {
    const auto& f = Flight();
    double sum = 0;
    int stretch = 0, longest = 0, worst = 0;
    for (size_t t = 0; t < f.size(); ++t) {
        sum += double(f[t].wall) / kScreen;
        stretch = f[t].wall < kScreen / 5 ? stretch + 1 : 0;
        if (stretch > longest) longest = stretch, worst = int(t);
    }
    const double mean = sum / double(f.size());
    std::printf("wall share %.1f %%, longest stretch under 20 %%: %d ticks (to tick %d)\n", 100 * mean, longest,
                worst);
    EXPECT_GE(mean, 0.40);
    EXPECT_LE(longest, 2 * kTicksPerSecond) << "ending at tick " << worst;
}

// Every texture is seen, and seen properly: on at least half a second of
// the flight it fills a tenth of the screen.
TEST(FlightView, EveryTextureIsSeen) {
    const auto& f = Flight();
    int fewest = int(f.size()), which = 0;
    for (int tex = 0; tex < kTextureCount; ++tex) {
        int ticks = 0, best = 0;
        for (const View& v : f) {
            ticks += v.texture[size_t(tex)] >= kScreen / 10;
            best = std::max(best, v.texture[size_t(tex)]);
        }
        EXPECT_GE(ticks, kTicksPerSecond / 2)
            << "texture " << tex << " fills a tenth of the screen on " << ticks << " ticks, at most "
            << 100.0 * best / kScreen << " %";
        if (ticks < fewest) fewest = ticks, which = tex;
    }
    std::printf("the least seen texture, %d, fills a tenth of the screen on %d ticks\n", which, fewest);
}

// In the 5 s before the backdrop changes the windows show the city's towers
// all the time, and the whole moon for at least 2 s of it.
TEST(FlightView, WindowsShowTheCityBeforeTheChange) {
    const auto& f = Flight();
    const int moon = MoonPixels();
    int towerTicks = 0, moonTicks = 0;
    for (uint32_t t = kSwitchTick - 5 * kTicksPerSecond; t < kSwitchTick; ++t) {
        towerTicks += f[t].tower >= kScreen / 20;
        moonTicks += f[t].moon >= moon * 9 / 10;
    }
    std::printf("towers on %d of 250 ticks, the whole moon on %d\n", towerTicks, moonTicks);
    EXPECT_EQ(towerTicks, 5 * kTicksPerSecond);
    EXPECT_GE(moonTicks, 2 * kTicksPerSecond);
}

// Round things come out round on the 4:3 screen, whose pixels are 1.2 times
// as tall as wide: the moon of the backdrop, and the emblem's gold ring as
// the flight's last view shows it, measure 1.2 times as many pixels wide as
// tall.
TEST(FlightView, RoundThingsAreRoundAtFourToThree) {
    // The moon: the bright disc (grey 5 of 7 or more) around its middle.
    long sx = 0, sy = 0, n = 0;
    for (int i = 0; i < kScreen; ++i)
        if (BackdropRegion[i] == kMoon) sx += i % 320, sy += i / 320, ++n;
    ASSERT_GT(n, 0);
    const auto [moonWide, moonTall] = Extent(BackdropPicture, 320, 200, int(sx / n), int(sy / n),
                                             [](uint8_t c) { return (c >> 4) / 2 >= 5; });
    const double moon = double(moonWide) / moonTall;
    // The ring: the gold colours (group 5) across the middle of the emblem
    // in the last view; walk from the ring's inside edge outward.
    Caster c;
    PlaceCamera(c.ds, Keyframes()[kKeyframeRecords - 2].tick);
    const std::vector<uint8_t> screen = c.Frame();
    int left = 320, right = -1, top = 200, bottom = -1;
    for (int i = 0; i < kScreen; ++i)
        if (screen[size_t(i)] >> 4 == 5)
            left = std::min(left, i % 320), right = std::max(right, i % 320),
            top = std::min(top, i / 320), bottom = std::max(bottom, i / 320);
    ASSERT_GE(right, 0) << "the last view shows no emblem";
    EXPECT_GT(left, 0);
    EXPECT_LT(right, 319);
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, 199);
    const double ring = double(right - left + 1) / (bottom - top + 1);
    std::printf("moon %d x %d pixels (%.3f), ring %d x %d (%.3f)\n", moonWide, moonTall, moon, right - left + 1,
                bottom - top + 1, ring);
    EXPECT_NEAR(moon, 1.2, 0.03);
    EXPECT_NEAR(ring, 1.2, 0.03);
}

}  // namespace
}  // namespace pel::fx::maze
