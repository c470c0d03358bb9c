// A test program that reads keys through int 16h function 00h until Esc and
// writes each key word in hex, followed by a blank, to standard output.  Its
// exit code is the number of keys read.  A command tail of "t" first sets the
// fastest typematic rate (250 ms, 30 a second) through function 03h.
#include "pelumbria/program.hpp"

using namespace pel;

namespace {

uint8_t KeyEcho(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;
    cpu.Int(0x21, r);
    uint16_t psp = r.bx;
    uint16_t work = uint16_t(psp + 0x10);
    uint8_t tailLen = cpu.rd8(psp, 0x80);
    for (uint8_t i = 0; i < tailLen; ++i)
        if (cpu.rd8(psp, uint16_t(0x81 + i)) == 't') {
            Regs t;
            t.ax = 0x0305;
            t.bx = 0x0000;
            cpu.Int(0x16, t);
        }
    uint8_t count = 0;
    for (;;) {
        Regs k;
        k.ah = 0x00;
        cpu.Int(0x16, k);
        ++count;
        static const char hex[] = "0123456789ABCDEF";
        char text[5] = {hex[k.ax >> 12], hex[(k.ax >> 8) & 15], hex[(k.ax >> 4) & 15], hex[k.ax & 15], ' '};
        cpu.writeBlock(FarPtr(work, 0), text, sizeof text);
        Regs w;
        w.ah = 0x40;
        w.bx = 1;
        w.cx = sizeof text;
        w.ds = work;
        w.dx = 0;
        cpu.Int(0x21, w);
        if (k.ax == 0x011B || count == 255) break;
    }
    return count;
}

}  // namespace

PELUMBRIA_PROGRAM(KeyEcho, 0x100, 0x400, 0, 0x100);
