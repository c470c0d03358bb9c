// Opens RESP.TXT and reads its first line, starts a search for "*.TXT" in a
// DTA of its own, runs FSCHILD.EXE with the handle in its tail, then goes on
// with the search and the file.  Prints
// "parent:<first line>,<first found>,<next found>,<child's code>,<rest>,<closes>".
#include "calls.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t Entry(pel::Cpu& cpu) {
    fsprog::Calls c(cpu);
    char out[200] = "parent:", buf[64], name[14];
    pel::Regs r = c.onPath(0x3D, "RESP.TXT", 0);
    if (r.cf()) return 1;
    const uint16_t h = r.ax;
    c.read(h, buf, 6);
    fsprog::append(out, buf);
    fsprog::append(out, ",");

    const pel::FarPtr dta(c.work, 0x300);
    r = pel::Regs{};
    r.ah = 0x1A, r.ds = dta.seg, r.dx = dta.off;
    c.dos(r);
    if (c.onPath(0x4E, "*.TXT", 0, 0).cf()) return 2;
    c.foundName(dta, name);
    fsprog::append(out, name);
    fsprog::append(out, ",");

    // 4B00h with the tail " <handle>" and the environment of the parent.
    const uint8_t tail[] = {2, ' ', uint8_t('0' + h), '\r'};
    cpu.writeBlock(pel::FarPtr(c.work, 0x380), tail, sizeof tail);
    const pel::FarPtr block(c.work, 0x390);
    cpu.fillBlock(block, 0, 14);
    cpu.wr16(block + 2, 0x380);
    cpu.wr16(block + 4, c.work);
    cpu.wr32(block + 6, 0xFFFFFFFF);
    cpu.wr32(block + 10, 0xFFFFFFFF);
    r = pel::Regs{};
    r.ax = 0x4B00;
    pel::FarPtr prog = c.str("FSCHILD.EXE");
    r.ds = prog.seg, r.dx = prog.off, r.es = block.seg, r.bx = block.off;
    if (c.dos(r).cf()) return 3;
    r = pel::Regs{};
    r.ah = 0x4D;
    r = c.dos(r);
    const char code[2] = {char('0' + (r.al % 10)), 0};

    // The DTA was reset to our own; the search goes on from where it was.
    r = pel::Regs{};
    r.ah = 0x1A, r.ds = dta.seg, r.dx = dta.off;
    c.dos(r);
    r = pel::Regs{};
    r.ah = 0x4F;
    if (c.dos(r).cf()) return 4;
    c.foundName(dta, name);
    fsprog::append(out, name);
    fsprog::append(out, ",");
    fsprog::append(out, code);
    fsprog::append(out, ",");
    c.read(h, buf, 60);
    fsprog::append(out, buf);
    fsprog::append(out, ",");
    r = pel::Regs{};
    r.ah = 0x3E, r.bx = h;
    fsprog::append(out, c.dos(r).cf() ? "closed-by-child" : "open");
    r = pel::Regs{};
    r.ah = 0x3E, r.bx = h;
    fsprog::append(out, c.dos(r).cf() ? ",closed" : ",still-open");
    fsprog::append(out, "\r\n");
    c.print(out);
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Entry, 0x1000, 0x400, 0, 0x40);
