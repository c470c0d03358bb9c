// The replay engine as the main program drives it: reset once, the mixing
// rate, the channel volumes and the order range, start and stop of a song.
//
// What is here: the engine's state across songs, SetMixRate's search for a
// rate the device gives (with the ring size it implies), StartPlaying's
// order range, frame buffer and output start, StopPlaying.  Still to come
// with the sequencing and rendering: the engine tick itself (rows, effects,
// voices), so a started song does not advance yet.
#pragma once

#include <cstdint>

#include "memory/memory.hpp"
#include "output/output.hpp"

namespace pel::player {

struct Player;

// What the engine needs of the song it starts.
struct SongFacts {
    uint16_t SongLength = 0;
    uint16_t RestartOrder = 0;
};

class Engine {
public:
    explicit Engine(Player& p) : p_(p) {}

    void ResetEngine();
    void SetMixRate(uint16_t f);
    // Returns false when the song cannot start (no frame buffer: the caller
    // sets the song's load status to 4; or a first order beyond the last).
    bool StartPlaying(const SongFacts& song, bool& outOfMemory);
    void StopPlaying();
    void BuildNoteLookup();

    bool Playing = false;
    uint16_t MixRate = 0;
    uint8_t ChannelVolume[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    uint16_t RequestedFirst = 0, RequestedRestart = 0, RequestedLast = 0;
    uint16_t PlayFirst = 0, PlayRestart = 0, PlayLast = 0, CurrentOrder = 0;
    bool LoopAllowed = false;
    uint16_t MaxFramesPerTick = 0;
    uint16_t SilenceTicksTaken = 0;
    MixBlock Block;

private:
    Player& p_;
    FarPtr frameBuffer_;
    uint16_t frameBufferSize_ = 0;
};

}  // namespace pel::player
