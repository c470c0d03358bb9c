// Video set-up of the plasma part and its split screen: the 840-pixel rows,
// the line compare at pixel row 80, and the two frame-timer callbacks that
// move the upper window and shift the lower bands by one row's offset.
#include "plasma_part.hpp"

namespace pel::plasma {

using namespace pel::fx;

namespace {

constexpr uint8_t kDisplayOffBit = 0x01;  // 3DAh bit 0: horizontal or vertical blanking

// Waits for the end of the next horizontal blanking: the display of the
// next scan line begins.
void WaitNextLineStart(Cpu& cpu) {
    while (!(cpu.in8(kStatusPort) & kDisplayOffBit)) {
    }
    while (cpu.in8(kStatusPort) & kDisplayOffBit) {
    }
}

// The green stripes above and below the text band, one colour a row.
constexpr uint8_t kStripeColours[4] = {0x0C, 0x12, 0x1B, 0x16};

}  // namespace

void PlasmaPart::SetCrtc(uint8_t index, uint8_t value) { cpu.out16(kCrtcPort, uint16_t(value << 8 | index)); }

void PlasmaPart::FillRows(uint16_t area, int firstRow, int rows, uint8_t colour) {
    cpu.fillBlock(FarPtr(kVideoSeg, uint16_t(area + kRowBytes * firstRow)), colour, size_t(kRowBytes) * size_t(rows));
}

void PlasmaPart::SetUpPlasmaScreen() {
    BlackPalette(cpu);
    BlackPalette(cpu);
    while (!(cpu.in8(kStatusPort) & kRetraceBit)) {
    }
    WriteUnchainedRegisters(cpu);
    cpu.fillBlock(FarPtr(kVideoSeg, 0), 0, 0x10000);  // all four planes
    ShowPage(cpu, kPatternArea);
    // Line compare 160: its bits 8 (CRTC 07h bit 4) and 9 (CRTC 09h bit 6) clear.
    SetCrtc(0x18, uint8_t(kLineCompare));
    cpu.out8(kCrtcPort, 0x07);
    SetCrtc(0x07, uint8_t(cpu.in8(kCrtcPort + 1) & ~0x10));
    cpu.out8(kCrtcPort, 0x09);
    SetCrtc(0x09, uint8_t(cpu.in8(kCrtcPort + 1) & ~0x40));
    SetCrtc(0x13, kRowOffset);
}

void PlasmaPart::FillPlasmaBackground() { FillRows(kSplitArea, kPlasmaBandRow, 80, 5); }

void PlasmaPart::FillScrollBand() {
    for (int r = 0; r < 4; ++r) FillRows(kSplitArea, r, 1, kStripeColours[r]);
    FillRows(kSplitArea, kTextBandRow, kTextRows, 0);
    for (int r = 0; r < 4; ++r) FillRows(kSplitArea, kTextBandRow + kTextRows + r, 1, kStripeColours[r]);
}

void PlasmaPart::SetViewPanning() {
    cpu.in8(kStatusPort);  // attribute flip-flop to index
    cpu.out8(kAttrPort, 0x33);  // horizontal pixel panning, screen kept on
    cpu.out8(kAttrPort, uint8_t((ViewX % 4) * 2));
}

void PlasmaPart::SetViewStart() { ShowPage(cpu, uint16_t(kViewBase + kRowBytes * ViewY + ViewX / 4)); }

void PlasmaPart::PlasmaRetrace() {
    SetCrtc(0x13, kRowOffset);
    FrameParity ^= 1;
    // The panning counts from the next frame, the start address from the one
    // after: panning from the position before this frame's motion step, the
    // start address from the position after it, so each frame shows one.
    SetViewPanning();
    UploadPlasmaPalette();
    MoveView();
    SetViewStart();
    DriftTile();
    StepFadeSequencer();
    RotateTilePalette();
}

void PlasmaPart::ScrollSplit() {
    uint16_t flags = cpu.Pushf();
    cpu.Cli();
    // The row that ends while ScrollOffset is in force advances the display
    // by 2 x ScrollOffset bytes: every row below it is shown shifted.
    WaitNextLineStart(cpu);
    SetCrtc(0x13, ScrollOffset);
    WaitNextLineStart(cpu);
    WaitNextLineStart(cpu);
    SetCrtc(0x13, kRowOffset);
    cpu.Popf(flags);
    DrawScrollColumn();
    if (FrameParity == 0 && ++ScrollOffset == kScrollOffsetEnd) ScrollOffset = kRowOffset;
}

}  // namespace pel::plasma
