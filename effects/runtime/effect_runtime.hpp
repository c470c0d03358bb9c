// The effect run-time every effect program carries: palette routines, the
// retrace-locked frame timer and clock restore, the player link and the
// unchained video mode, with the usual start and exit order of a part.
//
// A program creates one EffectRuntime at entry (all its state lives there)
// and drops it when it returns.
#pragma once

#include <cstdint>

#include "frame_timer.hpp"
#include "palette.hpp"
#include "pelumbria/cpu.hpp"
#include "player_link.hpp"
#include "unchained.hpp"

namespace pel::fx {

// How a part gets its screen.
enum class VideoSetup {
    None,           // inherits the previous part's screen
    Full,           // SetUnchainedMode
    RegisterReset,  // ResetUnchainedRegisters
};

// The segment of the program's load image, just after its PSP: where a part
// keeps what the BIOS, DOS or another program reaches by address.
uint16_t ImageSegment(Cpu& cpu);

class EffectRuntime {
public:
    explicit EffectRuntime(Cpu& c) : cpu(c), timer(c), player(c) {}

    // The usual start of a part after its own early checks: detect the
    // player, set up the video, suspend the player's background work, set the
    // callbacks and start the frame timer (splitLine 0: no split).
    void StartPart(VideoSetup video, uint16_t splitLine, FrameTimer::Callback retrace = {},
                   FrameTimer::Callback split = {});

    // First steps of a part's end: give IRQ0 back, then let the player mix on
    // its own again while DOS loads the next program.
    void LeaveTimerAndPlayer();

    // Last steps, after the part's own hand-over work: the DOS clock from the
    // CMOS clock (when asked) and the exit code every effect program ends with.
    uint8_t FinishPart(bool restoreClock);

    Cpu& cpu;
    FrameTimer timer;
    PlayerLink player;
};

}  // namespace pel::fx
