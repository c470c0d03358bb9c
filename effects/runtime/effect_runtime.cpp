/*
 * Brackets a part's run: player and video are readied before the frame timer takes IRQ0, and two
 * exit calls undo the timer, player and clock side.
 */
#include "effect_runtime.hpp"

namespace pel::fx {

uint16_t ImageSegment(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;  // current PSP
    cpu.Int(0x21, r);
    // The PSP fills 100h bytes, 10h paragraphs: PSP 1234h gives image segment 1244h.
    return uint16_t(r.bx + 0x10);
}

void EffectRuntime::StartPart(VideoSetup video, uint16_t splitLine, FrameTimer::Callback retrace,
                              FrameTimer::Callback split) {
    player.DetectPlayer();
    switch (video) {
    case VideoSetup::None: break;
    case VideoSetup::Full: SetUnchainedMode(cpu); break;
    case VideoSetup::RegisterReset: ResetUnchainedRegisters(cpu); break;
    }
    player.PlayerSuspendBackground();
    // Both callbacks must be in place first: StartFrameTimer returns with interrupts on and the
    // handler armed.
    timer.RetraceCallback = std::move(retrace);
    timer.SplitCallback = std::move(split);
    timer.StartFrameTimer(splitLine);
}

void EffectRuntime::LeaveTimerAndPlayer() {
    timer.StopFrameTimer();
    player.PlayerResumeBackground();
}

uint8_t EffectRuntime::FinishPart(bool restoreClock) {
    // Only lasting once the timer is stopped; until then the BIOS tick count stands still.
    if (restoreClock) RestoreClockFromRtc(cpu);
    return 0;
}

}  // namespace pel::fx
