// PELUMBRI.006, the maze flight: flies a camera through the maze along its
// keyframes, placed by the player's tick counter so that the flight keeps
// with the music whatever the frame rate; recolours the backdrop once at a
// fixed point of the music; ends after the last keyframe or on a key.  It
// has no frame timer (the BIOS timer keeps running) and takes over the
// unchained screen the picture part left, setting no video mode.
#include <memory>

#include "data_segment.hpp"
#include "frame_output.hpp"
#include "pelumbria/program.hpp"
#include "ray_caster.hpp"
#include "timeline.hpp"
#include "unchained.hpp"

using namespace pel;
using namespace pel::fx;
using namespace pel::fx::maze;

namespace {

constexpr uint32_t kSwitchTick = 1970;  // the music's turn: the backdrop's colours change

uint8_t MazeFlightMain(Cpu& cpu) {
    // The data segment: every routine's state, created here, dropped at exit.
    auto ds = std::make_unique<MazeData>(cpu);
    ds->keyframes = Keyframes();
    ds->keyframeCount = kKeyframeRecords;

    // The picture part left grey 9k in colour 32k on every page: the same
    // colour in MazePalette, so the screen does not change here.
    LoadMazePalette(*ds);
    SelectMazePage(*ds, 0);
    ShowMazePage(*ds, 0);
    ClearRowCache(*ds);
    SetProjection(*ds, 200, 300, 100, 200);
    BuildGradient(*ds);
    ds->MazeDrawPage = 1;
    ds->KeyframeCursor = ds->keyframes;
    ds->LastTick = 0xFFFFFFFF;

    MazePlayerLink& player = ds->player;
    player.DetectPlayer();
    player.PlayerSuspendBackground();
    player.PlayerResync();
    player.WaitFirstTicks();
    ds->StartTick = player.ReadTickCounter();

    RenderFrameAt(*ds, 0);
    for (;;) {
        if (TakeKeyIfWaiting(cpu)) break;
        for (int i = 0; i < 16; ++i) player.PlayerPoll();
        const uint32_t t = player.ReadTickCounter();
        if (!ds->SwitchDone && t >= kSwitchTick) {
            SwitchBackdropColours(*ds);
            ds->SwitchDone = 1;
        }
        if (t == ds->LastTick) continue;
        ds->LastTick = t;
        RenderFrameAt(*ds, t - ds->StartTick);
        if (ds->FlightEnded) break;
    }
    player.PlayerResumeBackground();
    return 0;
}

// The load image: the code, the data segment and the compiled-in tables.
constexpr uint32_t kCodeBytes = 0xA000;  // the program file holds about 40 KB besides its tables
constexpr uint32_t kImageBytes = kCodeBytes + sizeof(MazeData) + sizeof(MazeMap) + sizeof(MazeTexture) +
                                 sizeof(BackdropPicture) + sizeof(MazePalette) + sizeof(GradientTable) +
                                 sizeof(SecTanTable) + sizeof(KeyframeTable);

}  // namespace

PELUMBRIA_PROGRAM(MazeFlightMain, kImageBytes, 0x800, 0, 0);
