// The bouncing balls: motion, bounces and exchanges against hand-computed
// cases, and the program on the PC: alone, ended by a key, and under the
// player until the music sends the balls out through the top.
#include <gtest/gtest.h>

#include "balls_part.hpp"
#include "part_rig.hpp"
#include "scene_data.hpp"

namespace pel::balls {
namespace {

using testing::MarkSong;
using testing::PartRig;

// A part whose routines run on a PC without a player (sync counter 0 reads 0).
struct Sim {
    Sim() : pc(PcConfig{}), part(pc.machine()) {}
    Pc pc;
    BouncingBallsPart part;
};

Ball At(uint16_t x, uint16_t y, int16_t vx, int16_t vy) {
    Ball b;
    b.PosX = x, b.PosY = y, b.VelX = vx, b.VelY = vy;
    return b;
}

TEST(BallMotion, StepsAndBounces) {
    struct Case {
        const char* what;
        Ball in;
        uint16_t x, y;
        int16_t vx, vy;
    } cases[] = {
        {"free flight", At(1000, 500, -8, -3), 992, 497, -8, -3},
        {"right wall: stands still, reversed", At(2430, 500, 8, 0), 2430, 500, -8, 0},
        {"last column reached", At(2423, 500, 8, 0), 2431, 500, 8, 0},
        {"left wall: the wrap counts as out", At(3, 500, -8, 0), 3, 500, 8, 0},
        {"floor", At(100, 5, 0, -9), 100, 5, 0, 9},
        {"exactly at the floor", At(100, 9, 0, -9), 100, 0, 0, -9},
        {"top of the range", At(100, 1995, 0, 5), 100, 1995, 0, -5},
    };
    for (const Case& c : cases) {
        Ball b = c.in;
        BouncingBallsPart::MoveBall(b);
        EXPECT_EQ(b.PosX, c.x) << c.what;
        EXPECT_EQ(b.PosY, c.y) << c.what;
        EXPECT_EQ(b.VelX, c.vx) << c.what;
        EXPECT_EQ(b.VelY, c.vy) << c.what;
    }
}

TEST(BallMotion, ExchangesBetweenTwoBalls) {
    struct Case {
        const char* what;
        Ball a, b;
        int16_t avx, avy, bvx, bvy;
        uint8_t partner;
    } cases[] = {
        {"one above the other: vertical velocities swap", At(800, 500, 3, -5), At(810, 380, -2, 7), 3, 7, -2, -5, 1},
        {"side by side: horizontal velocities swap", At(800, 500, 6, -5), At(900, 510, -4, 2), -4, -5, 6, 2, 1},
        // h = ((6 - -4) >> 1) + ((-5 - 3) >> 1) = 5 - 4 = 1
        {"diagonal: exchange along 45 degrees", At(800, 500, 6, -5), At(870, 560, -4, 3), 5, -6, -3, 4, 1},
        // h = ((-3 - 0) >> 1) + ((0 - 0) >> 1) = -2 (arithmetic shift)
        {"diagonal, odd negative difference", At(800, 500, -3, 0), At(870, 560, 0, 0), -1, 2, -2, -2, 1},
        {"apart on x", At(800, 500, 1, 1), At(928, 500, 2, 2), 1, 1, 2, 2, 0},
        {"apart on y", At(800, 500, 1, 1), At(800, 628, 2, 2), 1, 1, 2, 2, 0},
        {"dy 127 still touches: vertical swap", At(800, 500, 1, 1), At(800, 627, 2, 2), 1, 2, 2, 1, 1},
        {"dy 103: diagonal exchange", At(800, 500, 4, 0), At(800, 603, 0, 0), 2, -2, 2, 2, 1},
        {"dy 24: diagonal exchange", At(800, 500, 4, 0), At(800, 524, 0, 0), 2, -2, 2, 2, 1},
        {"dy 23: horizontal swap", At(800, 500, 4, 0), At(800, 523, 0, 0), 0, 0, 4, 0, 1},
        {"same spot: equal velocities swap to themselves", At(0, 0, 1, 1), At(0, 0, 1, 1), 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Sim s;
        s.part.BallCount = 2;
        s.part.Balls[0] = c.a;
        s.part.Balls[1] = c.b;
        s.part.CollideBalls();
        EXPECT_EQ(s.part.Balls[0].VelX, c.avx) << c.what;
        EXPECT_EQ(s.part.Balls[0].VelY, c.avy) << c.what;
        EXPECT_EQ(s.part.Balls[1].VelX, c.bvx) << c.what;
        EXPECT_EQ(s.part.Balls[1].VelY, c.bvy) << c.what;
        EXPECT_EQ(s.part.Balls[0].Partner, c.partner) << c.what;
        EXPECT_EQ(s.part.Balls[1].Partner, 0) << c.what;
    }
    // dx and dy of 96 make 18432: no contact although each axis is close
    Sim s;
    s.part.BallCount = 2;
    s.part.Balls[0] = At(800, 500, 1, 1);
    s.part.Balls[1] = At(896, 596, 2, 2);
    s.part.CollideBalls();
    EXPECT_EQ(s.part.Balls[0].VelX, 1);
    EXPECT_EQ(s.part.Balls[0].Partner, 0);
}

TEST(BallMotion, ExchangeMemory) {
    // Two balls in contact over several frames exchange once.
    Sim s;
    s.part.BallCount = 2;
    s.part.Balls[0] = At(800, 500, 6, -5);
    s.part.Balls[1] = At(900, 510, -4, 2);
    for (int frame = 0; frame < 3; ++frame) s.part.CollideBalls();
    EXPECT_EQ(s.part.Balls[0].VelX, -4);
    EXPECT_EQ(s.part.Balls[1].VelX, 6);
    // Apart again: the memory is cleared, and the next contact exchanges.
    s.part.Balls[1].PosX = 1000;
    s.part.CollideBalls();
    EXPECT_EQ(s.part.Balls[0].Partner, 0);
    s.part.Balls[1].PosX = 900;
    s.part.CollideBalls();
    EXPECT_EQ(s.part.Balls[0].VelX, 6);

    // A ball touching two others exchanges with them again in every frame:
    // the memory holds one partner only.
    Sim t;
    t.part.BallCount = 3;
    t.part.Balls[0] = At(800, 500, 2, 0);
    t.part.Balls[1] = At(900, 500, 0, 0);
    t.part.Balls[2] = At(700, 500, 0, 0);
    t.part.CollideBalls();  // 0<->1 then 0<->2: ball 0 ends with ball 1's old 0
    EXPECT_EQ(t.part.Balls[1].VelX, 2);
    EXPECT_EQ(t.part.Balls[0].VelX, 0);
    EXPECT_EQ(t.part.Balls[0].Partner, 1);  // BallCount - 2
    t.part.Balls[0].VelX = 5;
    t.part.CollideBalls();  // exchanges with 1 again (memory said 2)
    EXPECT_EQ(t.part.Balls[1].VelX, 5);
}

TEST(BallMotion, ArrivalsAndSlots) {
    Sim s;
    std::vector<int> frames;
    for (s.part.BallFrame = 0; s.part.BallFrame < 1400; ++s.part.BallFrame) {
        const uint8_t before = s.part.BallCount;
        s.part.AddBall();
        if (s.part.BallCount != before) frames.push_back(s.part.BallFrame);
    }
    std::vector<int> want = {1, 135, 373};
    for (int f = 1072; f <= 1200; f += 8) want.push_back(f);
    EXPECT_EQ(frames, want);
    ASSERT_EQ(s.part.BallCount, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(s.part.Balls[size_t(i)].Variant, i % 13);
        EXPECT_EQ(s.part.Balls[size_t(i)].PosX, 1600);
        EXPECT_EQ(s.part.Balls[size_t(i)].PosY, 1728);
        EXPECT_EQ(s.part.Balls[size_t(i)].VelX, -8);
    }
}

TEST(BallMotion, ScreenOffsets) {
    struct Case {
        uint16_t x, y, offset;
        uint8_t plane;
    } cases[] = {
        {1600, 0, 200 * 80 + 50, 0},          // the floor: top at page row 200
        {1608, 1600 - 128, 16 * 80 + 50, 1},  // top of the picture
        {1624, 1600 - 127, 15 * 80 + 50, 3},  // just into the margin
        {8, 1600, 0, 1},                      // page row 0, byte 0: "not drawn"
        {800, 1600, 25, 0},                   // page row 0 further right: drawn
        {1600, 1601, 0, 0},                   // above the margin
        {1600, 1728, 0, 0},
        {0, 2000, 0, 0},                      // parked
    };
    for (const Case& c : cases) {
        Ball b = At(c.x, c.y, 0, 0);
        const ScreenSpot s = BouncingBallsPart::BallScreenOffset(b);
        EXPECT_EQ(s.offset, c.offset) << c.x << "," << c.y;
        EXPECT_EQ(s.plane, c.plane) << c.x << "," << c.y;
    }
}

TEST(BallDrawing, RestoreBeforeDraw) {
    // Two overlapping balls on page A: the second ball's restore must not
    // erase the first ball drawn in the same frame.
    Sim s;
    Machine& m = s.pc.machine();
    fx::SetUnchainedMode(m);
    s.part.BuildBallVariants();
    s.part.BallCount = 2;
    s.part.BallFrame = 1;  // page A
    s.part.Balls[0] = At(800, 800, 0, 0);
    s.part.Balls[1] = At(880, 800, 0, 0);
    s.part.Balls[1].Variant = 1;
    s.part.UpdateBalls();  // draws both
    s.part.UpdateBalls();  // restores both, then draws both (moved by gravity)
    // Ball 0 covers columns 100-115 of page row 100, ball 1 columns 110-125;
    // ball 1's restore (five bytes from column 108) spans ball 0's columns
    // 108 and 109, which must still show ball 0 (ramp 0) in its middle row.
    ASSERT_EQ(BouncingBallsPart::BallScreenOffset(s.part.Balls[0]).offset, 100 * 80 + 25);
    for (int x : {108, 109}) {
        const uint8_t p = s.pc.vga().plane(x % 4, uint16_t(107 * 80 + x / 4));
        EXPECT_GE(p, 1) << x;
        EXPECT_LE(p, 6) << x;
    }
    // and the second ball (ramp 1) covers its own left edge
    const ScreenSpot b = BouncingBallsPart::BallScreenOffset(s.part.Balls[1]);
    EXPECT_GE(s.pc.vga().plane(b.plane, uint16_t(b.offset + 7 * 80)), 7);
    EXPECT_LE(s.pc.vga().plane(b.plane, uint16_t(b.offset + 7 * 80)), 12);
}

TEST(BallPages, EachFrameShowsThePageTheLastPassButOneDrew) {
    // The part run in this process until a key: every frame of its loop
    // shows the page the pass before the last one drew, never the page the
    // last pass drew, which the next pass erases and draws again.
    Sim s;
    Machine& m = s.pc.machine();
    m.setStopTime(20 * kPicosPerSecond, 124);
    fx::SetUnchainedMode(m);
    KeyScript keys(m, s.pc.keyboard());
    std::string err;
    ASSERT_TRUE(keys.load("4:Esc", err)) << err;
    int checked = 0, wrong = 0;
    std::vector<uint16_t> order;
    s.pc.vga().onFrame = [&](const VgaFrame& f) {
        if (s.part.BallFrame < 2) return;  // the loop has drawn both pages
        ++checked;
        const uint16_t drawnBefore = (s.part.BallFrame - 1) & 1 ? kShowA : kShowB;
        wrong += f.startAddress != drawnBefore;
        if (order.size() < 6) order.push_back(f.startAddress);
    };
    EXPECT_EQ(s.part.BouncingBallsMain(), 0);
    s.pc.vga().onFrame = nullptr;
    EXPECT_GT(checked, 100);
    EXPECT_EQ(wrong, 0);
    // the two pages in turn
    for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i], order[i - 1]) << i;
}

class BallsProgram : public PartRig {
protected:
    // Every pixel of a page is the clean picture's or a ball's (colours 1-78);
    // returns the number of ball pixels.
    int ballPixels(uint16_t pageStart) {
        int balls = 0;
        for (int y = 0; y < scene::kHeight; ++y)
            for (int x = 0; x < scene::kWidth; ++x) {
                const uint8_t p = pixel(pageStart, x, y);
                if (p == scene::Picture[y * scene::kWidth + x]) continue;
                EXPECT_GE(p, 1) << x << "," << y;
                EXPECT_LE(p, 78) << x << "," << y;
                if (p < 1 || p > 78) return -1;
                ++balls;
            }
        return balls;
    }
    void expectHandover() {
        for (int y = 0; y < scene::kHeight; ++y)
            for (int x = 0; x < scene::kWidth; ++x)
                ASSERT_EQ(pixel(kHandoverPicture, x, y), scene::Picture[y * scene::kWidth + x]) << x << "," << y;
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(pc->vga().dac(c, k), scene::BallsTargetPalette[3 * c + k]) << c;
        EXPECT_TRUE(startAddress() == kShowA || startAddress() == kShowB) << startAddress();
        EXPECT_EQ(pc->vga().gc(8), 0xFF);
        EXPECT_TRUE(keyBufferEmpty());
    }
};

TEST_F(BallsProgram, WithoutPlayerRunsUntilAKeyAndHandsOverItsPicture) {
    ASSERT_EQ(run("STAGE.EXE", "PELUMBRI.009", "21:Esc", 40), 0) << pc->lastFault();
    EXPECT_LT(seconds(), 22);  // ended by the key, not the limit
    expectHandover();
    // twenty-one seconds in, all twenty balls are on both pages
    EXPECT_GT(ballPixels(kShowA), 20 * 150);
    EXPECT_GT(ballPixels(kShowB), 20 * 150);
}

TEST_F(BallsProgram, KeyDuringTheFadeEndsAfterTheFirstFrame) {
    ASSERT_EQ(run("STAGE.EXE", "PELUMBRI.009", "0.3:Space", 40), 0) << pc->lastFault();
    EXPECT_LT(seconds(), 1.5);
    expectHandover();
    // the first ball, added in frame 1, is still above the screen
    EXPECT_EQ(ballPixels(kShowA), 0);
    EXPECT_EQ(ballPixels(kShowB), 0);
}

TEST_F(BallsProgram, UnderThePlayerMarkZeroSendsTheBallsOutAndEndsThePart) {
    // mark 0 at order 2 row 1, some 8 s into the song: the first two balls
    // have arrived; they fly out and the part ends by itself
    write("SONG.MOD", MarkSong(3, {{2, 1, 0}}));
    ASSERT_EQ(run("PELUMBRI.002", " /nb SONG /d:Silence /sh:STAGE.EXE PELUMBRI.009", "", 30), 0)
        << pc->lastFault() << out;
    EXPECT_LT(seconds(), 20);
    expectHandover();
}

}  // namespace
}  // namespace pel::balls
