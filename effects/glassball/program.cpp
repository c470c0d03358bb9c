// PELUMBRI.010: the program file's entry.
#include "glassball_part.hpp"
#include "pelumbria/program.hpp"

namespace {
uint8_t Entry(pel::Cpu& cpu) { return pel::glass::GlassBallPart(cpu).GlassBallMain(); }
}  // namespace

// Code and data: the lens streams (about 47 KB), the path, the shape and the
// palette, and the 64 KB linear copy of the picture.
PELUMBRIA_PROGRAM(Entry, 0x20000, 0x800, 0, 0);
