// The moving pictures: the plasma band below the split, the tile pattern and
// the logo in the upper window, the window's scripted motion with its two
// springs, and the drift of the tile pattern through palette rotation.
#include "plasma_data.hpp"
#include "plasma_part.hpp"

namespace pel::plasma {

using namespace pel::fx;
using data::CosineBytes;

void PlasmaPart::FillPatternArea() {
    uint8_t row[kRowBytes];
    for (int p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        for (int r = 0; r < kPatternRows; ++r) {
            uint8_t base = uint8_t(kTileFirstColour + 8 * (r % 8) + p);
            for (int b = 0; b < kRowBytes; ++b) row[b] = b % 2 ? base : uint8_t(base + 4);
            cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kPatternArea + kRowBytes * r)), row, kRowBytes);
        }
    }
    SelectWritePlanes(cpu, 0x0F);
}

void PlasmaPart::DrawPlasmaLogo() {
    const uint16_t first = uint16_t(kPatternArea + kRowBytes * kLogoRow + kLogoColumn / 4);
    for (int p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        for (int y = 0; y < kLogoHeight; ++y)
            for (int i = 0; i < kLogoWidth / 4; ++i) {
                uint8_t c = data::PlasmaLogoPicture[y * kLogoWidth + 4 * i + p];
                if (c) cpu.wr8(kVideoSeg, uint16_t(first + kRowBytes * y + i), c);
            }
    }
    SelectWritePlanes(cpu, 0x0F);
}

void PlasmaPart::RotateTilePalette() {
    const uint8_t* tile = PlasmaPalette + 3 * kTileFirstColour;
    const unsigned sq = uint8_t(TileDrift[0] - uint8_t(ViewX)) % 8;
    const unsigned sr = uint8_t(TileDrift[1] - uint8_t(ViewY)) % 8;
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned q = 0; q < 8; ++q) {
            unsigned from = 8 * ((sr + r) % 8) + (sq + q) % 8;
            uint8_t* to = &RotatedTile[3 * (8 * r + q)];
            to[0] = tile[from];
            to[1] = tile[kTileColours + from];
            to[2] = tile[2 * kTileColours + from];
        }
}

uint16_t PlasmaPart::DrawPlasma() {
    const uint16_t start = uint16_t(kSplitArea + kRowBytes * kPlasmaBandRow + 2 * (ScrollOffset - kRowOffset));
    // Latches full of FFh and bit mask 7Fh: every byte written takes bit 7
    // from the latches, so every plasma pixel is a colour from 128 to 255.
    SelectWritePlanes(cpu, 0x0F);
    cpu.wr8(kVideoSeg, start, 0xFF);
    cpu.rd8(kVideoSeg, start);
    cpu.out16(kGcPort, 0x7F08);

    const uint8_t* T = CosineBytes;
    const uint8_t p = uint8_t(PlasmaPhase);
    const uint16_t phase = uint16_t((p >= 0xC0 ? uint8_t(p - 1) : p) << 8 | p);
    const uint8_t w0 = PlasmaWaves[0], w1 = PlasmaWaves[1], w2 = PlasmaWaves[2], w3 = PlasmaWaves[3];
    // What every row shares: the word at each cosine index with the phase
    // added (T has 257 entries), and the column terms' first lookups, which
    // step 2 and 3 along a row whatever the row.
    uint16_t wave[256];
    for (int x = 0; x < 256; ++x) wave[x] = uint16_t((T[x] | T[x + 1] << 8) + phase);
    uint8_t columnTerm[2 * kPlasmaPairs];
    uint8_t f = w0;
    for (int i = 0; i < kPlasmaPairs; ++i) {
        columnTerm[2 * i] = T[f];
        f = uint8_t(f + 2);
        columnTerm[2 * i + 1] = T[f];
        f = uint8_t(f + 3);
    }
    uint8_t e = 0;
    uint8_t pair[2 * kPlasmaPairs];
    for (int j = 0; j < kPlasmaRowPairs; ++j) {
        e = uint8_t(w1 + T[uint8_t(w3 + 4 * j)]);
        const uint8_t g = uint8_t(w2 + 2 * j);
#pragma GCC unroll 4
        for (int i = 0; i < kPlasmaPairs; ++i) {
            const uint16_t w = wave[e];
            pair[2 * i] = uint8_t(w + T[uint8_t(columnTerm[2 * i] + g)]);
            pair[2 * i + 1] = uint8_t((w >> 8) + T[uint8_t(columnTerm[2 * i + 1] + g)]);
            e = uint8_t(e + 2);
        }
        const uint16_t row = uint16_t(start + 2 * j * kRowBytes);
        cpu.writeBlock(FarPtr(kVideoSeg, row), pair, sizeof pair);
        cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(row + kRowBytes)), pair, sizeof pair);
    }
    --PlasmaPhase;
    const uint8_t lo = uint8_t(PlasmaPhase), hi = uint8_t(PlasmaPhase >> 8);
    // Any byte of the part's state will do here: one of the working palette,
    // chosen by where the band ended.
    const uint16_t end = uint16_t(start + (2 * kPlasmaRowPairs - 1) * kRowBytes + 2 * kPlasmaPairs);
    const uint8_t x = PlasmaPalette[end % fx::kPaletteBytes];
    const uint8_t mixed = uint8_t(((lo ^ hi) ^ x ^ uint8_t(w2 + 80) ^ uint8_t(w0 + 200)) + uint8_t(w3 + 160) + e);
    return uint16_t(hi << 8 | mixed);
}

void PlasmaPart::WalkPlasmaWaves(uint8_t q) {
    int8_t& speed = WaveSpeeds[q % 4];
    if (q & 0x08) {
        if (speed >= -1) --speed;
    } else if (speed <= 1) {
        ++speed;
    }
    PlasmaWaves[0] = uint8_t(PlasmaWaves[0] + WaveSpeeds[0]);
    PlasmaWaves[1] = uint8_t(PlasmaWaves[1] - WaveSpeeds[1]);
    PlasmaWaves[2] = uint8_t(PlasmaWaves[2] + WaveSpeeds[2]);
    PlasmaWaves[3] = uint8_t(PlasmaWaves[3] - WaveSpeeds[3]);
}

namespace {
// One frame of a spring: move by the velocity (1/8 pixel, rounded toward
// minus infinity), then pull toward the rest position by 1/8 pixel a frame.
void Spring(uint16_t& pos, int16_t& vel, uint16_t rest) {
    pos = uint16_t(pos + (vel >> 3));
    vel = int16_t(pos < rest ? vel + 1 : vel - 1);
}
}  // namespace

void PlasmaPart::VerticalSpring() { Spring(ViewY, ViewVelY, 24); }
void PlasmaPart::HorizontalSpring() { Spring(ViewX, ViewVelX, kStartViewX); }

void PlasmaPart::MoveView() {
    if (MotionClock == 0xFFFF) {
        VerticalSpring();
        HorizontalSpring();
        return;
    }
    const uint16_t t = ++MotionClock;
    if (t < 680) return;
    if (t < 1080) {
        if (ViewX != 0) --ViewX;  // pan left to column 0
    } else if (t < 1530) {
        HorizontalSpring();
    } else if (t < 1930 && ViewY != 0) {
        --ViewY;  // pan up to row 0
        HorizontalSpring();
    } else {
        MotionClock = 0xFFFF;
        VerticalSpring();
        HorizontalSpring();
    }
}

void PlasmaPart::DriftTile() {
    TileDrift[0] = uint8_t(TileDrift[0] + TileDriftVel[0]);
    TileDrift[1] = uint8_t(TileDrift[1] + TileDriftVel[1]);
    if (TileDriftWait != 0) {
        --TileDriftWait;
        return;
    }
    TileDriftWait = 3;
    const uint8_t q = uint8_t(PlasmaRandom);
    int8_t& vel = TileDriftVel[q & 0x04 ? 1 : 0];
    if (q & 0x02) {
        if (vel != -1) --vel;
    } else if (vel != 1) {
        ++vel;
    }
}

}  // namespace pel::plasma
