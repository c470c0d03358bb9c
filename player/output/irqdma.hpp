// The interrupt and DMA controller routines the sound devices use: IRQ
// masks at the two 8259s, swapping an IRQ's handler, auto-initialising 8237
// transfers over a buffer, masking a channel and reading its current count.
// Channels 0, 1 and 3 are the 8-bit controller's, 5 to 7 the 16-bit one's
// (any other number above 4 counts as 16-bit with index channel AND 3);
// channels 2 (floppy) and 4 (cascade) are refused and touch no port.
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::player {

// The lines of the two 8259s are IRQ 0 to 15; IRQ 0 (the timer) and IRQ 1
// (the keyboard) are never a sound card's: their BIOS handlers stay in place.
// A card set to any other number does not play.
inline bool IrqUsable(uint16_t irq) { return irq > 1 && irq <= 15; }
// The interrupt vector of an IRQ line: n + 8 below 8, n + 68h from 8.
uint8_t IrqVector(uint16_t irq);
void EnableIrq(Cpu& cpu, uint16_t irq);
void DisableIrq(Cpu& cpu, uint16_t irq);
// Returns the previous handler.  Through DOS (functions 35h and 25h) unless
// `direct`, which writes the vector table with interrupts disabled (for the
// poll path, which may run inside an interrupt handler).
FarPtr SwapIrqVector(Cpu& cpu, uint16_t irq, FarPtr handler, bool direct = false);

// Whether the routines touch any port for the channel.
inline bool DmaChannelUsable(uint16_t channel) { return channel != 2 && channel != 4; }
inline bool DmaChannel8Bit(uint16_t channel) { return channel < 4; }
void DmaSetup(Cpu& cpu, uint16_t channel, uint8_t mode, FarPtr buffer, uint16_t length);
void DmaMask(Cpu& cpu, uint16_t channel);
// The channel's count register: one less than the bytes (words on the 16-bit
// controller) still to move in the current cycle.  On the 8-bit controller
// the register is read twice and a read torn by a borrow between its two
// bytes is left out; FFFFh when no stable value came.  Channels 2 and 4:
// FFFFh without touching a port.
uint16_t DmaCount(Cpu& cpu, uint16_t channel);
// The filter on two successive reads of a running 8-bit count.
uint16_t StableCount(uint16_t first, uint16_t second);

// The mode byte of the sound devices: single transfers, address increment,
// auto-initialise, memory to device.
constexpr uint8_t kDmaPlayMode = 0x58;

}  // namespace pel::player
