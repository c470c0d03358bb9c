// A test program: mode 13h, the screen in colour 4 with a white 10x10 box at
// (10, 10), then two retraces and exit code 0.
#include "pelumbria/program.hpp"

using namespace pel;

namespace {

void WaitRetrace(Cpu& cpu) {
    while (cpu.in8(0x3DA) & 8) {
    }
    while (!(cpu.in8(0x3DA) & 8)) {
    }
}

uint8_t Main(Cpu& cpu) {
    Regs r;
    r.ax = 0x0013;
    cpu.Int(0x10, r);
    cpu.fillBlock(FarPtr(0xA000, 0), 4, 64000);
    for (int y = 10; y < 20; ++y) cpu.fillBlock(FarPtr(0xA000, uint16_t(y * 320 + 10)), 15, 10);
    WaitRetrace(cpu);
    WaitRetrace(cpu);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Main, 0x200, 0x400, 0, 0xFFFF);
