// The few int 21h calls the file test programs make, on a work area in the
// program's own memory (just after its PSP).
#pragma once

#include "pelumbria/cpu.hpp"

namespace fsprog {

using pel::Cpu;
using pel::FarPtr;
using pel::Regs;

struct Calls {
    Cpu& cpu;
    uint16_t psp = 0;
    uint16_t work = 0;
    uint16_t strOff = 0x400;

    explicit Calls(Cpu& c) : cpu(c) {
        Regs r;
        r.ah = 0x62;
        cpu.Int(0x21, r);
        psp = r.bx;
        work = uint16_t(psp + 0x10);
    }
    static size_t length(const char* s) {
        size_t n = 0;
        while (s[n]) ++n;
        return n;
    }
    FarPtr str(const char* s) {
        FarPtr p(work, strOff);
        size_t n = length(s) + 1;
        cpu.writeBlock(p, s, n);
        strOff = uint16_t(strOff + n);
        return p;
    }
    Regs dos(Regs r) {
        cpu.Int(0x21, r);
        return r;
    }
    Regs onPath(uint8_t ah, const char* path, uint8_t al = 0, uint16_t cx = 0) {
        Regs r;
        r.ah = ah, r.al = al, r.cx = cx;
        FarPtr p = str(path);
        r.ds = p.seg, r.dx = p.off;
        return dos(r);
    }
    // Reads up to n bytes into `out` (NUL-terminated); returns the count, or -1.
    int read(uint16_t h, char* out, uint16_t n) {
        Regs r;
        r.ah = 0x3F, r.bx = h, r.cx = n, r.ds = work, r.dx = 0x100;
        r = dos(r);
        if (r.cf()) return -1;
        cpu.readBlock(FarPtr(work, 0x100), out, r.ax);
        out[r.ax] = 0;
        return r.ax;
    }
    void print(const char* s) {
        size_t n = length(s);
        cpu.writeBlock(FarPtr(work, 0x200), s, n);
        Regs r;
        r.ah = 0x40, r.bx = 1, r.cx = uint16_t(n), r.ds = work, r.dx = 0x200;
        dos(r);
    }
    // The name the last find put into the DTA at `dta`.
    void foundName(FarPtr dta, char* out) {
        cpu.readBlock(dta + 0x1E, out, 13);
        out[13] = 0;
    }
};

// Appends s to the NUL-terminated buffer dst.
inline void append(char* dst, const char* s) {
    while (*dst) ++dst;
    while ((*dst++ = *s++)) {}
}

}  // namespace fsprog
