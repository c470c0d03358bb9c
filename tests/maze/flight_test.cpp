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
