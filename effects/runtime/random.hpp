// The effect parts' pseudo-random generator: three 16-bit words of state,
// additions, rotations and an exclusive or, all wrapping.  Each part that
// uses it keeps its own state, starting from the same words.
#pragma once

#include <cstdint>

namespace pel::fx {

struct RandomState {
    uint16_t s0 = 0x348B;
    uint16_t s1 = 0x7F34;
    uint16_t s2 = 0x32BF;
};

// Advances `st` and returns the next 16-bit value.
uint16_t NextRandom(RandomState& st);

}  // namespace pel::fx
