// A child program that takes every paragraph DOS will give it and overwrites
// it, as a hungry effect program would.  Exit code: the paragraphs it got
// (its own block and the extra block) in 4 KB units.  With the tail "R" it
// stays resident keeping 100h paragraphs of its block.
#include "pelumbria/program.hpp"

using namespace pel;

namespace {

uint8_t Entry(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;
    cpu.Int(0x21, r);
    const uint16_t psp = r.bx;
    const uint16_t own = cpu.rd16(uint16_t(psp - 1), 3);
    const bool resident = cpu.rd8(psp, 0x80) >= 2 && (cpu.rd8(psp, 0x82) == 'R' || cpu.rd8(psp, 0x81) == 'R');
    // Its own block past the PSP and a little image.
    for (uint32_t p = 0x20; p < own; ++p) cpu.fillBlock(FarPtr(uint16_t(psp + p), 0), 0xCC, 16);
    Regs a;
    a.ah = 0x48;
    a.bx = 0xFFFF;
    cpu.Int(0x21, a);
    uint32_t extra = 0;
    if (a.bx != 0) {
        uint16_t want = a.bx;
        Regs b;
        b.ah = 0x48;
        b.bx = want;
        cpu.Int(0x21, b);
        if (!b.cf()) {
            extra = want;
            for (uint32_t p = 0; p < want; ++p) cpu.fillBlock(FarPtr(uint16_t(b.ax + p), 0), 0xCC, 16);
            Regs f;
            f.ah = 0x49;
            f.es = b.ax;
            cpu.Int(0x21, f);
        }
    }
    uint8_t code = uint8_t((own + extra) / 256);
    if (resident) {
        Regs k;
        k.ax = uint16_t(0x3100 | code);
        k.dx = 0x100;
        cpu.Int(0x21, k);
    }
    return code;
}

}  // namespace

PELUMBRIA_PROGRAM(Entry, 0x200, 0x200, 0, 0xFFFF);
