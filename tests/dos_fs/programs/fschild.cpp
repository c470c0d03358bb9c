// Child of FSPARENT.EXE: reads one line from the handle its tail names (one
// digit), lists "*.TXT" with its own search in its own DTA, opens a file it
// never closes, prints "child:<line>|<names>" and ends with exit code 7.
#include "calls.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t Entry(pel::Cpu& cpu) {
    fsprog::Calls c(cpu);
    const uint16_t handle = uint16_t(cpu.rd8(pel::FarPtr(c.psp, 0x82)) - '0');
    char line[64] = {}, out[200] = "child:", name[14];
    c.read(handle, line, 6);
    fsprog::append(out, line);
    fsprog::append(out, "|");
    const pel::FarPtr dta(c.psp, 0x80);  // the DTA exec gave
    pel::Regs r = c.onPath(0x4E, "*.TXT", 0, 0);
    while (!r.cf()) {
        c.foundName(dta, name);
        fsprog::append(out, name);
        fsprog::append(out, ",");
        r = pel::Regs{};
        r.ah = 0x4F;
        r = c.dos(r);
    }
    c.onPath(0x3D, "A.TXT", 0);  // left open: the exit closes it
    fsprog::append(out, "\r\n");
    c.print(out);
    return 7;
}

}  // namespace

PELUMBRIA_PROGRAM(Entry, 0x1000, 0x400, 0, 0x40);
