// PELUMBRI.009: the program file's entry.
#include "balls_part.hpp"
#include "pelumbria/program.hpp"

namespace {
uint8_t Entry(pel::Cpu& cpu) { return pel::balls::BouncingBallsPart(cpu).BouncingBallsMain(); }
}  // namespace

// Code and data: the picture (64,000 bytes), the palettes, the sprite and its
// variants, and the program's code.
PELUMBRIA_PROGRAM(Entry, 0x14000, 0x800, 0, 0);
