// The flying logo: three pages drawn in turn over a clean background on
// page 3; each frame restores the block the logo covered on the page about to
// be drawn, then draws the logo at the next entry of its path.
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"
#include "player_link.hpp"
#include "scaler.hpp"

namespace pel::logo {

constexpr int kLoopFirst = 57;   // first entry of the closed loop
constexpr int kLoopEnd = 357;    // one past its last; also the first of the fly-out
constexpr int kRectBytes = 15;   // 60 pixels a row restored

struct LogoRect {
    uint16_t RectOffset = 0;  // relative to the page
    uint16_t RectRows = 0;    // 0: nothing drawn there yet
};

// Copies the 16,000 bytes of page 1 to `destination` through the latches.
void CopyPageLatched(Cpu& cpu, uint16_t destination);
// Page 1, with the corner copies and the large copy, to pages 2 and 3.
void PrepareFlightPages(Cpu& cpu, fx::PlayerLink& player);

struct LogoFlight {
    // Shows LogoPage, then moves LogoPage on to the page to draw.
    void ShowLogoPage(Cpu& cpu);
    // The block of LogoPage the logo covered three frames ago, from page 3.
    void RestoreLogoRect(Cpu& cpu);
    // The logo, transposed, at entry PathCursor on LogoPage; PathCursor += 1.
    void DrawFlyingLogo(Cpu& cpu, LogoScaler& scaler);

    int LogoPage = 0;
    int PathCursor = 0;
    LogoRect rects[3];
};

}  // namespace pel::logo
