// Palette routines of the effect run-time: write colour blocks to the VGA DAC
// and move a working palette one step toward a target palette or a grey level.
//
// A palette block is a run of entries of three bytes (red, green, blue, each
// 0-63).  `count` is the number of colours (1-256); a routine handles
// 3 x count components.  Blocks may live in the part's own data (host
// pointers) or in machine memory (far pointers); both forms behave the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::fx {

constexpr size_t kPaletteColours = 256;
constexpr size_t kPaletteBytes = 3 * kPaletteColours;

constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacData = 0x3C9;

// DAC write index := first, then the 3 x count bytes of the block to the DAC
// data port.  Returns the block pointer advanced past the block.
const uint8_t* SetPaletteBlock(Cpu& cpu, uint8_t first, uint16_t count, const uint8_t* block);
FarPtr SetPaletteBlock(Cpu& cpu, uint8_t first, uint16_t count, FarPtr block);

// All 256 colours black.
void BlackPalette(Cpu& cpu);

// What the fade and distance routines leave besides their result, as their
// register interface has it, so that a caller can chain blocks: SI and DI
// past the target and working blocks (3 x count bytes on), BX the count at
// entry.  `value` is AH of a fade step (1 when every component already
// equalled its target on entry, else 0) or DH of a distance; the result
// converts to it, so it reads as that byte where only the byte matters.
template <typename Target, typename Working>
struct PaletteResult {
    uint8_t value = 0;
    Target si{};
    Working di{};
    uint16_t bx = 0;
    constexpr operator uint8_t() const { return value; }
};

// The same for the level routines: DI past the working block, BL the level.
template <typename Working>
struct LevelResult {
    uint8_t value = 0;
    Working di{};
    uint8_t bl = 0;
    constexpr operator uint8_t() const { return value; }
};

// One fade step of `working` toward `target`.  Falling components always drop
// by one; a rising component rises by one only while its gap is greater than
// `threshold`.  AH: 1 when every component already equalled its target on
// entry, else 0.
PaletteResult<const uint8_t*, uint8_t*> FadeTowardPalette(uint16_t count, const uint8_t* target, uint8_t* working,
                                                          uint8_t threshold);
PaletteResult<FarPtr, FarPtr> FadeTowardPalette(Cpu& cpu, uint16_t count, FarPtr target, FarPtr working,
                                                uint8_t threshold);

// Largest absolute difference between corresponding components (DH).
PaletteResult<const uint8_t*, const uint8_t*> PaletteDistance(uint16_t count, const uint8_t* target,
                                                              const uint8_t* working);
PaletteResult<FarPtr, FarPtr> PaletteDistance(Cpu& cpu, uint16_t count, FarPtr target, FarPtr working);

// One fade step of `working` toward a palette whose every component is
// `level`.  As FadeTowardPalette, except that a rising component rises while
// its gap is at least `threshold`.  AH as FadeTowardPalette.
LevelResult<uint8_t*> FadeTowardLevel(uint16_t count, uint8_t* working, uint8_t level, uint8_t threshold);
LevelResult<FarPtr> FadeTowardLevel(Cpu& cpu, uint16_t count, FarPtr working, uint8_t level, uint8_t threshold);

// Largest absolute difference between `level` and a component (DH).
LevelResult<const uint8_t*> LevelDistance(uint16_t count, const uint8_t* working, uint8_t level);
LevelResult<FarPtr> LevelDistance(Cpu& cpu, uint16_t count, FarPtr working, uint8_t level);

}  // namespace pel::fx
