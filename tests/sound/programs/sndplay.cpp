// SNDPLAY.EXE: a small Sound Blaster player as a DOS program carries one.
// It plays a 1200-byte buffer by auto-initialising DMA on channel 1 at a time
// constant of 211 (22,222 bytes a second), in DSP blocks of 500 bytes, until
// seven block-end interrupts on IRQ 7 came (or the number of blocks the
// command tail gives): auto-initialised blocks on DSP
// 2.00 and later, single-cycle blocks re-armed from the interrupt on older
// ones.  Then it resets the DSP, masks the channel, restores the vector and
// the interrupt mask and exits 0; 1 when no DSP answers at 220h.
#include "pelumbria/program.hpp"

using namespace pel;

namespace {

constexpr uint16_t kBase = 0x220;
constexpr int kIrq = 7;
constexpr uint16_t kBytes = 1200, kBlock = 500;

struct Player {
    Cpu& c;
    uint16_t seg = 0;     // DOS block: the sample buffer, then the interrupt counter
    uint16_t bufOff = 0;  // buffer offset in the block, inside one 64 KB page
    uint16_t counterOff = 0;
    uint16_t version = 0;
    uint16_t blocks = 7;

    void dspWrite(uint8_t v) {
        for (int i = 0; i < 5000 && (c.in8(kBase + 0xC) & 0x80); ++i) {
        }
        c.out8(kBase + 0xC, v);
    }
    uint8_t dspRead() {
        for (int i = 0; i < 5000 && !(c.in8(kBase + 0xE) & 0x80); ++i) {
        }
        return c.in8(kBase + 0xA);
    }
    bool dspReset() {
        c.out8(kBase + 6, 1);
        c.out8(kBase + 6, 0);
        for (int i = 0; i < 100; ++i)
            if ((c.in8(kBase + 0xE) & 0x80) && c.in8(kBase + 0xA) == 0xAA) return true;
        return false;
    }
    void startBlock() {
        if (version < 0x200) {
            dspWrite(0x14);
            dspWrite(uint8_t(kBlock - 1));
            dspWrite(uint8_t((kBlock - 1) >> 8));
        }
    }
};

uint8_t Main(Cpu& c) {
    Player p{c};
    // The command tail: an optional decimal number of blocks.
    Regs q;
    q.ah = 0x62;
    c.Int(0x21, q);
    uint8_t len = c.rd8(q.bx, 0x80);
    uint32_t want = 0;
    for (uint8_t i = 0; i < len && i < 126; ++i) {
        uint8_t ch = c.rd8(q.bx, uint16_t(0x81 + i));
        if (ch >= '0' && ch <= '9') want = want * 10 + uint32_t(ch - '0');
    }
    if (want > 0 && want < 60000) p.blocks = uint16_t(want);
    if (!p.dspReset()) return 1;
    p.dspWrite(0xE1);
    uint8_t major = p.dspRead();
    p.version = uint16_t(major << 8 | p.dspRead());

    // Memory for the buffer from DOS; a window of it that stays in one page.
    Regs r;
    r.ah = 0x48;
    r.bx = 0x100;  // 4 KB
    c.Int(0x21, r);
    if (r.cf()) return 2;
    p.seg = r.ax;
    uint32_t lin = uint32_t(p.seg) << 4;
    if ((lin & 0xFFFF) + kBytes > 0x10000) p.bufOff = uint16_t(0x10000 - (lin & 0xFFFF));
    p.counterOff = uint16_t(p.bufOff + kBytes);
    for (uint16_t i = 0; i < kBytes; ++i) c.wr8(p.seg, uint16_t(p.bufOff + i), uint8_t((i * 7 + 5) & 0x7F));
    c.wr16(p.seg, p.counterOff, 0);

    // The interrupt handler.
    Player* pp = &p;
    FarPtr handler = c.RegisterCallback(
        [pp](Regs&, std::span<const uint16_t>) {
            Cpu& cpu = pp->c;
            cpu.in8(kBase + 0xE);
            uint16_t n = uint16_t(cpu.rd16(pp->seg, pp->counterOff) + 1);
            cpu.wr16(pp->seg, pp->counterOff, n);
            if (n < pp->blocks + 1) pp->startBlock();
            cpu.out8(0x20, 0x20);
        },
        "SNDPLAY IRQ");
    c.Cli();
    r = Regs();
    r.ax = uint16_t(0x3500 | (kIrq + 8));
    c.Int(0x21, r);
    FarPtr old(r.es, r.bx);
    r = Regs();
    r.ax = uint16_t(0x2500 | (kIrq + 8));
    r.ds = handler.seg;
    r.dx = handler.off;
    c.Int(0x21, r);
    uint8_t mask = c.in8(0x21);
    c.out8(0x21, uint8_t(mask & ~(1 << kIrq)));

    p.dspWrite(0xD1);
    p.dspWrite(0x40);
    p.dspWrite(211);
    // Channel 1: single transfers, auto-initialise, memory to the card.
    lin = (uint32_t(p.seg) << 4) + p.bufOff;
    c.out8(0x0A, 0x05);
    c.out8(0x0C, 0x00);
    c.out8(0x0B, 0x59);
    c.out8(0x02, uint8_t(lin));
    c.out8(0x02, uint8_t(lin >> 8));
    c.out8(0x83, uint8_t(lin >> 16));
    c.out8(0x03, uint8_t(kBytes - 1));
    c.out8(0x03, uint8_t((kBytes - 1) >> 8));
    c.out8(0x0A, 0x01);
    if (p.version >= 0x200) {
        p.dspWrite(0x48);
        p.dspWrite(uint8_t(kBlock - 1));
        p.dspWrite(uint8_t((kBlock - 1) >> 8));
        p.dspWrite(0x1C);
    } else {
        p.startBlock();
    }
    c.Sti();
    while (c.rd16(p.seg, p.counterOff) < p.blocks) c.Idle();

    c.Cli();
    p.dspReset();
    c.out8(0x0A, 0x05);
    c.out8(0x21, mask);
    r = Regs();
    r.ax = uint16_t(0x2500 | (kIrq + 8));
    r.ds = old.seg;
    r.dx = old.off;
    c.Int(0x21, r);
    c.Sti();
    c.ReleaseCallback(handler);
    r = Regs();
    r.ah = 0x49;
    r.es = p.seg;
    c.Int(0x21, r);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Main, 0x400, 0x400, 0, 0);
