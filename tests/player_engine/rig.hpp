// The player's modules on the PC with the test body as the player program:
// a program block of its own (PSP, load image, heap) made current, the
// player's start-up, a test output device, modules written by the module
// writer and loaded through DOS, and the engine tick driven as the output
// poll drives it (the test takes each MixBlock as the output does).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modwriter.hpp"
#include "pc.hpp"
#include "player.hpp"
#include "song/song.hpp"

namespace pel::player::test {

// A cell in file terms: instrument, period, file effect, parameter.
inline ModNote N(uint8_t ins, uint16_t period, uint8_t fx = 0, uint8_t param = 0) {
    return ModNote{ins, period, fx, param};
}

// One tick's observable state of one channel.
struct ChannelView {
    uint16_t period = 0;  // OutputPeriod
    uint8_t volume = 0;   // ChannelState volume
    uint32_t offset = 0;  // voice position, bytes from the sample start
};

class EngineRig : public ::testing::Test {
public:
    std::string dir;
    std::unique_ptr<Pc> pc;
    std::unique_ptr<rt::Runtime> runtime;
    std::unique_ptr<Player> player;
    SoundDevice device;
    // The test device's rate rule; identity by default.
    std::function<uint16_t(uint16_t)> nearest = [](uint16_t r) { return r; };
    // Whether the test device times by the silent counter.
    bool deviceSilent = false;
    uint16_t shellPsp = 0;
    int songNumber = 0;
    bool started = false;
    // Frames of every block taken, per channel slot, in order.
    std::vector<std::vector<int16_t>> taken;

    void SetUp() override;
    void TearDown() override;

    Cpu& cpu() { return pc->machine(); }
    Player& p() { return *player; }
    Engine& e() { return player->engine; }
    Settings& cfg() { return player->cfg; }
    Song& song() { return *player->song; }
    FarPtr sync() { return player->resident.SyncBlock(); }
    uint32_t TickCount() { return cpu().rd32(sync() + 0x125); }

    // Writes the module, loads it and starts it as the main program does
    // for a song (rate, volumes, order range); false when it did not start.
    bool Play(const ModFile& f, uint16_t first = 0, uint16_t restart = 0, uint16_t last = 0);
    // One poll's engine tick; a filled block is taken (and recorded).
    void Tick();
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) Tick();
    }
    ChannelView View(int ch);
    std::string Where() const;  // "order.row.tick"
};

// A module of `channels` channels with `patterns` empty patterns played in
// order 0, 1, ... (songLength = patterns), restart 127 (none).
ModFile Module(int patterns = 1, int channels = 4);
// Sets cell (row 0-based, channel 1-based) of pattern p.
void Put(ModFile& f, int p, int row, int ch, ModNote n);
// A sample of n bytes: value i & 0x7F, so each byte tells its own index.
ModSample Ramp(size_t n, uint16_t loopStartWords = 0, uint16_t loopLengthWords = 0, uint8_t volume = 64);

}  // namespace pel::player::test
