// The spinning logo's routines: the scaler's steps and quirks read back from
// video memory, the colour-set swap, the colour cycling through the DAC, and
// the flight path's place on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "cycle.hpp"
#include "flight.hpp"
#include "logo_data.hpp"
#include "pc.hpp"
#include "scaler.hpp"
#include "unchained.hpp"
#include "vga/vga.hpp"

namespace pel::logo {
namespace {

// Checks the logo's drawing, colours and flight table against the image and worked values. The
// fixture sets an unchained screen and gives the scaler a copy of the image; a test then draws
// into a video page and reads the pixels back from the planes. The colour tests draw nothing: one
// swaps values in the copy, the other steps the cycling and reads the DAC. The path test looks at
// the table alone.
constexpr int kSide = kLogoSide;

uint8_t Sample(int x, int y) { return LogoImage[y * kSide + x]; }

// The image's copy on an unchained screen, read back by pixel.
class ScalerTest : public ::testing::Test {
protected:
    // m refers into pc, so pc must stay declared before it. LogoImage itself is left unchanged for
    // comparison.
    ScalerTest() : pc(Config()), m(pc.machine()) {
        fx::SetUnchainedMode(m);
        std::copy(std::begin(LogoImage), std::end(LogoImage), scaler.image.begin());
    }
    static PcConfig Config() {
        PcConfig c;
        c.clock = "1994-03-12T20:15:00";
        return c;
    }
    // Four neighbouring pixels share one address, one in each plane, and a row takes 80 bytes.
    // Pixel (101, 60) is plane 1 at offset 60 * 80 + 25 = 4825 of its page.
    uint8_t Pixel(uint16_t page, int x, int y) { return pc.vga().plane(x % 4, uint16_t(page + y * 80 + x / 4)); }
    Pc pc;
    Machine& m;
    LogoScaler scaler;
};

TEST_F(ScalerTest, StepsSpreadTheImageOverAnySize) {
    for (int n : {1, 2, 57, 70, 196, 197, 250, 320}) {
        scaler.BuildColumnSteps(n);
        scaler.BuildRowSteps(n);
        int sum = 0;
        for (int k = 0; k < n; ++k) {
            // The steps must add up to the side, 197, to cross the whole image. For n = 57 that
            // takes 26 steps of 4 and 31 of 3; for n = 250, 197 steps of 1 and 53 of 0, which
            // repeat a sample.
            sum += scaler.ColumnSteps[size_t(k)];
            EXPECT_EQ(scaler.RowSteps[size_t(k)], scaler.ColumnSteps[size_t(k)] * kSide) << n;
            const int q = n <= kSide ? kSide / n : 0;
            EXPECT_GE(scaler.ColumnSteps[size_t(k)], q);
            EXPECT_LE(scaler.ColumnSteps[size_t(k)], q + 1);
        }
        EXPECT_EQ(sum, kSide) << n;
    }
    // n = 70: q 2, r 57, e from 35: -22 (+70: 48, step 3), -9 (61, step 3), 4 (step 2).
    scaler.BuildColumnSteps(70);
    EXPECT_EQ(scaler.ColumnSteps[0], 3);
    EXPECT_EQ(scaler.ColumnSteps[1], 3);
    EXPECT_EQ(scaler.ColumnSteps[2], 2);
}

// Each column of a full-size copy is the image's column without its first
// opaque sample; transposed, the image's row.
TEST_F(ScalerTest, FullSizeCopiesLackEachColumnsFirstOpaquePixel) {
    scaler.SkipStride = 80;
    scaler.DrawScaledLogo(m, kSide, 0, fx::kVideoPage[1]);
    // A negative size draws the copy transposed, so the check below expects Sample(y, x).
    scaler.DrawScaledLogo(m, -kSide, 0, fx::kVideoPage[2]);
    for (int transposed = 0; transposed < 2; ++transposed) {
        const uint16_t page = fx::kVideoPage[1 + transposed];
        for (int x = 0; x < kSide; ++x) {
            bool first = true;
            for (int y = 0; y < kSide; ++y) {
                const uint8_t want = transposed ? Sample(y, x) : Sample(x, y);
                const uint8_t got = Pixel(page, x, y);
                // A value of 0 is transparent, so the first other value is the sample that must be
                // absent from the screen.
                if (want && first) {
                    EXPECT_EQ(got, 0) << x << "," << y;
                    first = false;
                } else {
                    ASSERT_EQ(got, want) << transposed << " " << x << "," << y;
                }
            }
        }
    }
}

// With a stride of 0, the transparent samples above the disc do not move the drawing down, and the
// first opaque one is still dropped. With top 3 and a run of 10, rows 0 to 8 show samples 4 to 12
// and the rows below stay 0.
TEST_F(ScalerTest, WithoutSkipStrideEveryColumnStartsAtTheTopRow) {
    scaler.SkipStride = 0;
    scaler.DrawScaledLogo(m, kSide, 2, 0);  // first plane 2: column x at pixel x + 2
    for (int x = 0; x < kSide; ++x) {
        int top = 0;
        while (top < kSide && !Sample(x, top)) ++top;
        int run = 0;
        while (top + run < kSide && Sample(x, top + run)) ++run;
        ASSERT_GT(run, 0) << "every column of the disc is opaque somewhere";
        for (int y = 0; y < kSide; ++y)
            ASSERT_EQ(Pixel(0, x + 2, y), y < run - 1 ? Sample(x, top + 1 + y) : 0) << x << "," << y;
    }
    EXPECT_EQ(Pixel(0, 0, 0) | Pixel(0, 1, 0), 0);  // nothing left of the first plane
}

TEST_F(ScalerTest, SmallCopiesStayInsideTheirSquareAndCentre) {
    scaler.SkipStride = 80;
    const uint16_t offset = scaler.DrawLogoCentred(m, 101, 60, -57, fx::kVideoPage[1]);
    const int left = 101 - 28, top = 60 - 28;
    EXPECT_EQ(offset, top * 80 + left / 4);
    int inked = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (Pixel(fx::kVideoPage[1], x, y)) {
                ++inked;
                EXPECT_GE(x, left);
                EXPECT_LT(x, left + 57);
                EXPECT_GE(y, top);
                EXPECT_LT(y, top + 57);
            }
    EXPECT_GT(inked, 2000);  // about pi x 28 x 28

    // Down to the smallest sizes, normal and transposed, every copy stays in
    // its square; at size 1 the only sample is transparent or the column's
    // first opaque one, passed over: nothing is drawn.
    int lastInked = -1;
    for (int n : {1, 2, 3, 4, 5, 8, 13, 21}) {
        for (int sign : {1, -1}) {
            fx::SelectWritePlanes(m, 0x0F);
            m.fillBlock(FarPtr(fx::kVideoSeg, fx::kVideoPage[2]), 0, fx::kPageBytes);
            scaler.DrawLogoCentred(m, 160, 100, sign * n, fx::kVideoPage[2]);
            const int x0 = 160 - n / 2, y0 = 100 - n / 2;
            int ink = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    if (Pixel(fx::kVideoPage[2], x, y)) {
                        ++ink;
                        EXPECT_TRUE(x >= x0 && x < x0 + n && y >= y0 && y < y0 + n)
                            << "size " << sign * n << " at " << x << "," << y;
                    }
            if (n == 1) {
                EXPECT_EQ(ink, 0) << "size " << sign;
            }
            if (sign == 1) {
                EXPECT_GE(ink, lastInked) << "size " << n;
                lastInked = ink;
            }
        }
    }
    EXPECT_GT(lastInked, 0);
}

TEST(LogoColourSets, SwapMovesTheImageBetweenTheSets) {
    LogoScaler s;
    // The values sit at the ends and middles of the ranges: 1 to 50 trade places with 51 to 100,
    // 101 with 102, and 0 stays transparent. 150 lies outside them and drops by one.
    const uint8_t in[] = {0, 1, 25, 50, 51, 100, 101, 102, 150};
    const uint8_t out[] = {0, 51, 75, 100, 1, 50, 102, 101, 149};
    std::copy(std::begin(in), std::end(in), s.image.begin());
    s.SwapLogoColourSet();
    for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(s.image[i], out[i]) << int(in[i]);
    std::copy(std::begin(LogoImage), std::end(LogoImage), s.image.begin());
    s.SwapLogoColourSet();
    s.SwapLogoColourSet();
    EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), std::begin(LogoImage)));
}

// A CycleRetrace uploads what the call before it built, so the DAC runs behind Phase: after two
// calls it shows phase 48, while A.Phase has moved on through 49 to 0.
TEST(LogoColourSets, RetraceUploadsLastBuildAndRotates) {
    Pc pc(PcConfig{});
    Machine& m = pc.machine();
    LogoColours c;
    c.A.Colour1 = {10, 0, 0};
    c.A.Colour2 = {63, 63, 63};
    c.A.Phase = 48;
    c.B.mode = CycleSet::Mode::Gradient;
    c.B.Step = -1;
    c.B.Colour1 = {40, 0, 0};
    c.SetHub(kHubA, {5, 6, 7});
    c.CycleRetrace(m);  // uploads the black start buffers, builds phase 48 and 0
    EXPECT_EQ(pc.vga().dac(1, 0), 0);
    EXPECT_EQ(pc.vga().dac(kHubA, 2), 7);
    EXPECT_EQ(c.A.Phase, 49);
    EXPECT_EQ(c.B.Phase, 49);  // 0 - 1 wraps
    c.CycleRetrace(m);
    EXPECT_EQ(c.A.Phase, 0);
    for (int k = 0; k < 50; ++k) {
        // k = 0 gives position 48 and Colour2, k = 2 wraps to 0 and Colour1, and k = 27 reaches 25
        // and Colour2 again.
        const int qa = (48 + k) % 50;
        EXPECT_EQ(pc.vga().dac(1 + k, 0), qa >= 25 ? 63 : 10) << k;
        EXPECT_EQ(pc.vga().dac(1 + k, 1), qa >= 25 ? 63 : 0) << k;
        const int qb = k;  // B was built at phase 0
        // The gradient falls by 2 a step on both sides of position 0: k = 10 and k = 40 both give
        // 20, and k = 25 is held at 0. Colour1's first component is expected in the DAC's second.
        const int g = std::max(0, 40 - 2 * std::min(qb, 50 - qb));
        EXPECT_EQ(pc.vga().dac(51 + k, 1), g) << k;
        EXPECT_EQ(pc.vga().dac(51 + k, 0), 0) << k;
    }
}

TEST(LogoPath, EveryEntryLiesOnTheScreenAsTheDrawingAndRestoreNeedIt) {
    for (int e = 0; e < kPathEntries; ++e) {
        const int x = LogoPath[3 * e], y = LogoPath[3 * e + 1], n = LogoPath[3 * e + 2];
        const int left = x - n / 2, top = y - n / 2;
        EXPECT_GE(n, 1) << e;
        EXPECT_LE(n, 57) << e;
        EXPECT_GE(left, 0) << e;
        EXPECT_GE(top, 0) << e;
        EXPECT_LE(left + n, 320) << e;
        EXPECT_LE(top + n, 200) << e;
        // The worst case just fits: 3 pixels before the logo in its first byte plus a width of 57
        // make 60.
        EXPECT_LE(left % 4 + n, kRectBytes * 4) << e;  // inside the restored 60 pixels
        EXPECT_LE(left / 4 + kRectBytes, 80) << e;      // and the row
        if (e > 0 && e != kLoopFirst && e != kLoopEnd) {
            EXPECT_LE(std::abs(x - LogoPath[3 * e - 3]) + std::abs(y - LogoPath[3 * e - 2]), 6) << e;
        }
    }
    auto entry = [](int e) { return std::array<int, 3>{LogoPath[3 * e], LogoPath[3 * e + 1], LogoPath[3 * e + 2]}; };
    EXPECT_EQ(entry(0), (std::array<int, 3>{258, 99, 1}));
    EXPECT_EQ(entry(56)[2], 57);
    EXPECT_EQ(entry(416), (std::array<int, 3>{86, 163, 1}));
    // Greater than the previous size minus 1 means the same or larger, so equal sizes pass.
    for (int e = 1; e < kLoopFirst; ++e) EXPECT_GT(entry(e)[2], entry(e - 1)[2] - 1) << e;  // growing
    // The loop closes smoothly, and the fly-out leaves from its start.
    EXPECT_LE(std::abs(entry(356)[0] - entry(57)[0]) + std::abs(entry(356)[1] - entry(57)[1]), 6);
    EXPECT_LE(std::abs(entry(357)[0] - entry(57)[0]) + std::abs(entry(357)[1] - entry(57)[1]), 6);
}

}  // namespace
}  // namespace pel::logo
