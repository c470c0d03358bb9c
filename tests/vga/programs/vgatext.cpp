// A test program: writes two lines through DOS (int 21h AH=40h to standard
// output), waits for two retraces and ends with exit code 0.  With any
// command tail it ends at once, within the first frame.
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
    r.ah = 0x62;
    cpu.Int(0x21, r);
    uint16_t psp = r.bx;
    static const char text[] = "Hello from DOS\r\nSecond line \xC4\xC4\r\n";
    cpu.writeBlock(FarPtr(psp, 0x100), text, sizeof text - 1);
    r = Regs();
    r.ah = 0x40;
    r.bx = 1;
    r.cx = sizeof text - 1;
    r.ds = psp;
    r.dx = 0x100;
    cpu.Int(0x21, r);
    if (cpu.rd8(FarPtr(psp, 0x80)) != 0) return 0;
    WaitRetrace(cpu);
    WaitRetrace(cpu);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Main, 0x200, 0x400, 0, 0xFFFF);
