// A stand-in for the logo part (PELUMBRI.011) in the sequencer's order: it
// leaves the unchained mode on screen, as the parts before the starfield
// hand it over, and ends.
#include "effect_runtime.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t LeaveUnchainedMode(pel::Cpu& cpu) {
    pel::fx::SetUnchainedMode(cpu);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(LeaveUnchainedMode, 0x400, 0x400, 0, 0);
