// Stands in for the picture part before the maze flight: leaves the screen
// as that part does (unchained mode, every page posterised to the grey
// groups, grey 9k in colour 32k, page 3 shown), then runs C:\PELUMBRI.006 as
// its child and reports on standard output "[x<exit code>][k<1 when a key
// still waits>]".
#include "effect_runtime.hpp"
#include "pelumbria/program.hpp"

using namespace pel;
using namespace pel::fx;

namespace {

uint8_t Entry(Cpu& cpu) {
    SetUnchainedMode(cpu);
    for (int p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        for (uint32_t o = 0; o < 0x10000; ++o) {
            const uint32_t x = (o % 80) * 4 + uint32_t(p), y = (o % 16000) / 80;
            cpu.wr8(kVideoSeg, uint16_t(o), uint8_t(((x / 40 + y / 25) & 7) << 5));
        }
    }
    cpu.out8(kDacWriteIndex, 0);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) cpu.out8(kDacData, uint8_t(9 * (c >> 5)));
    ShowPage(cpu, kVideoPage[3]);

    const uint16_t work = ImageSegment(cpu);
    const char name[] = "C:\\PELUMBRI.006";
    cpu.writeBlock(FarPtr(work, 0), name, sizeof name);
    cpu.wr8(work, 0x40, 0);  // empty command tail
    cpu.wr8(work, 0x41, 0x0D);
    cpu.wr16(work, 0x20, 0);  // our environment
    cpu.wr32(work, 0x22, FarPtr(work, 0x40).dword());
    cpu.wr32(work, 0x26, 0xFFFFFFFF);
    cpu.wr32(work, 0x2A, 0xFFFFFFFF);
    Regs r;
    r.ax = 0x4B00;
    r.ds = work;
    r.dx = 0;
    r.es = work;
    r.bx = 0x20;
    cpu.Int(0x21, r);
    uint8_t code = 99;
    if (!r.cf()) {
        Regs s;
        s.ah = 0x4D;
        cpu.Int(0x21, s);
        code = s.al;
    }
    char text[16] = {'[', 'x', char('0' + code / 10), char('0' + code % 10), ']', '[', 'k',
                     char(KeyWaiting(cpu) ? '1' : '0'), ']'};
    cpu.writeBlock(FarPtr(work, 0x80), text, 9);
    Regs w;
    w.ah = 0x40;
    w.bx = 1;
    w.cx = 9;
    w.ds = work;
    w.dx = 0x80;
    cpu.Int(0x21, w);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Entry, 0x200, 0x400, 0, 0);
