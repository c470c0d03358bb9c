/*
 * Draws the flight on pages 0 to 2 in turn, with page 3 as the clean background. A frame must
 * show, restore, then draw: showing moves LogoPage on to the page drawn longest ago, whose stored
 * rectangle still describes it. Drawing replaces that rectangle for the restore three frames on.
 */
#include "flight.hpp"

#include "unchained.hpp"

namespace pel::logo {

void CopyPageLatched(Cpu& cpu, uint16_t destination) {
    fx::LatchedCopy(cpu, destination, fx::kVideoPage[1], fx::kPageBytes);
}

void PrepareFlightPages(Cpu& cpu, fx::PlayerLink& player) {
    for (int i = 0; i < 3; ++i) player.PlayerPoll();
    CopyPageLatched(cpu, fx::kVideoPage[2]);
    for (int i = 0; i < 3; ++i) player.PlayerPoll();
    CopyPageLatched(cpu, fx::kVideoPage[3]);
}

void LogoFlight::ShowLogoPage(Cpu& cpu) {
    fx::ShowPage(cpu, fx::kVideoPage[LogoPage]);
    LogoPage = (LogoPage + 1) % 3;
}

void LogoFlight::RestoreLogoRect(Cpu& cpu) {
    const LogoRect& r = rects[LogoPage];
    for (uint16_t row = 0; row < r.RectRows; ++row) {
        const uint16_t at = uint16_t(r.RectOffset + row * fx::kRowBytes);
        // Fifteen bytes hold 60 pixels, enough for size 57 even when it starts on plane 3.
        fx::LatchedCopy(cpu, uint16_t(fx::kVideoPage[LogoPage] + at), uint16_t(fx::kVideoPage[3] + at), kRectBytes);
    }
}

void LogoFlight::DrawFlyingLogo(Cpu& cpu, LogoScaler& scaler) {
    const int16_t* e = &LogoPath[3 * PathCursor];
    LogoRect& r = rects[LogoPage];
    r.RectRows = uint16_t(e[2]);
    r.RectOffset = scaler.DrawLogoCentred(cpu, e[0], e[1], -e[2], fx::kVideoPage[LogoPage]);
    ++PathCursor;
}

}  // namespace pel::logo
