// The star flight's arithmetic: projection and roll against hand-computed
// stars, respawns, the spawn patterns, the schedule and the speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "flight.hpp"
#include "star_data.hpp"
#include "unchained.hpp"

namespace pel::stars {
namespace {

TEST(StarTables, CosinesAndCourse) {
    EXPECT_EQ(Cos(0x0000), 32767);
    EXPECT_EQ(Cos(0x4000), 0);
    EXPECT_EQ(Cos(0x8000), -32767);
    EXPECT_EQ(Cos(0xC000), 0);
    EXPECT_EQ(Cos(0x003F), 32767);  // the low six bits do not count
    EXPECT_EQ(Cos(0x0040), CosTable[1]);
    // The course: still at both ends, within +-16384, small steps against the
    // ring's radius of 4096, and moving in between.
    auto at = [](int n) { return std::pair{FlightPath[2 * n - 2], FlightPath[2 * n - 1]}; };
    for (int n : {1, 200, 513, 1601, 2000, 2112}) EXPECT_EQ(at(n), (std::pair<int16_t, int16_t>(0, 0))) << n;
    double longest = 0;
    for (int n = 2; n <= kPathEntries; ++n) {
        auto [x, y] = at(n);
        EXPECT_LE(std::abs(x), 16384);
        EXPECT_LE(std::abs(y), 16384);
        auto [px, py] = at(n - 1);
        longest = std::max(longest, std::hypot(double(x - px), double(y - py)));
    }
    EXPECT_LE(longest, 402.0);
    EXPECT_GT(longest, 100.0);
    EXPECT_NE(at(1000), at(1200));
}

TEST(StarFlight, RollTablesAreSymmetricAboutTheCentre) {
    StarFlight f;
    for (uint16_t roll : {uint16_t(0x8000), uint16_t(0x1234), uint16_t(0xF000)}) {
        f.RollAngle = roll;
        f.BuildRollTables();
        EXPECT_EQ(f.RollTableA[189], 0);
        EXPECT_EQ(f.RollTableB[189], 0);
        for (int k = 0; k < 189; ++k) {
            EXPECT_EQ(f.RollTableA[378 - k], -f.RollTableA[k]);
            EXPECT_EQ(f.RollTableB[378 - k], -f.RollTableB[k]);
        }
    }
    f.RollAngle = 0x8000;  // upright: P = -32767, Q = 0
    f.BuildRollTables();
    EXPECT_EQ(f.RollTableA[0], -190);  // floor(-32767 x 379 / 65536)
    EXPECT_EQ(f.RollTableA[141], -49);  // m = 97
    EXPECT_EQ(f.RollTableB[0], 0);
}

// The projection's division by depth by multiplication gives the quotient
// C++ gives for every offset a star can have (any 16-bit difference times
// 96), at every depth up to 1123, a sample of those beyond and the deepest.
TEST(StarFlight, DepthDivisionByReciprocalTruncatesAsDivision) {
    const std::vector<uint32_t> r = DepthReciprocals();
    ASSERT_EQ(r.size(), 32768u);
    for (int z = kNearestDepth; z < 32768; ++z) {
        if (z >= 1124 && z < 32000 && z % 29) continue;
        for (int d = -32768; d < 32768; ++d)
            if (DivideByDepth(d * 96, r[size_t(z)]) != d * 96 / z) FAIL() << d << " x 96 / " << z;
    }
}

// Where ProjectStars puts one star, worked out by hand.
struct ProjectCase {
    const char* what;
    int16_t x, y, z;
    uint16_t roll;
    int16_t cameraX, cameraY;
    bool drawn;
    int plane;
    uint16_t offset;  // on page 1 (base 3E80h)
    uint8_t colour;
};

TEST(StarFlight, ProjectsAndRollsStarsAsWorkedOutByHand) {
    const ProjectCase cases[] = {
        // sy = -500 x 96 / 1000 + 189 = 141, sx = 285; A[141] = -49, A[285] = 97:
        // row 51, column 257, colour 63 - 1000 / 512 = 62.
        {"upright", 1000, -500, 1000, 0x8000, 0, 0, true, 1, 0x3E80 + 51 * 80 + 64, 62},
        // Turned half round: A[141] = 48, A[285] = -96: row 148, column 64.
        {"upside down", 1000, -500, 1000, 0x0000, 0, 0, true, 0, 0x3E80 + 148 * 80 + 16, 62},
        // The camera moves the view: the same star seen from (1000, -500) is the centre.
        {"camera", 1000, -500, 1000, 0x8000, 1000, -500, true, 0, 0x3E80 + 100 * 80 + 40, 62},
        // Deep stars are colour 0, still plotted.
        {"deep", 0, 0, 0x7F00, 0x8000, 0, 0, true, 0, 0x3E80 + 100 * 80 + 40, 0},
        // -99 x 96 / 100 truncates to -95: sy 94, A[94] = -96 (m = 191): row 4.
        {"truncates", 0, -99, 100, 0x8000, 0, 0, true, 0, 0x3E80 + 4 * 80 + 40, 63},
        {"too near", 0, 0, 99, 0x8000, 0, 0, false, 0, 0, 0},
        {"above the square", 0, -200, 100, 0x8000, 0, 0, false, 0, 0, 0},  // sy = -3
        {"right of the square", 197, 0, 100, 0x8000, 0, 0, false, 0, 0, 0},  // sx = 378
        {"off the screen", 0, 150, 100, 0x8000, 0, 0, false, 0, 0, 0},  // sy 333: row 245
    };
    for (const ProjectCase& c : cases) {
        StarFlight f;
        f.stars.fill(Star{0, 0, 1});
        f.StopSpawn = 1;  // respawned stars are parked, so they cannot show
        f.stars[0] = {c.x, c.y, c.z};
        f.RollAngle = c.roll;
        f.CameraX = c.cameraX, f.CameraY = c.cameraY;
        f.BuildRollTables();
        f.NothingDrawn = 1;
        f.ProjectStars(1);
        int found = 0;
        for (int plane = 0; plane < kPlanes; ++plane)
            for (int i = 0; f.lists[1][plane].offset[size_t(i)] != kListEnd; ++i) {
                ++found;
                EXPECT_EQ(plane, c.plane) << c.what;
                EXPECT_EQ(f.lists[1][plane].offset[size_t(i)], c.offset) << c.what;
                EXPECT_EQ(f.lists[1][plane].colour[size_t(i)], c.colour) << c.what;
            }
        EXPECT_EQ(found, c.drawn ? 1 : 0) << c.what;
        EXPECT_EQ(f.NothingDrawn, c.drawn ? 0 : 1) << c.what;
        if (!c.drawn) {
            EXPECT_EQ(f.stars[0].StarX, 0x800) << c.what;
            EXPECT_EQ(f.stars[0].StarZ, 1) << c.what;
        }
        EXPECT_EQ(f.lists[0][0].offset[0], kListEnd) << "other pages untouched";
    }
}

TEST(StarFlight, RespawnedStarsRestartFarAwayEvenAfterOvershooting) {
    struct Case {
        int16_t z;
        int16_t after;
    } cases[] = {
        {50, 0x7E32},
        {-300, 0x7ED4},   // FED4h: the sign is cleared before the OR
        {-32768, 0x7E00},
        {99, 0x7E63},
    };
    for (const Case& c : cases) {
        StarFlight f;
        f.stars.fill(Star{0, 0, 0x4000});
        f.stars[0].StarZ = c.z;
        f.BuildRollTables();
        f.ProjectStars(0);
        EXPECT_EQ(f.stars[0].StarZ, c.after) << c.z;
        // Not plotted in that pass: only the 599 others at the centre are.
        int plotted = 0;
        for (int plane = 0; plane < kPlanes; ++plane)
            for (int i = 0; f.lists[0][plane].offset[size_t(i)] != kListEnd; ++i) ++plotted;
        EXPECT_EQ(plotted, kStarCount - 1);
    }
    // A star that overshot keeps flying: it is drawn again after it comes near.
    StarFlight f;
    f.stars.fill(Star{0, 0, -300});
    f.StarSpeed = 511;
    f.BuildRollTables();
    f.ProjectStars(0);
    for (int step = 0; step < 40; ++step) f.MoveStars();
    f.NothingDrawn = 1;
    f.ProjectStars(1);
    EXPECT_EQ(f.NothingDrawn, 0);
}

// The generator's values in order, from its initial state.
std::vector<int16_t> RandomValues(int n) {
    fx::RandomState st;
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i) v.push_back(int16_t(fx::NextRandom(st)));
    return v;
}

TEST(SpawnPatterns, PlacesFromTheGeneratorsSequence) {
    const auto r = RandomValues(8);
    StarFlight f;
    EXPECT_EQ(f.SpawnUniform(), (StarPoint{r[0], r[1]}));
    EXPECT_EQ(f.SpawnFlatBand(), (StarPoint{r[2], int16_t(0x1000 + (r[3] & 0x3FF))}));
    // The ring: radius about 4096 around the path's centre point, one value a star.
    f.CentreX = 3000, f.CentreY = -7000;
    StarPoint p = f.SpawnRing();
    EXPECT_NEAR(std::hypot(p.x - 3000.0, p.y + 7000.0), 4096, 2);
    EXPECT_EQ(p.x, (CosTable[(uint16_t(r[4]) >> 6)] >> 3) + 3000);
    // The wave band: x is the value itself, y within 4096 of 1800h above the centre.
    f.SpawnCountdown = 16;  // 16 x 1024 + 4000h = 8000h: the wave at its full negative swing
    p = f.SpawnWaveBand();
    EXPECT_EQ(p.x, r[5]);
    const int wave = (int32_t(Cos(uint16_t(2 * r[5]))) * -32767) >> 16 >> 2;
    EXPECT_EQ(p.y, wave + 0x1800 - 7000);
}

TEST(SpawnPatterns, TwoLinesStayWithinTheirLengthAndOffset) {
    StarFlight f;
    f.CurrentPattern = SpawnPattern::TwoLines;
    f.SpawnCountdown = 1000;
    for (int step = 0; step < 300; ++step) {
        f.MoveStars();
        for (int i = 0; i < 20; ++i) {
            StarPoint p = f.SpawnTwoLines();
            // Along the line (cos, -sin) and across it (sin, cos) of LineAngle;
            // positions wrap at 16 bits, so of the copies on a line take the one
            // nearest the origin.
            const double a = f.LineAngle / 65536.0 * 2 * 3.14159265358979;
            double along = 1e9, across = 1e9;
            for (int wi = -1; wi <= 1; ++wi)
                for (int wj = -1; wj <= 1; ++wj) {
                    const double x = p.x + 65536.0 * wi, y = p.y + 65536.0 * wj;
                    const double c = x * std::sin(a) + y * std::cos(a);
                    const double l = x * std::cos(a) - y * std::sin(a);
                    if (std::fabs(std::fabs(c) - 4096) < 16 && std::fabs(l) < std::fabs(along)) across = c, along = l;
                }
            EXPECT_LE(std::fabs(along), 32600 + 4);
            EXPECT_NEAR(std::fabs(across), 4096, 8);
        }
    }
}

TEST(SpawnPatterns, BurstsTakeTurnsAndOneMovesEvery32Spawns) {
    const auto r = RandomValues(2);
    StarFlight f;
    const int16_t x0[4] = {2345, 23456, 12035, -24879}, y0[4] = {7547, -12969, 23344, -30101};
    for (int n = 1; n <= 31; ++n) EXPECT_EQ(f.SpawnBursts(), (StarPoint{x0[n & 3], y0[n & 3]})) << n;
    const int16_t a = int16_t(r[0] >> 2);
    int16_t x[4], y[4];
    std::copy(x0, x0 + 4, x);
    std::copy(y0, y0 + 4, y);
    x[a & 3] = a;
    y[a & 3] = int16_t(r[1] >> 2);
    EXPECT_EQ(f.SpawnBursts(), (StarPoint{x[0], y[0]}));  // the 32nd uses slot 0
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.BurstX[k], x[k]);
        EXPECT_EQ(f.BurstY[k], y[k]);
    }
}

TEST(StarFlight, ScheduleSpeedAndRollWindows) {
    StarFlight f;
    struct Change {
        int step;
        SpawnPattern to;
    } expected[] = {{700, SpawnPattern::Bursts},    {956, SpawnPattern::Ring},
                    {3004, SpawnPattern::TwoLines}, {4028, SpawnPattern::WaveBand},
                    {6076, SpawnPattern::FlatBand}, {6776, SpawnPattern::Uniform},
                    {32376, SpawnPattern::Bursts}};
    size_t next = 0;
    SpawnPattern was = f.CurrentPattern;
    int rollSteps[6] = {};  // per pattern, the steps in which the view rolled
    for (int step = 1; step <= 32376; ++step) {
        const uint16_t roll = f.RollAngle;
        f.MoveStars();
        f.FollowFlightPath();
        EXPECT_EQ(f.StarSpeed, std::min(step, 511));
        if (f.RollAngle != roll) {
            ++rollSteps[int(f.CurrentPattern)];
            if (f.CurrentPattern == SpawnPattern::Ring) {
                EXPECT_GE(f.SpawnCountdown, 640);
                EXPECT_LT(f.SpawnCountdown, 1408);
            }
            if (f.CurrentPattern == SpawnPattern::TwoLines) {
                EXPECT_GE(f.SpawnCountdown, 768);
            }
        }
        if (f.CurrentPattern != was) {
            ASSERT_LT(next, std::size(expected));
            EXPECT_EQ(step, expected[next].step);
            EXPECT_EQ(f.CurrentPattern, expected[next].to);
            ++next;
            was = f.CurrentPattern;
        }
        if (f.CurrentPattern == SpawnPattern::Ring || f.CurrentPattern == SpawnPattern::WaveBand) {
            EXPECT_EQ(f.CentreX, FlightPath[2 * f.SpawnCountdown - 2]);
            EXPECT_EQ(f.CameraY, FlightPath[2 * (f.SpawnCountdown + 64) - 1]);
        }
    }
    EXPECT_EQ(next, std::size(expected));
    EXPECT_EQ(rollSteps[int(SpawnPattern::Ring)], 1408 - 640);
    EXPECT_EQ(rollSteps[int(SpawnPattern::TwoLines)], 1024 - 768 + 1);
    EXPECT_EQ(rollSteps[int(SpawnPattern::Uniform)] + rollSteps[int(SpawnPattern::WaveBand)], 0);
}

}  // namespace
}  // namespace pel::stars
