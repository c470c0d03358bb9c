// PELUMBRI.009, the bouncing balls: the start and the main loop.
#include "balls_part.hpp"

namespace pel::balls {

uint8_t BouncingBallsPart::BouncingBallsMain() {
    SetUpBallsScreen();
    BuildBallVariants();
    // the player is looked for only once the frame timer runs; this part
    // keeps the player's background work and makes its own time origin
    rt_.timer.StartFrameTimer(0);
    rt_.player.DetectPlayer();
    rt_.player.PlayerResync();
    rt_.player.WaitFirstTicks();
    rt_.timer.WaitNextFrame();

    for (;;) {
        while (cpu_.in8(fx::kStatusPort) & fx::kRetraceBit) {
        }
        ShowBallPage();  // the page drawn in the previous frame
        rt_.timer.WaitNextFrame();  // one step a pass, however many frames passed
        ++BallFrame;
        AddBall();
        UpdateBalls();
        CollideBalls();
        rt_.player.PlayerPoll();
        if (fx::TakeKeyIfWaiting(cpu_)) break;
        if (BallsAlive == 0) break;
    }

    rt_.LeaveTimerAndPlayer();
    return rt_.FinishPart(true);
}

}  // namespace pel::balls
