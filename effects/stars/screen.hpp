// The starfield's screen: the picture on page 3 in four bands of colours,
// revealed one band per sync mark, and the three pages the flight draws into.
#pragma once

#include <array>
#include <cstdint>

#include "player_link.hpp"
#include "pelumbria/cpu.hpp"

namespace pel::stars {

// Row y of a page starts y x 80 bytes into it.
constexpr std::array<uint16_t, 200> RowOffsets = [] {
    std::array<uint16_t, 200> t{};
    for (size_t y = 0; y < t.size(); ++y) t[y] = uint16_t(y * 80);
    return t;
}();

constexpr uint16_t kPicturePage = 0xBB80;  // page 3
// The four bands of 50 rows own colours E0h-E7h, E8h-EFh, F0h-F7h, F8h-FFh.
constexpr uint8_t BandBase(int band) { return uint8_t(0xE0 + 8 * band); }
// Sync counters whose marks end each band's wait; the last starts the flight.
constexpr uint16_t kBandCounter[4] = {0x43, 0x44, 0x45, 0x46};

// Clears video memory, uploads the palette, copies the picture into page 3
// (each pixel ORed with its band's base colour) and shows page 3, still black.
void SetUpStarfieldScreen(Cpu& cpu);

// Lights band 0 to 3 in turn, each then waiting for its sync counter to
// become non-zero.  The waits poll the player as fast as they can and test
// no key; without a player, which would never set them, a waiting key ends
// them (it is left for the flight, which ends on it).
void RevealBands(Cpu& cpu, fx::PlayerLink& player);

// Start address of the flight page 0, 1 or 2.
void ShowStarPage(Cpu& cpu, int page);

}  // namespace pel::stars
