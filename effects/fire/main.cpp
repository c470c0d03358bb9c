#include "fire.hpp"

namespace pel::fx::fire {

namespace {
constexpr uint16_t kKeyCut = 80;  // a key takes this much off the countdown
}

uint8_t FireCreditsPart::FireCreditsMain() {
    // The data segment and stack need no set-up here: the part's state is
    // this object, its data is compiled into the program file.
    rt.player.DetectPlayer();
    SetFireVideo();
    rt.player.PlayerSuspendBackground();
    rt.timer.RetraceCallback = [this] { CreditsRetraceHook(); };
    rt.timer.StartFrameTimer(0);
    rt.timer.WaitNextFrame();  // count frames from here

    auto poll3 = [this] {
        for (int i = 0; i < 3; ++i) rt.player.PlayerPoll();
    };
    for (;;) {
        rt.timer.WaitFrames(3);
        poll3();
        DrawFire();
        newest ^= 1;  // the grid just drawn is the source now
        poll3();
        SeedSparks();
        poll3();
        SpreadHeat();  // into the other grid, the newest from here on
        poll3();
        CreditsStep();
        poll3();
        if (!CountdownAndKeys()) break;
    }

    rt.LeaveTimerAndPlayer();
    Regs r;
    r.ax = 0x0003;  // BIOS text mode 3 for DOS
    cpu.Int(0x10, r);
    return rt.FinishPart(true);
}

bool FireCreditsPart::CountdownAndKeys() {
    if (EndCountdown < kCountdownStart) {
        if (--EndCountdown == 0) return false;
    } else if (!CounterEqual(rt.player.TestSyncCounter(kEndMark, 0))) {
        --EndCountdown;  // the music reached its end mark
    }
    if (TakeKeyIfWaiting(cpu)) {
        if (EndCountdown <= kKeyCut) return false;
        EndCountdown = uint16_t(EndCountdown - kKeyCut);
    }
    return true;
}

}  // namespace pel::fx::fire
