// PELUMBRI.010, the glass ball: takes over the bouncing balls' picture and
// flies a glass ball over it in three dimensions (magnifying what lies behind
// it, hiding behind the picture by depth), dissolves the sky on one sync mark
// and ends on another, leaving the clean picture on all four pages.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effect_runtime.hpp"

namespace pel::glass {

constexpr uint16_t kHandoverPicture = 0x8C00;
constexpr uint16_t kCleanPage = 0xBB80;  // page 3: the source of every erase
constexpr int kBallSize = 48;

// The ball's position in 1/64 units and what is derived from it.
struct GlassPos {
    uint16_t X = 832;   // column 13
    uint16_t Y = 896;   // row 14
    uint16_t Z = 3008;  // level 47
};

class GlassBallPart {
public:
    explicit GlassBallPart(Cpu& cpu);

    uint8_t GlassBallMain();

    // Flow.
    void TakeOverPicture();
    void CopyPageToLinear();
    void ShowDrawPage();
    void DissolveStep();
    void CopyCleanPageDown();

    // The ball.
    void StepBallPath();
    void RestoreGlassArea(uint16_t spot);
    void DrawGlassLeft() { DrawGlassHalf(false); }
    void DrawGlassRight() { DrawGlassHalf(true); }

    // The drawing page that DrawPageIndex selects (1: page 0, 2: page 1, 0: page 2).
    uint16_t DrawPage() const { return fx::kVideoPage[(DrawPageIndex + 2) % 3]; }

    // State.
    uint16_t DrawPageIndex = 0;
    std::array<uint16_t, 3> SavedGlassSpot = {0, 30, 60};
    uint16_t DissolveCount = 0;
    std::vector<uint8_t> LinearPicture;  // 65,536 bytes: the picture, then zeros
    std::array<uint8_t, 768> Palette{};  // the working GlassPalette
    GlassPos Pos;
    uint16_t StepsTaken = 0;
    // derived after every step
    int Column = 0, Row = 0, Level = 0;
    uint16_t GlassSpot = 0;
    int LeftReach = 0, RightReach = 0;
    const uint8_t* Lens = nullptr;

    fx::EffectRuntime& runtime() { return rt_; }

private:
    void Derive();
    void DrawGlassHalf(bool right);

    Cpu& cpu_;
    fx::EffectRuntime rt_;
};

}  // namespace pel::glass
