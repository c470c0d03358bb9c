/*
 * Programs the PC's interrupt and DMA controllers by port writes. SwapIrqVector installs a handler
 * and EnableIrq opens its line, while DmaSetup starts a channel over a buffer and DmaCount tells
 * how far it has run. No state is kept here, so the caller must hold on to the vector
 * SwapIrqVector returns if it wants to put it back.
 */
#include "output/irqdma.hpp"

namespace pel::player {

namespace {
constexpr uint8_t kPage8[4] = {0x87, 0x83, 0x81, 0x82};
// Indexed by channel AND 3; the 0 entry means no page port, so DmaSetup skips that write.
constexpr uint8_t kPage16[4] = {0x00, 0x8B, 0x89, 0x8A};
}  // namespace

uint8_t IrqVector(uint16_t irq) { return uint8_t(irq < 8 ? irq + 8 : irq + 0x68); }

void EnableIrq(Cpu& cpu, uint16_t irq) {
    if (irq < 8) {
        cpu.out8(0x21, uint8_t(cpu.in8(0x21) & ~(1u << irq)));
        return;
    }
    cpu.out8(0xA1, uint8_t(cpu.in8(0xA1) & ~(1u << ((irq - 8) & 7))));
    cpu.out8(0x21, uint8_t(cpu.in8(0x21) & ~0x04u));
}

void DisableIrq(Cpu& cpu, uint16_t irq) {
    if (irq < 8) cpu.out8(0x21, uint8_t(cpu.in8(0x21) | (1u << irq)));
    else cpu.out8(0xA1, uint8_t(cpu.in8(0xA1) | (1u << ((irq - 8) & 7))));
}

FarPtr SwapIrqVector(Cpu& cpu, uint16_t irq, FarPtr handler, bool direct) {
    uint8_t vec = IrqVector(irq);
    if (direct) {
        uint16_t f = cpu.Pushf();
        cpu.Cli();
        FarPtr old = GetVector(cpu, vec);
        SetVector(cpu, vec, handler);
        cpu.Popf(f);
        return old;
    }
    Regs r;
    r.ah = 0x35;
    r.al = vec;
    cpu.Int(0x21, r);
    FarPtr old(r.es, r.bx);
    Regs s;
    s.ah = 0x25;
    s.al = vec;
    s.ds = handler.seg;
    s.dx = handler.off;
    cpu.Int(0x21, s);
    return old;
}

void DmaSetup(Cpu& cpu, uint16_t channel, uint8_t mode, FarPtr buffer, uint16_t length) {
    if (!DmaChannelUsable(channel)) return;
    uint32_t linear = buffer.linear() & 0xFFFFF;
    uint16_t count = uint16_t(length - 1);
    if (DmaChannel8Bit(channel)) {
        uint8_t n = uint8_t(channel);
        cpu.out8(0x0A, uint8_t(4 + n));
        // Resets the byte flip-flop so that the low bytes go first. The channel stays masked until
        // the last write, so it cannot run on half-set registers.
        cpu.out8(0x0C, 0);
        cpu.out8(0x0B, uint8_t(mode + n));
        cpu.out8(uint16_t(2 * n), uint8_t(linear));
        cpu.out8(uint16_t(2 * n), uint8_t(linear >> 8));
        cpu.out8(kPage8[n], uint8_t(linear >> 16));
        cpu.out8(uint16_t(2 * n + 1), uint8_t(count));
        cpu.out8(uint16_t(2 * n + 1), uint8_t(count >> 8));
        cpu.out8(0x0A, n);
        return;
    }
    uint8_t i = uint8_t(channel & 3);
    // This controller addresses words, and address bit 16 is already in the word address, so the
    // page drops it: 3A000h gives word D000h and page 02h.
    uint16_t word = uint16_t(linear >> 1);
    cpu.out8(0xD4, uint8_t(4 + i));
    cpu.out8(0xD8, 0);
    cpu.out8(0xD6, uint8_t(mode + i));
    cpu.out8(uint16_t(0xC0 + 4 * i), uint8_t(word));
    cpu.out8(uint16_t(0xC0 + 4 * i), uint8_t(word >> 8));
    if (kPage16[i]) cpu.out8(kPage16[i], uint8_t((linear >> 16) & 0xFE));
    cpu.out8(uint16_t(0xC2 + 4 * i), uint8_t(count));
    cpu.out8(uint16_t(0xC2 + 4 * i), uint8_t(count >> 8));
    cpu.out8(0xD4, i);
}

void DmaMask(Cpu& cpu, uint16_t channel) {
    if (!DmaChannelUsable(channel)) return;
    if (DmaChannel8Bit(channel)) cpu.out8(0x0A, uint8_t(4 + channel));
    else cpu.out8(0xD4, uint8_t(4 + (channel & 3)));
}

uint16_t StableCount(uint16_t first, uint16_t second) {
    // The count falls between the reads. With 1201h then 1100h (really 11FFh or 1200h) the
    // difference is 101h, so the first read is kept.
    uint16_t d = uint16_t(first - second);
    if (d < 5) return second;
    if (d < 0x104) return first;    // the second read was torn by a borrow
    if (d >= 0xFF01) return second;  // the first one was
    return 0xFFFF;
}

uint16_t DmaCount(Cpu& cpu, uint16_t channel) {
    if (!DmaChannelUsable(channel)) return 0xFFFF;
    if (DmaChannel8Bit(channel)) {
        uint16_t port = uint16_t(2 * channel + 1);
        cpu.out8(0x0C, 0);
        uint16_t first = cpu.in8(port);
        first = uint16_t(first | cpu.in8(port) << 8);
        uint16_t second = cpu.in8(port);
        second = uint16_t(second | cpu.in8(port) << 8);
        return StableCount(first, second);
    }
    uint16_t port = uint16_t(0xC2 + 4 * (channel & 3));
    cpu.out8(0xD8, 0);
    uint16_t v = cpu.in8(port);
    return uint16_t(v | cpu.in8(port) << 8);
}

}  // namespace pel::player
