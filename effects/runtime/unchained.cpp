#include "unchained.hpp"

#include "palette.hpp"

namespace pel::fx {

void WaitRetraceStart(Cpu& cpu) {
    while (cpu.in8(kStatusPort) & kRetraceBit) {
    }
    while (!(cpu.in8(kStatusPort) & kRetraceBit)) {
    }
}

void ResetUnchainedRegisters(Cpu& cpu) {
    WaitRetraceStart(cpu);  // also resets the attribute flip-flop to index
    WriteUnchainedRegisters(cpu);
}

void WriteUnchainedRegisters(Cpu& cpu) {
    // Attribute mode control (index 10h with the palette-address-source bit,
    // so the screen stays on): graphics, line compare resets panning, 8-bit colour.
    cpu.out8(kAttrPort, 0x30);
    cpu.out8(kAttrPort, 0x61);
    cpu.out16(kSeqPort, 0x0604);   // memory mode: chain-4 and odd/even off
    cpu.out16(kSeqPort, 0x0F02);   // map mask: all planes
    cpu.out16(kCrtcPort, 0x0014);  // underline location: doubleword mode off
    cpu.out16(kCrtcPort, 0xE317);  // mode control: byte addressing
}

void SetUnchainedMode(Cpu& cpu) {
    BlackPalette(cpu);
    Regs r;
    r.ax = 0x0013;
    cpu.Int(0x10, r);
    BlackPalette(cpu);  // the mode set loaded the BIOS palette
    ResetUnchainedRegisters(cpu);
    cpu.fillBlock(FarPtr(kVideoSeg, 0), 0, 0x10000);  // all four planes
}

void SelectWritePlanes(Cpu& cpu, uint8_t mask) { cpu.out16(kSeqPort, uint16_t(mask << 8 | 0x02)); }

void SelectReadPlane(Cpu& cpu, uint8_t plane) { cpu.out16(kGcPort, uint16_t((plane & 3) << 8 | 0x04)); }

void LatchedCopy(Cpu& cpu, uint16_t dst, uint16_t src, uint32_t bytes) {
    cpu.out16(kGcPort, 0x0008);  // bit mask 00h: writes store the latches
    SelectWritePlanes(cpu, 0x0F);
    cpu.copyBlock(FarPtr(kVideoSeg, dst), FarPtr(kVideoSeg, src), bytes);  // each read loads the four latches
    cpu.out16(kGcPort, 0xFF08);
}

void ShowPage(Cpu& cpu, uint16_t offset) {
    cpu.out16(kCrtcPort, uint16_t((offset & 0xFF00) | 0x0C));
    cpu.out16(kCrtcPort, uint16_t(offset << 8 | 0x0D));
}

bool KeyWaiting(Cpu& cpu) {
    Regs r;
    r.ah = 0x01;
    r.setZf(true);
    cpu.Int(0x16, r);
    return !r.zf();
}

uint16_t TakeKey(Cpu& cpu) {
    Regs r;
    r.ah = 0x00;
    cpu.Int(0x16, r);
    return r.ax;
}

bool TakeKeyIfWaiting(Cpu& cpu) {
    if (!KeyWaiting(cpu)) return false;
    TakeKey(cpu);
    return true;
}

}  // namespace pel::fx
