// The balls' motion: arrivals, gravity (reversed once the music plays sync
// mark 0), bounces off the walls and the floor, and the velocity exchanges
// between balls that touch.
#include <cstdlib>

#include "balls_part.hpp"

namespace pel::balls {

void BouncingBallsPart::AddBall() {
    if (BallCount == kSlots) return;
    const bool due = BallFrame == 1 || BallFrame == 135 || BallFrame == 373 || (BallFrame >= 1070 && BallFrame % 8 == 0);
    if (!due) return;
    Ball& b = Balls[BallCount];
    b = Ball{};
    b.PosX = 1600;
    b.PosY = kYEntry;
    b.VelX = -8;
    b.VelY = 0;
    b.Variant = uint8_t(BallCount % kVariants);
    ++BallCount;
}

// One step on each axis.  A step that leaves the range (as an unsigned
// number, so the left wall too) reverses the velocity and keeps the position:
// a perfectly elastic bounce in which the ball stands still on that axis.
void BouncingBallsPart::MoveBall(Ball& b) {
    const uint16_t x = uint16_t(b.PosX + b.VelX);
    if (x >= kXLimit) b.VelX = int16_t(-b.VelX);
    else b.PosX = x;
    const uint16_t y = uint16_t(b.PosY + b.VelY);
    if (y >= kYLimit) b.VelY = int16_t(-b.VelY);
    else b.PosY = y;
}

bool BouncingBallsPart::GravityReversed() {
    return !fx::CounterEqual(rt_.player.TestSyncCounter(0, 0));
}

void BouncingBallsPart::UpdateBalls() {
    const bool pageA = (BallFrame & 1) != 0;
    // every restore before any drawing, so no ball drawn now is erased
    for (int i = 0; i < BallCount; ++i) RestoreBallBackground(Balls[size_t(i)], pageA);
    BallsAlive = 0;
    for (int i = 0; i < BallCount; ++i) {
        Ball& b = Balls[size_t(i)];
        MoveBall(b);
        if (!GravityReversed()) {
            b.VelY = int16_t(b.VelY - 1);
            BallsAlive = 1;
        } else {
            b.VelY = int16_t(b.VelY + 1);
            if (b.PosY < kYEntry) {
                BallsAlive = 1;
            } else {  // out through the top: parked
                b.PosX = 0;
                b.PosY = kYLimit;
                b.VelX = 0;
                b.VelY = 0;
            }
        }
        const ScreenSpot spot = BallScreenOffset(b);
        uint16_t offset = spot.offset;
        if (pageA) {
            b.SpotA = offset;
            b.PlaneA = spot.plane;
        } else {
            offset = uint16_t(offset + kPageB);
            b.SpotB = offset;
            b.PlaneB = spot.plane;
        }
        DrawBall(offset, spot.plane, b.Variant);
    }
}

// Pairs are tested after all balls have moved; new velocities act from the
// next frame.  The exchange memory sits in the lower slot only.
void BouncingBallsPart::CollideBalls() {
    for (int i = 0; i + 1 < BallCount; ++i) {
        Ball& a = Balls[size_t(i)];
        int contacts = 0;
        for (int j = i + 1; j < BallCount; ++j) {
            Ball& b = Balls[size_t(j)];
            const int dx = std::abs(int(a.PosX) - int(b.PosX));
            const int dy = std::abs(int(a.PosY) - int(b.PosY));
            if (dx >= 128 || dy >= 128 || dx * dx + dy * dy >= 16384) continue;  // 16 pixels across
            ++contacts;
            const uint8_t code = uint8_t(BallCount - j);
            if (a.Partner == code) continue;  // this pair has already exchanged
            a.Partner = code;
            if (dy >= 104) {
                std::swap(a.VelY, b.VelY);
            } else if (dy < 24) {
                std::swap(a.VelX, b.VelX);
            } else {
                // along the 45-degree direction, whatever the side of the contact
                const int16_t h = int16_t((int16_t(a.VelX - b.VelX) >> 1) + (int16_t(a.VelY - b.VelY) >> 1));
                a.VelX = int16_t(a.VelX - h);
                a.VelY = int16_t(a.VelY - h);
                b.VelX = int16_t(b.VelX + h);
                b.VelY = int16_t(b.VelY + h);
            }
        }
        if (contacts == 0) a.Partner = 0;
    }
}

}  // namespace pel::balls
