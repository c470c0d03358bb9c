// PELUMBRI.009, the bouncing balls: a still picture fades in from white, up
// to 20 shaded balls drop onto it one after another, bounce off the floor, the
// walls and each other, and fly out through the top once the music plays
// sync mark 0.  A clean copy of the picture stays at 8C00h for the glass ball.
#pragma once

#include <array>
#include <cstdint>

#include "effect_runtime.hpp"

namespace pel::balls {

// The part's data (generated: the shared picture and palette, and the sprite).
extern const uint8_t BallSprite[240];  // 16 x 15, 0 outside the disc, 1-6 the shade

constexpr int kSpriteW = 16, kSpriteH = 15;
constexpr int kDiscPixels = 192;
constexpr int kVariants = 13;
constexpr int kSlots = 20;

// The disc mask: first and last column of each sprite row.
constexpr uint8_t kMaskFirst[kSpriteH] = {5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 5};
constexpr uint8_t kMaskLast[kSpriteH] = {10, 12, 13, 14, 14, 15, 15, 15, 15, 15, 14, 14, 13, 12, 10};

// Video memory: three areas of 216 rows (16 rows of hidden margin, then the
// picture).
constexpr uint16_t kPageA = 0x0000;
constexpr uint16_t kPageB = 0x4380;
constexpr uint16_t kCleanPage = 0x8700;
constexpr uint16_t kMarginBytes = 16 * 80;
constexpr uint16_t kShowA = kPageA + kMarginBytes;          // 0500h
constexpr uint16_t kShowB = kPageB + kMarginBytes;          // 4880h
constexpr uint16_t kHandoverPicture = kCleanPage + kMarginBytes;  // 8C00h

// Positions in 1/8 pixel.
constexpr uint16_t kXLimit = 2432;   // PosX stays below: columns 0 to 303
constexpr uint16_t kYLimit = 2000;   // PosY stays below; 2000 = parked
constexpr uint16_t kYTop = 1600;     // page row 0
constexpr uint16_t kYEntry = 1728;   // new balls start here; leaving balls are parked here

struct Ball {
    uint16_t PosX = 0;
    uint16_t PosY = 0;
    int16_t VelX = 0;
    int16_t VelY = 0;   // positive upward
    uint8_t Variant = 0;
    uint8_t Partner = 0;  // BallCount - slot of the last exchange partner; 0 = none
    uint8_t PlaneA = 0;
    uint8_t PlaneB = 0;
    uint16_t SpotA = 0;   // 0 = not drawn
    uint16_t SpotB = 0;   // kPageB = not drawn
};

struct ScreenSpot {
    uint16_t offset;  // on page A (add kPageB for page B); 0 = not drawn
    uint8_t plane;    // first plane: pixel column mod 4
};

class BouncingBallsPart {
public:
    explicit BouncingBallsPart(Cpu& cpu) : cpu_(cpu), rt_(cpu) {}

    uint8_t BouncingBallsMain();

    // Start-up: clear video memory, copy the picture, fade in from white.
    void SetUpBallsScreen();
    void BuildBallVariants();

    // One frame of the simulation.
    void AddBall();
    void UpdateBalls();
    void CollideBalls();
    static void MoveBall(Ball& b);
    static ScreenSpot BallScreenOffset(const Ball& b);

    void RestoreBallBackground(const Ball& b, bool pageA);
    void DrawBall(uint16_t offset, uint8_t firstPlane, uint8_t variant);
    void ShowBallPage();

    // State.
    uint16_t BallFrame = 0;
    uint8_t BallCount = 0;
    uint8_t BallsAlive = 1;
    std::array<Ball, kSlots> Balls{};
    std::array<uint8_t, 768> WorkingPalette{};
    // Variant v: the sprite in ramp v, split by plane (the four column classes
    // in turn, each class's pixels in row order).
    std::array<std::array<uint8_t, kDiscPixels>, kVariants> Variants{};

private:
    bool GravityReversed();

    Cpu& cpu_;
    fx::EffectRuntime rt_;
};

}  // namespace pel::balls
