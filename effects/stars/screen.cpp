/*
 * Puts the picture on its own page, with each 50-row band in a separate colour range, then loads
 * the band colours one band at a time as the player's counters become non-zero.
 */
#include "screen.hpp"

#include "palette.hpp"
#include "star_data.hpp"
#include "unchained.hpp"

namespace pel::stars {

void SetUpStarfieldScreen(Cpu& cpu) {
    fx::SelectWritePlanes(cpu, 0x0F);
    cpu.out16(fx::kGcPort, 0xFF08);  // bit mask: every bit from the CPU
    cpu.fillBlock(FarPtr(fx::kVideoSeg, 0), 0, 0x10000);
    fx::SetPaletteBlock(cpu, 0, 256, StarPalette);
    uint8_t row[kPictureWidth / 4];
    for (int plane = 0; plane < 4; ++plane) {
        fx::SelectWritePlanes(cpu, uint8_t(1 << plane));
        for (int y = 0; y < kPictureHeight; ++y) {
            const uint8_t base = BandBase(y / 50);
            // Each plane holds every fourth pixel, so plane 1 takes columns 1, 5, 9 and so on.
            for (int i = 0; i < kPictureWidth / 4; ++i)
                row[i] = uint8_t(StarPicture[y * kPictureWidth + 4 * i + plane] | base);
            cpu.writeBlock(FarPtr(fx::kVideoSeg, uint16_t(kPicturePage + RowOffsets[size_t(y)])), row, sizeof row);
        }
    }
    fx::ShowPage(cpu, kPicturePage);
}

void RevealBands(Cpu& cpu, fx::PlayerLink& player) {
    for (int band = 0; band < 4; ++band) {
        fx::SetPaletteBlock(cpu, uint8_t(BandBase(band) + 1), 5, BandColours);
        do {
            player.PlayerPoll();
            // Without a player the counter test stays equal, so a key ends the wait. It is not
            // taken, so it also releases the bands that follow.
            if (!player.present() && fx::KeyWaiting(cpu)) break;
        } while (fx::CounterEqual(player.TestSyncCounter(kBandCounter[band], 0)));
    }
}

void ShowStarPage(Cpu& cpu, int page) { fx::ShowPage(cpu, fx::kVideoPage[page]); }

}  // namespace pel::stars
