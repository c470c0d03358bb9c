#include "band_picture.hpp"

namespace pel::fx::glow {

uint8_t BandPicturePart::BandPictureMain() {
    // The data segment and stack need no set-up here: the part's state is
    // this object, and its pictures are compiled into the program file.
    rt.player.DetectPlayer();
    SetUnchainedMode(cpu);  // page 0 shown, every plane cleared, all black
    LoadBandPicture();

    rt.player.PlayerSuspendBackground();
    rt.timer.RetraceCallback = [] {};  // all the work is in the foreground
    rt.timer.StartFrameTimer(0);
    rt.timer.WaitNextFrame();
    rt.player.PlayerResync();  // mixing was stopped through the set-up and fade-in
    rt.player.WaitFirstTicks();

    BandPaletteScript();
    for (;;) {
        // The palette written in a pass is the one built in the pass before.
        rt.timer.WaitNextFrame();
        SetPaletteBlock(cpu, 0, 256, WorkingPalette);
        BandPaletteScript();
        ++BandFrame;
        rt.player.PlayerPoll();
        if (BandFrame == kFrames) break;
        if (TakeKeyIfWaiting(cpu)) break;
    }

    rt.LeaveTimerAndPlayer();
    PosteriseVideo();
    return rt.FinishPart(true);
}

}  // namespace pel::fx::glow
