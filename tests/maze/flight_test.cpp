// The flight over the compiled-in keyframe table, and the keyframe search
// and interpolation against small hand-made tables.
#include <gtest/gtest.h>

#include "ray_caster.hpp"
#include "test_pc.hpp"
#include "timeline.hpp"

namespace pel::fx::maze {
namespace {

struct Flight : ::testing::Test {
    Flight() : pc(PcConfig{}), ds(pc.machine()) {
        SetProjection(ds, 200, 300, 100, 200);
        Use(Keyframes(), kKeyframeRecords);
    }
    void Use(const CameraKeyframe* k, int n) {
        ds.keyframes = k;
        ds.keyframeCount = n;
        ds.KeyframeCursor = k;
    }
    double X() const { return ds.camera.cellX + ds.camera.fracX / 32768.0; }
    double Y() const { return ds.camera.cellY + ds.camera.fracY / 32768.0; }
    testing::TestPc pc;
    MazeData ds;
};

// At every tick of the flight the camera stands in an empty cell, a quarter
// of a cell clear of every wall; the flight ends exactly at the tick of the
// last keyframe, and the end record holds the last keyframe's place.
TEST_F(Flight, NeverPassesThroughAWall) {
    const CameraKeyframe* k = Keyframes();
    const CameraKeyframe& last = k[kKeyframeRecords - 2];
    const CameraKeyframe& end = k[kKeyframeRecords - 1];
    EXPECT_EQ(end.fog, kEndRecord);
    EXPECT_EQ(end.tick, 11500u);
    EXPECT_EQ(end.x, last.x);
    EXPECT_EQ(end.y, last.y);
    EXPECT_EQ(end.angle, last.angle);
    EXPECT_EQ(end.eye, last.eye);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(k[kKeyframeRecords - 1 - i].tick, last.tick);
    for (int i = 0; i + 1 < kKeyframeRecords; ++i) {
        ASSERT_LE(k[i].tick, k[i + 1].tick);
        EXPECT_TRUE(k[i].fog >= 3 && k[i].fog <= 10) << i;
        EXPECT_LE(k[i].eye, 200) << i;
    }
    for (uint32_t t = 0; t <= last.tick; ++t) {
        PlaceCamera(ds, t);
        ASSERT_EQ(ds.FlightEnded, t >= last.tick) << t;
        for (double dy : {-0.25, 0.0, 0.25})
            for (double dx : {-0.25, 0.0, 0.25})
                ASSERT_EQ(ds.map[64 * int(Y() + dy) + int(X() + dx)], 0)
                    << "tick " << t << " at " << X() << ", " << Y();
    }
}

constexpr uint32_t Pos(int cell, uint16_t frac) { return uint32_t(cell) << 16 | frac; }

// A keyframe's own tick places the camera exactly there; keyframes that
// share a tick are stepped over; from the last keyframe's tick on, the end
// record is next and the flight has ended.
TEST_F(Flight, SearchAndInterpolation) {
    static const CameraKeyframe table[] = {
        {0, Pos(10, 0x8000), Pos(20, 0), 0x8000, 100, 8},
        {100, Pos(12, 0x8000), Pos(20, 0), 0x8100, 50, 9},
        {100, Pos(30, 0), Pos(30, 0), 0x7F00, 20, 8},
        {200, Pos(31, 0), Pos(30, 0), 0x7F00, 20, 8},
        {200, Pos(31, 0), Pos(30, 0), 0x7F00, 20, 8},
        {11500, Pos(31, 0), Pos(30, 0), 0x7F00, 20, kEndRecord},
    };
    Use(table, 6);
    struct Case {
        uint32_t t;
        uint8_t cellX;
        uint16_t fracX, octant, fine, eye;
        uint8_t fog, ended;
    };
    const Case cases[] = {
        {0, 10, 0x4000, 0, 0, 100, 8, 0},       // the first keyframe itself
        {50, 11, 0x4000, 0, 128, 75, 8, 0},     // half way: x 11.5, angle 8080h
        {99, 12, 0x3D70, 0, 253, 51, 8, 0},     // truncated toward zero
        {100, 30, 0, 7, 0, 20, 8, 0},           // the shared tick: the second of the pair
        {150, 30, 0x4000, 7, 0, 20, 8, 0},
        {200, 31, 0, 7, 0, 20, 8, 1},           // the last keyframe: the end record is next
        {900, 31, 0, 7, 0, 20, 8, 1},
    };
    for (const Case& c : cases) {
        PlaceCamera(ds, c.t);
        EXPECT_EQ(ds.camera.cellX, c.cellX) << c.t;
        EXPECT_EQ(ds.camera.fracX, c.fracX) << c.t;
        EXPECT_EQ(ds.camera.octant, c.octant) << c.t;
        EXPECT_EQ(ds.camera.fine, c.fine) << c.t;
        EXPECT_EQ(ds.EyeHeight, c.eye) << c.t;
        EXPECT_EQ(ds.FogShift, c.fog) << c.t;
        EXPECT_EQ(ds.FlightEnded, c.ended) << c.t;
    }
}

}  // namespace
}  // namespace pel::fx::maze

namespace pel::fx::maze {
namespace {

// The palette and tables by their formulas: shade 0 of group g is the grey
// 9 (g div 2), shade 1 black, shades 2-15 the full colour x (s - 1) / 14
// with halves rounded up; the gradient's thresholds with halves to even; the
// secant and tangent at both ends.
TEST(MazeTables, PaletteAndTablesByTheirFormulas) {
    struct Colour {
        int colour;
        uint8_t r, g, b;
    };
    const Colour colours[] = {
        {0x00, 0, 0, 0},     {0x20, 9, 9, 9},     {0xF0, 63, 63, 63},   {0x31, 0, 0, 0},
        {0x12, 5, 0, 0},     // 63 / 14 = 4.5: up to 5
        {0x14, 14, 0, 0},    // 63 x 3 / 14 = 13.5: up to 14
        {0x1F, 63, 0, 0},    {0x8A, 21, 0, 41},   // (32, 0, 63) x 9 / 14 = 20.57, 40.5: 21, 41
        {0xA3, 9, 6, 3},     // (63, 44, 21) x 2 / 14 = 9, 6.29, 3
    };
    for (const Colour& c : colours) {
        EXPECT_EQ(MazePalette[3 * c.colour], c.r) << c.colour;
        EXPECT_EQ(MazePalette[3 * c.colour + 1], c.g) << c.colour;
        EXPECT_EQ(MazePalette[3 * c.colour + 2], c.b) << c.colour;
    }
    // Row 100, fog shift 8 (block 5): 100, 42.86, 27.27, 20, 15.79, 13.04, 11.11, then 0.
    const uint8_t row100[8] = {100, 43, 27, 20, 16, 13, 11, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(GradientTable[64 * 100 + 8 * 5 + i], row100[i]) << i;
    // Row 5, fog shift 3 (block 0): 960 / 200 = 4.8 -> 5; row 1, block 0, byte 4: 192 / 224 = 0.857 -> 1.
    EXPECT_EQ(GradientTable[64 * 5 + 1], 5);
    EXPECT_EQ(GradientTable[64 * 1 + 4], 1);
    // Halves go to the even number.
    EXPECT_EQ(GradientTable[64 * 1 + 8 * 5 + 1], 0);  // 192 / 448 = 0.43
    EXPECT_EQ(GradientTable[64 * 3 + 8 * 3 + 3], 2);  // 576 / 384 = 1.5: to even, 2
    EXPECT_EQ(GradientTable[64 * 5 + 8 * 3 + 3], 2);  // 960 / 384 = 2.5: to even, 2
    EXPECT_EQ(SecTanTable[0], 32768);
    EXPECT_EQ(SecTanTable[1], 0);
    EXPECT_EQ(SecTanTable[512], 46341);
    EXPECT_EQ(SecTanTable[513], 32768);
}

}  // namespace
}  // namespace pel::fx::maze
