// The scroll text, drawn one 4-pixel column a frame into the band that the
// split shifts, and the palette: its start state, the per-frame DAC writes
// with the alternating text shades, and the sequencer that fades three
// colour groups in from frame 1100 and out again at the end.
#include <algorithm>
#include <iterator>

#include "plasma_data.hpp"
#include "plasma_part.hpp"

namespace pel::plasma {

using namespace pel::fx;

namespace {
constexpr int kBaseColours = 64;
constexpr int kPlasmaColours = 128;
constexpr int kPlasmaFirst = 128;
}  // namespace

void PlasmaPart::InitPlasmaPalette() {
    std::fill(std::begin(PlasmaPalette), std::end(PlasmaPalette), uint8_t(0));
    FadeGroupIndex = 0;
    FadeOutFlag = 0;
    SetPaletteBlock(cpu, 0, 256, PlasmaPalette);
    FadeStepsLeft[kBaseGroup] = uint8_t(PaletteDistance(kBaseColours, data::BaseTarget, PlasmaPalette) + 1);
    FadeStepsLeft[kPlasmaGroup] =
        uint8_t(PaletteDistance(kPlasmaColours, data::PlasmaTarget, PlasmaPalette + 3 * kPlasmaFirst) + 1);
    FadeStepsLeft[kTileGroup] =
        uint8_t(PaletteDistance(kTileColours, data::TileColours, PlasmaPalette + 3 * kTileFirstColour) + 1);
    // Colour 28 + 6i + j shows base colour i in one frame and j in the next.
    const uint8_t* base = data::BaseTarget + 3 * kBlendBaseColour;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int c = 0; c < 3; ++c) {
                BlendTableA[3 * (6 * i + j) + c] = base[3 * i + c];
                BlendTableB[3 * (6 * i + j) + c] = base[3 * j + c];
            }
}

void PlasmaPart::UploadPlasmaPalette() {
    SetPaletteBlock(cpu, kTileFirstColour, kTileColours, RotatedTile);
    if (++FadeGroupIndex == 3) FadeGroupIndex = 0;
    // One gated block a frame, and only while its group still fades.
    switch (FadeGroupIndex) {
    case 0:
        if (FadeStepsLeft[kBaseGroup]) SetPaletteBlock(cpu, 0, kBaseColours, PlasmaPalette);
        break;
    case 1:
        if (FadeStepsLeft[kPlasmaGroup]) SetPaletteBlock(cpu, 192, 64, PlasmaPalette + 3 * 192);
        break;
    case 2:
        if (FadeStepsLeft[kPlasmaGroup]) SetPaletteBlock(cpu, kPlasmaFirst, 64, PlasmaPalette + 3 * kPlasmaFirst);
        break;
    }
    SetPaletteBlock(cpu, kBlendFirstColour, kBlendColours, FrameParity == 1 ? BlendTableA : BlendTableB);
}

uint8_t* PlasmaPart::FadeBlock(int group, const uint8_t*& target, uint16_t& colours) {
    switch (group) {
    case kBaseGroup:
        target = data::BaseTarget;
        colours = kBaseColours;
        return PlasmaPalette;
    case kTileGroup:
        target = data::TileColours;
        colours = kTileColours;  // 192 bytes, counted as colours
        return PlasmaPalette + 3 * kTileFirstColour;
    default:
        target = data::PlasmaTarget;
        colours = kPlasmaColours;
        return PlasmaPalette + 3 * kPlasmaFirst;
    }
}

void PlasmaPart::StepFadeSequencer() {
    if (++PlasmaFrameClock < kFadeStartFrame) {
        MotionClock = 0;  // the window waits too
        return;
    }
    if (++FadeGroupIndex == 3) FadeGroupIndex = 0;
    static constexpr int kGroupOfIndex[3] = {kBaseGroup, kTileGroup, kPlasmaGroup};
    const int group = kGroupOfIndex[FadeGroupIndex];
    uint8_t& left = FadeStepsLeft[group];
    if (left != 0) {
        --left;
        const uint8_t* target;
        uint16_t colours;
        uint8_t* working = FadeBlock(group, target, colours);
        if (!FadeOutFlag)
            FadeTowardPalette(colours, target, working, left);
        else
            FadeTowardLevel(colours, working, 0, left);
        return;
    }
    if (FadeStepsLeft[0] == 0 && FadeStepsLeft[1] == 0 && FadeStepsLeft[2] == 0) {
        FadeGroupIndex = 0xFF;
        if (FadeOutFlag) PlasmaExitFlag = 1;
    }
}

void PlasmaPart::StartPlasmaFadeOut() {
    // Counters and index before the flag: a retrace between these stores
    // never sees the flag with the finished fade-in's counters.
    FadeStepsLeft[0] = FadeStepsLeft[1] = FadeStepsLeft[2] = 63;
    FadeGroupIndex = 0;
    FadeOutFlag = 1;
}

void PlasmaPart::DrawScrollColumn() {
    const uint8_t h = FrameParity == 0 ? 1 : 0;
    cpu.out16(kGcPort, 0xFF08);
    if (--ColumnsLeft == 0) {
        uint8_t g = data::ScrollText[++TextPointer];
        if (g == kTextEnd) {
            --TextPointer;  // stays on the end mark: blanks from now on
            g = kBlankGlyph;
        }
        ColumnPointer = data::GlyphOffsets[g];
        ColumnsLeft = data::GlyphWidths[g];
    }
    // The column and its twin 82 bytes on, so that the jump of the offset
    // from 91h back to 69h shows the same text moved on by one step.
    const int k = ScrollOffset - kRowOffset;
    const int at = k == 0 ? 80 + h : 2 * k - 2 + h;
    const int twin = k == 0 ? 162 + h : 2 * k + 80 + h;
    const uint8_t* column = data::ScrollFont + ColumnPointer;
    for (int p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        for (int r = 0; r < kTextRows; ++r) {
            const uint16_t row = uint16_t(kSplitArea + kRowBytes * (kTextBandRow + r));
            cpu.wr8(kVideoSeg, uint16_t(row + at), column[32 * p + r]);
            cpu.wr8(kVideoSeg, uint16_t(row + twin), column[32 * p + r]);
        }
    }
    ColumnPointer = uint16_t(ColumnPointer + kColumnBytes);
    // Leave what the plasma drawing needs: all planes, FFh in the latches,
    // bit mask 7Fh.
    SelectWritePlanes(cpu, 0x0F);
    cpu.out16(kGcPort, 0xFF08);
    cpu.wr8(kVideoSeg, kLatchByte, 0xFF);
    cpu.rd8(kVideoSeg, kLatchByte);
    cpu.out16(kGcPort, 0x7F08);
}

}  // namespace pel::plasma
