// A test program whose every frame differs, for the capture of frames taken
// after skipped ones.  Command tail "t": text mode 3 with blinking cells and
// the cursor moving, one character changed a frame; otherwise mode 13h with
// a split screen (line compare 150), a start address and pixel panning that
// change every frame, a band drawn a frame and colour 4 changed at the
// split.  80 frames, then exit code 0.
#include "pelumbria/program.hpp"

using namespace pel;

namespace {

void WaitRetrace(Cpu& cpu) {
    while (cpu.in8(0x3DA) & 8) {
    }
    while (!(cpu.in8(0x3DA) & 8)) {
    }
}

void Text(Cpu& cpu) {
    Regs r;
    r.ax = 0x0003;
    cpu.Int(0x10, r);
    for (int i = 0; i < 2000; ++i) {
        uint8_t attr = (i % 7 == 0) ? 0x9E : uint8_t(0x07 + (i % 5) * 0x10);
        cpu.wr16(0xB800, uint16_t(i * 2), uint16_t((attr << 8) | (0x41 + i % 26)));
    }
    for (int frame = 0; frame < 80; ++frame) {
        WaitRetrace(cpu);
        cpu.wr8(0xB800, uint16_t((frame * 83 % 2000) * 2), uint8_t(0x30 + frame % 10));
        if (frame % 5 == 0) {
            r = Regs();
            r.ah = 0x02;
            r.dh = uint8_t(frame / 5);
            r.dl = uint8_t(frame % 80);
            cpu.Int(0x10, r);
        }
    }
}

void Split(Cpu& cpu) {
    Regs r;
    r.ax = 0x0013;
    cpu.Int(0x10, r);
    for (int i = 0; i < 64000; ++i) cpu.wr8(0xA000, uint16_t(i), uint8_t(i / 320 + i % 7));
    // Line compare 150: bit 8 (overflow bit 4) and bit 9 (maximum scan line bit 6) clear.
    cpu.out8(0x3D4, 0x07);
    cpu.out8(0x3D5, uint8_t(cpu.in8(0x3D5) & ~0x10));
    cpu.out8(0x3D4, 0x09);
    cpu.out8(0x3D5, uint8_t(cpu.in8(0x3D5) & ~0x40));
    cpu.out16(0x3D4, 0x9618);
    for (int frame = 0; frame < 80; ++frame) {
        WaitRetrace(cpu);
        uint16_t start = uint16_t((frame * 80) % 8000);
        cpu.out16(0x3D4, uint16_t(0x0C | (start & 0xFF00)));
        cpu.out16(0x3D4, uint16_t(0x0D | (start << 8)));
        cpu.in8(0x3DA);
        cpu.out8(0x3C0, 0x33);
        cpu.out8(0x3C0, uint8_t((frame % 4) * 2));
        cpu.fillBlock(FarPtr(0xA000, uint16_t((frame % 50) * 320 * 4)), uint8_t(frame), 320 * 4);
        cpu.out8(0x3C8, 4);
        cpu.out8(0x3C9, 42);
        cpu.out8(0x3C9, 0);
        cpu.out8(0x3C9, 0);
        // At about line 100 of the 400 the colour changes for the rest of the frame.
        for (int lines = 0; lines < 100;) {
            while (cpu.in8(0x3DA) & 1) {
            }
            while (!(cpu.in8(0x3DA) & 1)) {
            }
            ++lines;
        }
        cpu.out8(0x3C8, 4);
        cpu.out8(0x3C9, uint8_t(frame % 64));
        cpu.out8(0x3C9, 63);
        cpu.out8(0x3C9, 0);
    }
}

uint8_t Main(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;
    cpu.Int(0x21, r);
    uint16_t psp = r.bx;
    bool text = cpu.rd8(psp, 0x80) >= 2 && cpu.rd8(psp, 0x82) == 't';
    if (text) Text(cpu);
    else Split(cpu);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Main, 0x200, 0x400, 0, 0xFFFF);
