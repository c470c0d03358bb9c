// The part's start, main loop and exit.
#include "plasma_data.hpp"
#include "plasma_part.hpp"

namespace pel::plasma {

using namespace pel::fx;

void PlasmaPart::CheckPlasmaEnd() {
    if (FadeOutFlag) return;
    if (TakeKeyIfWaiting(cpu))
        StartPlasmaFadeOut();
    else if (!CounterEqual(rt.player.TestSyncCounter(0x42, 0)))
        StartPlasmaFadeOut();
}

uint8_t PlasmaScrollMain(Cpu& cpu) {
    // A key waiting at the start ends the part before it touches anything.
    if (TakeKeyIfWaiting(cpu)) return 0;
    PlasmaPart part(cpu);
    PlayerLink& player = part.rt.player;
    FrameTimer& timer = part.rt.timer;

    player.DetectPlayer();
    part.SetUpPlasmaScreen();
    part.InitPlasmaPalette();
    part.FillPatternArea();
    part.DrawPlasmaLogo();
    part.FillPlasmaBackground();
    part.FillScrollBand();
    part.RotateTilePalette();
    player.PlayerSuspendBackground();
    // The starfield zeroed counter 3: start at the music's next mark 3,
    // making the song jump to it when the part is early.
    player.AwaitSyncMark(2, 30, 1);

    cpu.Cli();
    timer.SplitCallback = [&part] { part.ScrollSplit(); };
    timer.RetraceCallback = [&part] { part.PlasmaRetrace(); };
    timer.StartFrameTimer(kSplitScanLine);
    timer.WaitNextFrame();

    for (;;) {
        timer.WaitNextFrame();  // one plasma step a pass, whatever the frames
        part.PlasmaRandom = part.DrawPlasma();
        player.PlayerPoll();
        player.PlayerPoll();
        part.WalkPlasmaWaves(uint8_t(part.PlasmaRandom));
        part.CheckPlasmaEnd();
        if (part.PlasmaExitFlag) break;
        player.PlayerPoll();
        player.PlayerPoll();
    }

    part.rt.LeaveTimerAndPlayer();
    SelectWritePlanes(cpu, 0x0F);
    cpu.out16(kGcPort, 0xFF08);  // bit mask FFh
    cpu.fillBlock(FarPtr(kVideoSeg, 0), 0, 0x10000);
    // The DOS clock stays behind by the time the part ran.
    return part.rt.FinishPart(false);
}

}  // namespace pel::plasma
