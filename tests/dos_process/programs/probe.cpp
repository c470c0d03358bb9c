// A test program that does what its command tail says, word by word, and
// writes what it sees to standard output in brackets.  Its words:
//   o:TEXT  write TEXT (40h, handle 1)     $:TEXT  write TEXT with 09h
//   r:N     read N bytes from handle 0      L:N  0Ah line input, buffer of N
//   1       function 01h
//   H:N     "o" writes to handle N          c:NAME  create a file (3Ch)   C:N  close N
//   e:N     exit code N at the end          q:N     terminate now (4Ch, N)
//   x NAME WORDS... /  exec NAME with the words up to the matching "/" as its
//           tail; print [xTTCC] (4Dh) or [xEnnnn]
//   s       shrink own block to the image   g       grow it back to its size at entry
//   S:H     resize own block to H paragraphs (hex)
//   m       largest free block              b       own block size and PSP:02h
//   a:H     allocate H paragraphs (hex)     F       free the last allocated block
//   f:H     free the block at segment H
//   u:N     upper-memory link (5803h)       t:H     strategy (5801h, hex)
//   p       environment, own path, tail and FCBs (the words after it are data)
//   n       end (code 42) from a callback reached through a callback
//   T       end (code 33) from the timer tick's hook   I  wait two ticks
//   P       count ticks through a 1Ch hook  Q  print the count, unhook
//   R       stay resident (31h, code 5) with a handler on vector 60h
//   X       destroy the MCB after our block  E  exec with an endless environment
//   v       leave a callback in vector 60h  i:H     call vector H
//   w       throw a C++ exception           W       a bad machine call (ProgramFault)
//   k       Ctrl-Break, then console output K  the same with an own int 23h that returns
//   D       date, hour and minute           M  midnight passes, then D
//   d       date and time checks            z       print the termination status of 4Dh
#include <stdexcept>

#include "pelumbria/program.hpp"

using namespace pel;

namespace {

constexpr uint16_t kOut = 0x000, kName = 0x200, kTail = 0x280, kParams = 0x300, kFcbs = 0x320;

struct Probe {
    Cpu& cpu;
    uint16_t psp = 0;
    uint16_t work = 0;   // the image, just after the PSP
    uint16_t entrySize = 0;
    uint16_t lastBlock = 0;
    uint8_t exitCode = 0;
    uint16_t outHandle = 1;  // where "o" writes

    uint16_t pspSize() { return cpu.rd16(uint16_t(psp - 1), 3); }

    void write(const char* s, size_t n, uint16_t handle = 1) {
        if (n > 0x1FF) n = 0x1FF;
        cpu.writeBlock(FarPtr(work, kOut), s, n);
        Regs r;
        r.ah = 0x40;
        r.bx = handle;
        r.cx = uint16_t(n);
        r.ds = work;
        r.dx = kOut;
        cpu.Int(0x21, r);
    }
    void write(const char* s) {
        size_t n = 0;
        while (s[n]) ++n;
        write(s, n);
    }
    void hex(const char* tag, uint16_t v) {
        char b[40];
        size_t n = 0;
        b[n++] = '[';
        for (size_t i = 0; tag[i]; ++i) b[n++] = tag[i];
        for (int i = 3; i >= 0; --i) b[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
        b[n++] = ']';
        write(b, n);
    }
    void err(const char* tag, const Regs& r, bool withBx) {
        char t[16];
        size_t n = 0;
        for (size_t i = 0; tag[i]; ++i) t[n++] = tag[i];
        t[n++] = 'E';
        t[n] = 0;
        hex(t, r.ax);
        if (withBx) hex("bx", r.bx);
    }
    static uint16_t parseHex(const char* s) {
        uint16_t v = 0;
        for (; *s; ++s) {
            char c = *s;
            v = uint16_t(v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
        }
        return v;
    }
    static uint16_t parseDec(const char* s) {
        uint16_t v = 0;
        for (; *s; ++s) v = uint16_t(v * 10 + (*s - '0'));
        return v;
    }

    uint16_t dos(Regs& r) {
        cpu.Int(0x21, r);
        return r.ax;
    }

    void resize(uint16_t paras, const char* tag) {
        Regs r;
        r.ah = 0x4A;
        r.es = psp;
        r.bx = paras;
        dos(r);
        if (r.cf()) err(tag, r, true);
        else hex(tag, pspSize());
    }

    void exec(const char* name, const char* tail) {
        size_t n = 0;
        for (; name[n]; ++n) cpu.wr8(work, uint16_t(kName + n), uint8_t(name[n]));
        cpu.wr8(work, uint16_t(kName + n), 0);
        size_t t = 0;
        for (; tail[t]; ++t) cpu.wr8(work, uint16_t(kTail + 1 + t), uint8_t(tail[t]));
        cpu.wr8(work, kTail, uint8_t(t));
        cpu.wr8(work, uint16_t(kTail + 1 + t), 0x0D);
        // Our own environment, the tail, FCBs left to DOS to parse.
        cpu.wr16(work, kParams, 0);
        cpu.wr32(work, kParams + 2, FarPtr(work, kTail).dword());
        cpu.wr32(work, kParams + 6, 0xFFFFFFFF);
        cpu.wr32(work, kParams + 10, 0xFFFFFFFF);
        Regs r;
        r.ax = 0x4B00;
        r.ds = work;
        r.dx = kName;
        r.es = work;
        r.bx = kParams;
        dos(r);
        if (r.cf()) {
            err("x", r, false);
            return;
        }
        Regs s;
        s.ah = 0x4D;
        dos(s);
        hex("x", s.ax);
    }

    void showPsp() {
        uint16_t env = cpu.rd16(psp, 0x2C);
        write("[env:");
        uint16_t at = 0;
        char buf[256];
        while (cpu.rd8(env, at)) {
            size_t n = 0;
            while (uint8_t c = cpu.rd8(env, at)) {
                if (n < sizeof buf) buf[n++] = char(c);
                ++at;
            }
            ++at;
            if (n < sizeof buf) buf[n++] = '|';
            write(buf, n);
        }
        ++at;
        write("]");
        hex("count:", cpu.rd16(env, at));
        at = uint16_t(at + 2);
        size_t n = 0;
        while (uint8_t c = cpu.rd8(env, at++)) buf[n++] = char(c);
        write("[path:");
        write(buf, n);
        uint8_t len = cpu.rd8(psp, 0x80);
        write("][tail:");
        n = 0;
        for (uint8_t i = 0; i < len; ++i) buf[n++] = char(cpu.rd8(psp, uint16_t(0x81 + i)));
        write(buf, n);
        write("][cr:");
        write(cpu.rd8(psp, uint16_t(0x81 + len)) == 0x0D ? "yes" : "no");
        for (uint16_t f : {uint16_t(0x5C), uint16_t(0x6C)}) {
            write("][fcb:");
            n = 0;
            buf[n++] = char('0' + cpu.rd8(psp, f));
            for (uint16_t i = 1; i < 12; ++i) buf[n++] = char(cpu.rd8(psp, uint16_t(f + i)));
            write(buf, n);
        }
        write("]");
        Regs r;
        r.ah = 0x2F;
        dos(r);
        hex("dta:", uint16_t(r.es == psp ? r.bx : 0xFFFF));
        hex("int20:", cpu.rd16(psp, 0));
        hex("jft:", cpu.rd16(psp, 0x32));
        hex("jftoff:", cpu.rd16(psp, 0x34));
        hex("jftseg:", uint16_t(cpu.rd16(psp, 0x36) == psp ? 1 : 0));
        hex("parentIsPsp:", uint16_t(cpu.rd16(cpu.rd16(psp, 0x16), 0) == 0x20CD ? 1 : 0));
    }

    void dateChecks() {
        Regs r;
        r.ah = 0x2B;
        r.cx = 1979;
        r.dh = 12;
        r.dl = 31;
        dos(r);
        hex("d1979:", r.al);
        r.ah = 0x2B;
        r.cx = 2100;
        r.dh = 1;
        r.dl = 1;
        dos(r);
        hex("d2100:", r.al);
        r.ah = 0x2B;
        r.cx = 1999;
        r.dh = 2;
        r.dl = 29;
        dos(r);
        hex("d0229:", r.al);
        r.ah = 0x2B;
        r.cx = 2024;
        r.dh = 2;
        r.dl = 29;
        dos(r);
        hex("dset:", r.al);
        r.ah = 0x2A;
        dos(r);
        hex("y", r.cx);
        hex("md", r.dx);
        hex("wd", r.al);  // 2024-02-29 was a Thursday
        r.ah = 0x2D;
        r.ch = 13;
        r.cl = 45;
        r.dh = 30;
        r.dl = 0;
        dos(r);
        hex("tset:", r.al);
        r.ah = 0x2C;
        dos(r);
        hex("hm", r.cx);
        hex("s", r.dh);
        r.ah = 0x2D;
        r.ch = 24;
        dos(r);
        hex("t24:", r.al);
    }

    uint8_t run() {
        Regs r;
        r.ah = 0x62;
        dos(r);
        psp = r.bx;
        work = uint16_t(psp + 0x10);
        entrySize = pspSize();
        // The tail, as words.
        char tail[128];
        uint8_t len = cpu.rd8(psp, 0x80);
        for (uint8_t i = 0; i < len; ++i) tail[i] = char(cpu.rd8(psp, uint16_t(0x81 + i)));
        tail[len] = 0;
        char* words[64];
        int count = 0;
        for (char* p = tail; *p && count < 64;) {
            while (*p == ' ') *p++ = 0;
            if (!*p) break;
            words[count++] = p;
            while (*p && *p != ' ') ++p;
        }
        for (int i = 0; i < count; ++i) {
            char* w = words[i];
            char* arg = (w[0] && w[1] == ':') ? w + 2 : w + 1;
            switch (w[0]) {
            case 'o': {
                size_t n = 0;
                while (arg[n]) ++n;
                write(arg, n, outHandle);
                break;
            }
            case 'H': outHandle = parseDec(arg); break;
            case 'r': {
                Regs s;
                s.ah = 0x3F;
                s.bx = 0;
                s.cx = parseDec(arg);
                s.ds = work;
                s.dx = kName;
                dos(s);
                if (s.cf()) {
                    err("r", s, false);
                    break;
                }
                char buf[130];
                uint16_t n = s.ax < 128 ? s.ax : 128;
                cpu.readBlock(FarPtr(work, kName), buf + 2, n);
                buf[0] = '[';
                buf[1] = 'r';
                buf[n + 2] = ']';
                write(buf, n + 3u);
                break;
            }
            case 'L': {
                cpu.wr8(work, kName, uint8_t(parseDec(arg)));
                Regs s;
                s.ah = 0x0A;
                s.ds = work;
                s.dx = kName;
                dos(s);
                char buf[260];
                uint8_t n = cpu.rd8(work, kName + 1);
                buf[0] = '[';
                buf[1] = 'L';
                cpu.readBlock(FarPtr(work, kName + 2), buf + 2, n + 1u);
                buf[n + 3] = ']';
                write(buf, n + 4u);
                break;
            }
            case '1': {
                Regs s;
                s.ah = 0x01;
                dos(s);
                hex("1:", s.al);
                break;
            }
            case 'c': {
                size_t n = 0;
                for (; arg[n]; ++n) cpu.wr8(work, uint16_t(kName + n), uint8_t(arg[n]));
                cpu.wr8(work, uint16_t(kName + n), 0);
                Regs s;
                s.ah = 0x3C;
                s.cx = 0;
                s.ds = work;
                s.dx = kName;
                dos(s);
                if (s.cf()) err("c", s, false);
                else hex("c", s.ax);
                break;
            }
            case 'C': {
                Regs s;
                s.ah = 0x3E;
                s.bx = parseDec(arg);
                dos(s);
                if (s.cf()) err("C", s, false);
                break;
            }
            case '$': {
                size_t n = 0;
                for (; arg[n]; ++n) cpu.wr8(work, uint16_t(kOut + n), uint8_t(arg[n]));
                cpu.wr8(work, uint16_t(kOut + n), '$');
                Regs s;
                s.ah = 0x09;
                s.ds = work;
                s.dx = kOut;
                dos(s);
                break;
            }
            case 'e': exitCode = uint8_t(parseDec(arg)); break;
            case 'q': {
                Regs s;
                s.ah = 0x4C;
                s.al = uint8_t(parseDec(arg));
                dos(s);
                write("[q returned]");
                break;
            }
            case 'x': {
                // x NAME WORDS... /  (nested x ... / pairs belong to the child)
                if (i + 1 >= count) break;
                const char* name = words[++i];
                char childTail[128];
                size_t n = 0;
                int depth = 0;
                for (++i; i < count; ++i) {
                    if (words[i][0] == '/' && !words[i][1] && depth-- == 0) break;
                    if (words[i][0] == 'x' && !words[i][1]) ++depth;
                    childTail[n++] = ' ';
                    for (const char* c = words[i]; *c && n < 126; ++c) childTail[n++] = *c;
                }
                childTail[n] = 0;
                exec(name, childTail);
                break;
            }
            case 's': resize(uint16_t(0x10 + (4096 + 2048) / 16), "s"); break;
            case 'g': resize(entrySize, "g"); break;
            case 'S': resize(parseHex(arg), "S"); break;
            case 'm': {
                Regs s;
                s.ah = 0x48;
                s.bx = 0xFFFF;
                dos(s);
                hex("m", s.bx);
                break;
            }
            case 'b':
                hex("b", pspSize());
                hex("top", uint16_t(cpu.rd16(psp, 2) - psp));
                break;
            case 'a': {
                Regs s;
                s.ah = 0x48;
                s.bx = parseHex(arg);
                dos(s);
                if (s.cf()) {
                    err("a", s, true);
                } else {
                    lastBlock = s.ax;
                    hex("a", s.ax);
                }
                break;
            }
            case 'f':
            case 'F': {
                Regs s;
                s.ah = 0x49;
                s.es = w[0] == 'f' ? parseHex(arg) : lastBlock;
                dos(s);
                if (s.cf()) err("F", s, false);
                else write("[F]");
                break;
            }
            case 'u': {
                Regs s;
                s.ax = 0x5803;
                s.bx = parseDec(arg);
                dos(s);
                if (s.cf()) err("u", s, false);
                s.ax = 0x5802;
                dos(s);
                hex("u", s.al);
                break;
            }
            case 't': {
                Regs s;
                s.ax = 0x5801;
                s.bx = parseHex(arg);
                dos(s);
                if (s.cf()) err("t", s, false);
                break;
            }
            case 'E': {
                // Exec with an environment that never ends: 32 KB without a NUL.
                Regs s;
                s.ah = 0x48;
                s.bx = 0x801;
                dos(s);
                if (s.cf()) {
                    err("E", s, true);
                    break;
                }
                cpu.fillBlock(FarPtr(s.ax, 0), 'A', 0x8000);
                cpu.fillBlock(FarPtr(uint16_t(s.ax + 0x800), 0), 0, 16);
                cpu.wr16(work, kParams, s.ax);
                const char* name = "PROBE.EXE";
                for (size_t n = 0; n < 10; ++n) cpu.wr8(work, uint16_t(kName + n), uint8_t(name[n]));
                cpu.wr8(work, kTail, 0);
                cpu.wr8(work, kTail + 1, 0x0D);
                cpu.wr32(work, kParams + 2, FarPtr(work, kTail).dword());
                cpu.wr32(work, kParams + 6, 0);
                cpu.wr32(work, kParams + 10, 0);
                Regs x;
                x.ax = 0x4B00;
                x.ds = work;
                x.dx = kName;
                x.es = work;
                x.bx = kParams;
                dos(x);
                if (x.cf()) err("E", x, false);
                else write("[E ran]");
                break;
            }
            case 'X': {
                // Overwrite the type of the MCB after our block.
                uint16_t next = uint16_t(psp + pspSize());
                cpu.wr8(next, 0, 'Q');
                break;
            }
            case 'p': showPsp(); return exitCode;  // the rest of the tail is data
            case 'n': {
                FarPtr inner = cpu.RegisterCallback(
                    [this](Regs&, std::span<const uint16_t>) {
                        Regs s;
                        s.ax = 0x4C2A;
                        cpu.Int(0x21, s);
                    },
                    "probe inner");
                FarPtr outer = cpu.RegisterCallback(
                    [this](Regs& rr, std::span<const uint16_t>) { cpu.Int(0x61, rr); }, "probe outer");
                SetVector(cpu, 0x60, outer);
                SetVector(cpu, 0x61, inner);
                Regs s;
                cpu.Int(0x60, s);
                write("[not reached]");
                break;
            }
            case 'T': {
                // End from the timer tick's hook (a hardware interrupt) on
                // the third tick, the old hook put back first.
                FarPtr old = GetVector(cpu, 0x1C);
                int ticks = 0;
                FarPtr hook = cpu.RegisterCallback(
                    [this, old, &ticks](Regs&, std::span<const uint16_t>) {
                        if (++ticks < 3) return;
                        SetVector(cpu, 0x1C, old);
                        Regs s;
                        s.ax = 0x4C21;
                        cpu.Int(0x21, s);
                    },
                    "probe tick");
                SetVector(cpu, 0x1C, hook);
                for (;;) cpu.Idle();
            }
            case 'R': {
                // Stay resident with a handler on vector 60h and 20h paragraphs.
                Cpu& c = cpu;
                FarPtr h = cpu.RegisterCallback(
                    [&c](Regs&, std::span<const uint16_t>) {
                        Regs s;
                        s.ah = 0x02;
                        s.dl = 'T';
                        c.Int(0x21, s);
                    },
                    "probe resident");
                SetVector(cpu, 0x60, h);
                Regs s;
                s.ax = 0x3105;
                s.dx = 0x20;
                dos(s);
                write("[31h returned]");
                break;
            }
            case 'P': {
                // Count timer ticks in our image through a 1Ch hook that chains on.
                constexpr uint16_t kCount = 0x3F0, kOld = 0x3F4;
                cpu.wr16(work, kCount, 0);
                cpu.wr32(work, kOld, GetVector(cpu, 0x1C).dword());
                uint16_t seg = work;
                Cpu& c = cpu;
                FarPtr hook = cpu.RegisterCallback(
                    [&c, seg](Regs& rr, std::span<const uint16_t>) {
                        c.wr16(seg, kCount, uint16_t(c.rd16(seg, kCount) + 1));
                        c.CallInterrupt(FarPtr::fromDword(c.rd32(seg, kOld)), rr);
                    },
                    "probe tick counter");
                SetVector(cpu, 0x1C, hook);
                break;
            }
            case 'Q':
                hex("Q", cpu.rd16(work, 0x3F0));
                SetVector(cpu, 0x1C, FarPtr::fromDword(cpu.rd32(work, 0x3F4)));
                break;
            case 'I': {
                uint32_t start = cpu.rd32(0x40, 0x6C);
                while (cpu.rd32(0x40, 0x6C) - start < 2) cpu.Idle();
                write("[ticked]");
                break;
            }
            case 'v': {
                FarPtr cb = cpu.RegisterCallback([](Regs&, std::span<const uint16_t>) {}, "probe leftover");
                Regs s;
                s.ax = 0x2560;
                s.ds = cb.seg;
                s.dx = cb.off;
                dos(s);
                break;
            }
            case 'i': {
                Regs s;
                cpu.Int(uint8_t(parseHex(arg)), s);
                write("[i]");
                break;
            }
            case 'w': throw std::runtime_error("probe threw on purpose");
            case 'W': cpu.ReleaseCallback(FarPtr(0x1234, 0x0010)); break;
            case 'k':
            case 'K': {
                if (w[0] == 'K') {
                    FarPtr h = cpu.RegisterCallback(
                        [this](Regs& rr, std::span<const uint16_t>) {
                            write("[23]");
                            rr.setCf(false);
                        },
                        "probe break");
                    SetVector(cpu, 0x23, h);
                }
                cpu.wr8(0x40, 0x71, uint8_t(cpu.rd8(0x40, 0x71) | 0x80));
                write("after");
                break;
            }
            case 'd': dateChecks(); break;
            case 'M': {
                // One second before midnight, then wait 20 ticks.
                Regs s;
                s.ah = 0x2D;
                s.cx = 0x173B;
                s.dx = 0x3B00;
                dos(s);
                uint32_t start = cpu.rd32(0x40, 0x6C);
                while (uint32_t(cpu.rd32(0x40, 0x6C) + 0x1800B0 - start) % 0x1800B0 < 20) cpu.Idle();
                [[fallthrough]];
            }
            case 'D': {
                Regs s;
                s.ah = 0x2A;
                dos(s);
                hex("Dy", s.cx);
                hex("Dmd", s.dx);
                s.ah = 0x2C;
                dos(s);
                hex("Dhm", s.cx);
                break;
            }
            case 'z': {
                Regs s;
                s.ah = 0x4D;
                dos(s);
                hex("z", s.ax);
                break;
            }
            default: write("[?]"); break;
            }
        }
        return exitCode;
    }
};

uint8_t ProbeMain(Cpu& cpu) {
    Probe probe{cpu};
    return probe.run();
}

}  // namespace

#ifndef PROBE_MIN_EXTRA
#define PROBE_MIN_EXTRA 0
#endif
#ifndef PROBE_MAX_EXTRA
#define PROBE_MAX_EXTRA 0xFFFF
#endif
PELUMBRIA_PROGRAM(ProbeMain, 4096, 2048, PROBE_MIN_EXTRA, PROBE_MAX_EXTRA);
