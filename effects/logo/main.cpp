// PELUMBRI.011, the spinning logo: takes over the glass ball's picture, puts
// four small striped discs in the corners and lights them, fades the picture
// away, adds a large disc in the centre, then lets a small one fly in, circle
// four times and fly out.  The discs spin by colour cycling alone.  A fixed
// script of 2443 frames after the music's mark.
#include <algorithm>
#include <memory>

#include "cycle.hpp"
#include "effect_runtime.hpp"
#include "flight.hpp"
#include "logo_data.hpp"
#include "pelumbria/program.hpp"
#include "scaler.hpp"

namespace pel::logo {
namespace {

constexpr int kCornerSize = 70;
constexpr int kLargeSize = 197;
constexpr uint8_t kLastLevel = 63;
constexpr int kPictureFirst = 128;  // the inherited picture's colours, 128-255

constexpr Rgb Grey(int l) { return {uint8_t(l), uint8_t(l), uint8_t(l)}; }

struct SpinningLogoPart {
    explicit SpinningLogoPart(Cpu& c) : cpu(c), rt(c) {
        std::copy(std::begin(LogoImage), std::end(LogoImage), scaler.image.begin());
        std::copy(std::begin(LogoStartPalette), std::end(LogoStartPalette), colours.image.begin());
    }

    uint8_t Run() {
        if (fx::TakeKeyIfWaiting(cpu)) return 0;  // nothing touched

        SetLogoStartPalette();
        fx::ShowPage(cpu, fx::kVideoPage[0]);
        fx::WaitRetraceStart(cpu);
        rt.timer.RetraceCallback = [this] { colours.CycleRetrace(cpu); };
        rt.timer.StartFrameTimer(0);
        rt.timer.WaitNextFrame();
        rt.player.DetectPlayer();
        rt.player.PlayerSuspendBackground();
        rt.player.AwaitSyncMark(6, 9, 49);

        Frames(100);
        DrawCorners();
        LightUp();
        Frames(100);
        FadePicture();
        for (int i = 0; i < 2; ++i) {
            rt.player.PlayerPoll();
            rt.timer.WaitNextFrame();
        }
        colours.B.Phase = colours.A.Phase;
        colours.B.Colour1 = colours.B.Colour2 = {};
        colours.SetHub(kHubB, {});
        fx::ShowPage(cpu, fx::kVideoPage[1]);  // all four corners in set A there
        Frames(100);
        Polls(3);
        DrawLargeCopy();
        GradientLightUp();
        Frames(100);
        fx::ShowPage(cpu, fx::kVideoPage[0]);
        rt.timer.WaitNextFrame();
        Polls(4);
        PrepareFlightPages(cpu, rt.player);

        if (Flight()) FadeOut();

        rt.LeaveTimerAndPlayer();
        return rt.FinishPart(true);
    }

    void SetLogoStartPalette() {
        cpu.out16(fx::kGcPort, 0xFF08);
        fx::SetPaletteBlock(cpu, 0, 256, colours.image.data());
    }

    // n frames, each a wait and a poll.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            rt.timer.WaitNextFrame();
            rt.player.PlayerPoll();
        }
    }
    void Polls(int n) {
        for (int i = 0; i < n; ++i) rt.player.PlayerPoll();
    }

    // Top-left corners of the copies: (0, 0), (250, 0), (0, 130), (250, 130);
    // the right-hand ones start on plane 2.
    void DrawCorner(int x, int y, int size, uint16_t page) {
        scaler.DrawScaledLogo(cpu, size, x % 4, uint16_t(page + y * fx::kRowBytes + x / 4));
    }
    void DrawBottomCorners(uint16_t page) {
        DrawCorner(0, 130, -kCornerSize, page);
        DrawCorner(250, 130, kCornerSize, page);
    }

    void DrawCorners() {
        scaler.SkipStride = 0;  // the top copies squashed against the top edge
        for (uint16_t page : {fx::kVideoPage[0], fx::kVideoPage[1]}) {
            DrawCorner(0, 0, kCornerSize, page);
            DrawCorner(250, 0, -kCornerSize, page);
        }
        scaler.SkipStride = fx::kRowBytes;
        DrawBottomCorners(fx::kVideoPage[1]);
        scaler.SwapLogoColourSet();  // page 0's bottom copies in set B
        DrawBottomCorners(fx::kVideoPage[0]);
    }

    // Stripes red and white at level L, the hub grey at L / 2.
    void SetStripeLevel(CycleSet& set, uint8_t hub, int level) {
        set.Colour1 = {uint8_t(level), 0, 0};
        set.Colour2 = Grey(level);
        colours.SetHub(hub, Grey(level / 2));
    }

    // One level every 2 frames: set A over frames 0-127, set B over 64-191.
    void LightUp() {
        for (int f = 0; f < 192; ++f) {
            if (f < 128 && f % 2 == 0) SetStripeLevel(colours.A, kHubA, f / 2);
            if (f >= 64 && f % 2 == 0) SetStripeLevel(colours.B, kHubB, (f - 64) / 2);
            rt.timer.WaitNextFrame();
            rt.player.PlayerPoll();
        }
    }

    // The inherited picture to black, its halves uploaded on alternate frames.
    void FadePicture() {
        uint8_t* picture = &colours.image[3 * kPictureFirst];
        for (int step = 0; step < 64; ++step) {
            fx::FadeTowardLevel(128, picture, 0, 0);
            rt.timer.WaitNextFrame();
            fx::SetPaletteBlock(cpu, 192, 64, &colours.image[3 * 192]);
            rt.player.PlayerPoll();
            rt.timer.WaitNextFrame();
            fx::SetPaletteBlock(cpu, 128, 64, picture);
            rt.player.PlayerPoll();
        }
    }

    // The large copy, transposed, at (62, 1) in set B (still black) on pages
    // 0 and 1; then page 0's bottom corners again in set A.
    void DrawLargeCopy() {
        scaler.SkipStride = fx::kRowBytes;
        DrawCorner(62, 1, -kLargeSize, fx::kVideoPage[0]);
        Frames(2);
        Polls(2);
        DrawCorner(62, 1, -kLargeSize, fx::kVideoPage[1]);
        Polls(1);
        scaler.SwapLogoColourSet();
        Polls(1);
        DrawBottomCorners(fx::kVideoPage[0]);
    }

    // Set B turns the other way as a green peak rising to full level.
    void GradientLightUp() {
        colours.B.Step = -1;
        colours.B.mode = CycleSet::Mode::Gradient;
        for (int level = 0; level <= kLastLevel; ++level) {
            colours.B.Colour1.r = uint8_t(level);
            colours.SetHub(kHubB, {uint8_t(level), 0, uint8_t(level)});
            Frames(2);
        }
    }

    // One frame of the flight: show, restore, poll, draw (or not), poll and
    // test the key.  True when a key ended it.
    bool FlightFrame(bool draw) {
        rt.timer.WaitNextFrame();
        flight.ShowLogoPage(cpu);
        if (!draw) rt.player.PlayerPoll();
        flight.RestoreLogoRect(cpu);
        rt.player.PlayerPoll();
        if (draw) {
            flight.DrawFlyingLogo(cpu, scaler);
            rt.player.PlayerPoll();
        }
        return fx::TakeKeyIfWaiting(cpu);
    }

    // Fly-in, four laps and entry 57 once more; the fly-out to entry 414;
    // 210 frames at rest.  False when a key ended it.
    bool Flight() {
        scaler.SkipStride = fx::kRowBytes;
        for (int f = 0; f < 1258; ++f) {
            if (FlightFrame(true)) return false;
            if (flight.PathCursor == kLoopEnd) flight.PathCursor = kLoopFirst;
        }
        flight.PathCursor = kLoopEnd;
        for (int f = 0; f < 58; ++f)
            if (FlightFrame(true)) return false;
        for (int f = 0; f < 210; ++f)
            if (FlightFrame(false)) return false;
        return true;
    }

    // Every logo colour down to black over 64 frames.
    void FadeOut() {
        for (int level = kLastLevel; level >= 0; --level) {
            SetStripeLevel(colours.A, kHubA, level);
            colours.B.Colour1.r = uint8_t(level);
            colours.SetHub(kHubB, {uint8_t(level), 0, uint8_t(level)});
            rt.timer.WaitNextFrame();
            rt.player.PlayerPoll();
        }
    }

    Cpu& cpu;
    fx::EffectRuntime rt;
    LogoColours colours;
    LogoScaler scaler;
    LogoFlight flight;
};

uint8_t SpinningLogoMain(Cpu& cpu) {
    auto part = std::make_unique<SpinningLogoPart>(cpu);
    return part->Run();
}

// The load image: code, the image, palette and path, and the part's state.
constexpr uint32_t kImageSize =
    0x4000 + sizeof LogoImage + sizeof LogoStartPalette + sizeof LogoPath + sizeof(SpinningLogoPart);

}  // namespace
}  // namespace pel::logo

PELUMBRIA_PROGRAM(pel::logo::SpinningLogoMain, pel::logo::kImageSize, 0x800, 0, 0);
