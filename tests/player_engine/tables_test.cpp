// The note tables against their definitions and the values they must hold.
#include <cmath>

#include "rig.hpp"

namespace pel::player::test {
namespace {

// Checks the period table, the note boundaries, the period-to-note lookup and the vibrato sine
// against both fixed values and the formulas behind them. Fixed numbers pin the entries, and loops
// then recompute the rest, so a wrong table and a wrong formula cannot hide each other. The lookup
// is read from an engine that the rig supplies, since it is built at run time from the boundaries.
TEST(NoteTables, PeriodTable) {
    const auto& t = PeriodTable();
    const uint16_t first[12] = {1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 1018, 961, 907};
    for (int n = 0; n < 12; ++n) EXPECT_EQ(t[size_t(n)], first[n]) << n;
    EXPECT_EQ(t[12], 856);
    EXPECT_EQ(t[24], 428);
    EXPECT_EQ(t[36], 214);
    EXPECT_EQ(t[48], 107);
    EXPECT_EQ(t[60], 53);
    EXPECT_EQ(t[72], 27);
    EXPECT_EQ(t[83], 14);
    // Every other entry is 1712 x 2^(-n/12) to the nearest integer, well
    // away from a half.
    for (int n = 0; n < kNotes; ++n) {
        // Here 1712 / 2^5 is exactly 53.5, a tie that neither bound below accepts; the table's 53
        // is pinned above.
        if (n == 60) continue;
        double exact = 1712.0 / std::pow(2.0, n / 12.0);
        EXPECT_LT(std::fabs(exact - t[size_t(n)]), 0.5) << n;
        EXPECT_GT(std::fabs(std::fabs(exact - t[size_t(n)]) - 0.5), 1e-6) << n;
    }
}

using NoteLookupRun = EngineRig;

TEST(NoteTables, Boundaries) {
    const auto& p = PeriodTable();
    const auto& b = NoteBoundaryTable();
    EXPECT_EQ(b[0], 1664);
    EXPECT_EQ(b[1], 1570);
    EXPECT_EQ(b[2], 1482);
    EXPECT_EQ(b[81], 15);
    EXPECT_EQ(b[82], 14);
    EXPECT_EQ(b[83], 14);
    // Integer halving drops the fraction: (1712 + 1616) / 2 = 1664. The last note has no
    // successor, so its boundary is pinned separately.
    for (int n = 0; n + 1 < kNotes; ++n) EXPECT_EQ(b[size_t(n)], (p[size_t(n)] + p[size_t(n + 1)]) / 2) << n;
}

// The lookup a player run builds.
TEST_F(NoteLookupRun, EveryPeriod) {
    const auto& b = NoteBoundaryTable();
    Engine& en = e();
    for (uint16_t period = 0; period < 2048; ++period) {
        int k = 0;
        while (k < kNotes && !(b[size_t(k)] < period)) ++k;
        // Periods of 14 or less lie above no boundary and fall back to note 0.
        if (k == kNotes) k = 0;
        uint16_t want = uint16_t((((k / 12) << 4 | (k % 12)) << 8) | k);
        ASSERT_EQ(en.NoteLookup(period), want) << period;
    }
    EXPECT_EQ(en.NoteLookup(428) & 0xFF, 24);
    EXPECT_EQ(en.NoteLookup(428) >> 8, 0x20);
    EXPECT_EQ(en.NoteLookup(856) & 0xFF, 12);
    EXPECT_EQ(en.NoteLookup(850) & 0xFF, 12);
    EXPECT_EQ(en.NoteLookup(1700), 0);
    EXPECT_EQ(en.NoteLookup(14), 0);
    EXPECT_EQ(en.NoteLookup(15) & 0xFF, 82);
    EXPECT_EQ(en.NoteLookup(15) >> 8, 0x6A);  // octave 6, note 10
    EXPECT_EQ(en.NoteLookup(9999), en.NoteLookup(2047));
}

TEST(NoteTables, VibratoSine) {
    const uint8_t want[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                              255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(VibratoSine()[size_t(i)], want[i]) << i;
}

}  // namespace
}  // namespace pel::player::test
