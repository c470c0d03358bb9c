// The device records.  The Sound Blaster devices find no card until their
// driver is built: Detect answers false and Start plays nothing.  The
// silent device takes every rate as it is and runs no clock yet.
#include "output/output.hpp"
#include "player.hpp"

namespace pel::player {

void RegisterSbDevices(Player& p) {
    static constexpr const char* kNames[4] = {"Mix2-DMA-SB-Stereo", "Mix-DMA-SB-Stereo", "DMA-SB-Stereo",
                                              "DMA-SB-Mono"};
    for (int i = 0; i < 4; ++i) {
        SoundDevice& d = p.sbDevices[i];
        d.Name = kNames[i];
        d.Buffered = true;
        d.Detect = [] { return false; };
        d.Start = [](uint16_t) {};
        d.SetRate = [](uint16_t) {};
        d.NearestRate = [](uint16_t rate) { return rate; };
        d.Poll = [&p] { p.out.PollOutput(); };
        d.Stop = [] {};
        p.out.RegisterDevice(&d);
    }
}

void RegisterSilence(Player& p) {
    SoundDevice& d = p.silence;
    d.Name = "Silence";
    d.Buffered = true;
    d.Detect = [] { return true; };
    d.Start = [&p](uint16_t) { p.out.SilentTiming = true; };
    d.SetRate = [](uint16_t) {};
    d.NearestRate = [](uint16_t rate) { return rate; };
    d.Poll = [&p] { p.out.PollOutput(); };
    d.Stop = [&p] { p.out.SilentTiming = false; };
    p.out.RegisterDevice(&d);
}

}  // namespace pel::player
