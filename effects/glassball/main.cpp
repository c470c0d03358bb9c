// PELUMBRI.010, the glass ball: the start, the page cycle and the end.
#include "glassball_part.hpp"

namespace pel::glass {

uint8_t GlassBallPart::GlassBallMain() {
    rt_.player.DetectPlayer();
    TakeOverPicture();
    CopyPageToLinear();
    rt_.player.PlayerSuspendBackground();
    rt_.timer.RetraceCallback = [this] { ShowDrawPage(); };
    rt_.timer.StartFrameTimer(0);
    rt_.player.AwaitSyncMark(0, 5, 1);  // the flight starts at the music's mark 1
    rt_.timer.WaitNextFrame();

    for (;;) {
        const uint16_t frames = rt_.timer.WaitNextFrame();
        DrawPageIndex = uint16_t((DrawPageIndex + 1) % 3);
        DissolveStep();
        for (uint16_t i = 0; i < frames; ++i) StepBallPath();  // the flight keeps its speed
        rt_.player.PlayerPoll();
        const int page = (DrawPageIndex + 2) % 3;
        RestoreGlassArea(SavedGlassSpot[size_t(page)]);  // drawn here three passes ago
        SavedGlassSpot[size_t(page)] = GlassSpot;
        rt_.player.PlayerPoll();
        DrawGlassLeft();
        rt_.player.PlayerPoll();
        DrawGlassRight();
        rt_.player.PlayerPoll();
        if (!fx::CounterEqual(rt_.player.TestSyncCounter(6, 0))) break;
        if (fx::TakeKeyIfWaiting(cpu_)) break;
    }

    rt_.LeaveTimerAndPlayer();
    CopyCleanPageDown();
    return rt_.FinishPart(true);
}

}  // namespace pel::glass
