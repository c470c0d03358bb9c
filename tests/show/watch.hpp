// One whole show as a viewer sees and hears it: the launcher with the
// setup's defaults, every frame reduced to a few figures as it is shown, the
// sound as the card plays it, when each program ran, and the player's tick
// count and sync counters as each frame is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pel::watch {

// Horizontal bands a frame is cut into for the per-band figures.
constexpr int kBands = 8;
// A frame that differs from another in under this share of its pixels
// shows the same picture.
constexpr float kStill = 0.001f;

struct FrameFigures {
    double t = 0;             // virtual seconds, when its last line was shown
    float lit = 0;            // share of pixels that are not black
    float changed = 0;        // share of pixels whose colour differs from the frame before
    float luma = 0;           // mean brightness, 0 to 1
    float palette = 0;        // mean component of the palettes the lines were shown with, 0 to 1
    // Share of pixels that differ from the first frame of the still stretch
    // this frame may belong to; from kStill on, this frame begins the next
    // stretch.
    float drift = 0;
    std::array<float, kBands> bandLit{};
    std::array<float, kBands> bandChanged{};
    // Per band, the first line (of `lines`) that changed from the frame
    // before, or -1.
    std::array<int16_t, kBands> bandFirstChange{};
    int lines = 0;
    int program = -1;         // index into Watched::programs of the innermost program running
    uint32_t tick = 0;        // the player's tick count, as the parts reset it
    // The engine ticks of the song playing since it started, carried across
    // the resets of the tick count by the parts that wait for the music's
    // first 25 ticks: tick k of the song is the one that plays its rows at
    // tick k of the module's timeline.
    uint32_t songTick = 0;
    int song = 0;             // the module playing: 3, 5, 8 or 14 (0 before the first)
    // Share of pixels in the upper two bits' colour groups (indices 64 to
    // 255) that look different from the same colour in group 0: the fire's
    // credits text as it shows over the flames.
    float overlay = 0;
    std::array<uint8_t, 256> counters{};
};

struct Program {
    std::string name;
    double start = -1, end = -1;
};

struct Watched {
    int code = -1;
    std::vector<Program> programs;  // in the order they started
    std::vector<FrameFigures> frames;
    // The sound, one channel (a stereo card's two summed), -1 to 1, at
    // `rate` samples a second from `soundStart` (virtual seconds); silence
    // where the card played nothing.
    std::vector<float> sound;
    double rate = 0, soundStart = 0;

    const Program* find(const std::string& name) const;
    // When line y of a frame was shown: the frames are 449 scan lines of
    // which the first 400 are shown, at 70.086 frames a second.
    static double lineTime(const FrameFigures& f, int y);
    // The time the song's engine played its tick k (from the frames while
    // it played), or a negative number when it never did.
    double tickTime(int song, uint32_t k) const;
    // The virtual time of sample i and the sample at time t (clamped).
    double timeOf(size_t i) const { return soundStart + double(i) / rate; }
    size_t sampleAt(double t) const;
    // RMS of the sound over [from, to), in dB of full scale.
    double rmsDb(double from, double to) const;
};

// Runs the shipped show once (cached: the same run for every caller in
// the process).  With PEL_WATCH_DUMP set to a directory, writes frames.csv
// and show.wav there for a person to look at.
const Watched& WatchShow();

}  // namespace pel::watch
