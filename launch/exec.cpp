#include "exec.hpp"

#include <cstring>

namespace pel::launch {

namespace {

// Offsets of the exec work area within the segment right after the PSP.
constexpr uint16_t kName = 0x000;    // ASCIIZ program or file name, up to 64
constexpr uint16_t kTail = 0x040;    // length byte, text, CR
constexpr uint16_t kFcb1 = 0x0C4;    // 37-byte FCBs
constexpr uint16_t kFcb2 = 0x0EC;
constexpr uint16_t kParams = 0x114;  // 14-byte exec parameter block

uint16_t OwnPsp(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;
    cpu.Int(0x21, r);
    return r.bx;
}

uint16_t WorkSegment(Cpu& cpu) { return uint16_t(OwnPsp(cpu) + 0x10); }

void PutString(Cpu& cpu, uint16_t seg, uint16_t off, const char* s) {
    size_t n = std::strlen(s);
    cpu.writeBlock(FarPtr(seg, off), s, n);
    cpu.wr8(seg, uint16_t(off + n), 0);
}

// Int 21h AH=29h: parse a file name at DS:SI into the FCB at ES:DI, skipping
// leading separators; returns the offset after the parsed name.
uint16_t ParseFcb(Cpu& cpu, uint16_t seg, uint16_t src, uint16_t fcb) {
    Regs r;
    r.ax = 0x2901;
    r.ds = seg;
    r.si = src;
    r.es = seg;
    r.di = fcb;
    cpu.Int(0x21, r);
    return r.si;
}

}  // namespace

void ShrinkToFootprint(Cpu& cpu) {
    Regs r;
    r.ah = 0x4A;
    r.es = OwnPsp(cpu);
    r.bx = uint16_t(0x10 + (kImageSize + kStackSize + 15) / 16);
    cpu.Int(0x21, r);
}

ChildResult RunChild(Cpu& cpu, const char* name, const char* tail) {
    const uint16_t seg = WorkSegment(cpu);
    const uint16_t psp = OwnPsp(cpu);
    PutString(cpu, seg, kName, name);

    size_t len = std::strlen(tail);
    if (len > 126) len = 126;
    cpu.wr8(seg, kTail, uint8_t(len));
    cpu.writeBlock(FarPtr(seg, uint16_t(kTail + 1)), tail, len);
    cpu.wr8(seg, uint16_t(kTail + 1 + len), 0x0D);

    cpu.fillBlock(FarPtr(seg, kFcb1), 0, 2 * 40);
    uint16_t next = ParseFcb(cpu, seg, uint16_t(kTail + 1), kFcb1);
    ParseFcb(cpu, seg, next, kFcb2);

    // Parameter block: our own environment, the tail, the two FCBs.
    cpu.wr16(seg, kParams + 0, cpu.rd16(psp, 0x2C));
    cpu.wr32(seg, kParams + 2, FarPtr(seg, kTail).dword());
    cpu.wr32(seg, kParams + 6, FarPtr(seg, kFcb1).dword());
    cpu.wr32(seg, kParams + 10, FarPtr(seg, kFcb2).dword());

    Regs r;
    r.ax = 0x4B00;
    r.ds = seg;
    r.dx = kName;
    r.es = seg;
    r.bx = kParams;
    cpu.Int(0x21, r);
    ChildResult res;
    if (r.cf()) return res;
    res.started = true;
    Regs s;
    s.ah = 0x4D;
    cpu.Int(0x21, s);
    res.status = s.ax;
    return res;
}

void EraseFile(Cpu& cpu, const char* name) {
    const uint16_t seg = WorkSegment(cpu);
    PutString(cpu, seg, kName, name);
    Regs r;
    r.ah = 0x41;
    r.ds = seg;
    r.dx = kName;
    cpu.Int(0x21, r);
}

}  // namespace pel::launch
