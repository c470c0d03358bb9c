// The unchained 320 x 200 256-colour mode the effect programs share: its set-up,
// the four video pages and how they are addressed, copied and shown, the
// vertical retrace wait, and the keyboard test that ends a part.
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::fx {

constexpr uint16_t kVideoSeg = 0xA000;
constexpr uint16_t kAttrPort = 0x3C0;
constexpr uint16_t kSeqPort = 0x3C4;
constexpr uint16_t kGcPort = 0x3CE;
constexpr uint16_t kCrtcPort = 0x3D4;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;

constexpr int kRowBytes = 80;        // bytes of one screen row in each plane
constexpr uint16_t kPageBytes = 16000;  // bytes of one page in each plane

// Offsets of the four pages in the window (16,000 bytes a plane each).
constexpr uint16_t kVideoPage[4] = {0x0000, 0x3E80, 0x7D00, 0xBB80};

// Where pixel (x, y) of the page at `pageOffset` lives.
struct PixelAddress {
    uint16_t offset;
    uint8_t plane;
};
constexpr PixelAddress PixelAt(uint16_t pageOffset, unsigned x, unsigned y) {
    return {uint16_t(pageOffset + kRowBytes * y + x / 4), uint8_t(x % 4)};
}

// Waits for the start of a vertical retrace: while the retrace bit is set,
// then until it is set.
void WaitRetraceStart(Cpu& cpu);

// Full set-up: black palette, BIOS mode 13h, black palette again, then the
// unchained registers (at a retrace start) and all four planes cleared.
void SetUnchainedMode(Cpu& cpu);

// Register re-set for a part that takes over an unchained screen: the
// registers of the full set-up only, no palette change and no clearing.
void ResetUnchainedRegisters(Cpu& cpu);
// The registers of the re-set alone, for a caller that has just read 3DAh
// during a retrace itself.
void WriteUnchainedRegisters(Cpu& cpu);

// Sequencer map mask: the planes a write reaches (bit n = plane n).
void SelectWritePlanes(Cpu& cpu, uint8_t mask);
// Graphics controller read map select: the plane a read returns.
void SelectReadPlane(Cpu& cpu, uint8_t plane);

// Copies `bytes` bytes of every plane from window offset `src` to `dst`
// through the latches (four pixels per byte), then restores bit mask FFh.
// The map mask is left at 0Fh.
void LatchedCopy(Cpu& cpu, uint16_t dst, uint16_t src, uint32_t bytes);

// Shows the page at window offset `offset` (CRTC start address, taken by the
// card at the next retrace).
void ShowPage(Cpu& cpu, uint16_t offset);

// BIOS keyboard: whether a key waits (int 16h AH=01h), and taking one
// (AH=00h, returns scan code and character).
bool KeyWaiting(Cpu& cpu);
uint16_t TakeKey(Cpu& cpu);
// Takes a waiting key; false when none waits.
bool TakeKeyIfWaiting(Cpu& cpu);

}  // namespace pel::fx
