// The program-facing view of the virtual PC.  A program (guest) sees only this
// interface: real-mode memory, I/O ports, interrupts, far calls and callbacks,
// and the interrupt flag.  It never touches the host directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pel {

// A real-mode segment:offset address.
struct FarPtr {
    uint16_t off = 0;
    uint16_t seg = 0;

    constexpr FarPtr() = default;
    constexpr FarPtr(uint16_t s, uint16_t o) : off(o), seg(s) {}

    // Physical address as the 8086 forms it (may exceed 1 MB; memory wraps it).
    constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
    // The same address with the smallest offset (0-15).
    constexpr FarPtr normalized() const {
        return FarPtr(uint16_t(seg + (off >> 4)), uint16_t(off & 15));
    }
    // The dword a vector table entry or far pointer variable holds.
    constexpr uint32_t dword() const { return (uint32_t(seg) << 16) | off; }
    static constexpr FarPtr fromDword(uint32_t d) { return FarPtr(uint16_t(d >> 16), uint16_t(d)); }
    constexpr FarPtr operator+(int delta) const { return FarPtr(seg, uint16_t(off + delta)); }
    constexpr bool operator==(const FarPtr&) const = default;
    std::string str() const {  // "SSSS:OOOO"
        static const char hex[] = "0123456789ABCDEF";
        std::string s(9, ':');
        for (int i = 0; i < 4; ++i) {
            s[size_t(3 - i)] = hex[(seg >> (4 * i)) & 15];
            s[size_t(8 - i)] = hex[(off >> (4 * i)) & 15];
        }
        return s;
    }
};

// FLAGS bits a program may test or set through Regs::flags.
namespace flag {
constexpr uint16_t CF = 0x0001;
constexpr uint16_t PF = 0x0004;
constexpr uint16_t AF = 0x0010;
constexpr uint16_t ZF = 0x0040;
constexpr uint16_t SF = 0x0080;
constexpr uint16_t TF = 0x0100;
constexpr uint16_t IF = 0x0200;
constexpr uint16_t DF = 0x0400;
constexpr uint16_t OF = 0x0800;
}  // namespace flag

// The register file passed to and returned from interrupts and far calls.
// Little-endian host: the low byte of each general register is its L half.
struct Regs {
    union { uint32_t eax = 0; uint16_t ax; struct { uint8_t al, ah; }; };
    union { uint32_t ebx = 0; uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint32_t ecx = 0; uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint32_t edx = 0; uint16_t dx; struct { uint8_t dl, dh; }; };
    union { uint32_t esi = 0; uint16_t si; };
    union { uint32_t edi = 0; uint16_t di; };
    union { uint32_t ebp = 0; uint16_t bp; };
    uint16_t ds = 0, es = 0, fs = 0, gs = 0, ss = 0, sp = 0;
    uint16_t flags = 0x0002;

    bool cf() const { return flags & flag::CF; }
    bool zf() const { return flags & flag::ZF; }
    void setFlag(uint16_t f, bool on) { flags = on ? uint16_t(flags | f) : uint16_t(flags & ~f); }
    void setCf(bool on) { setFlag(flag::CF, on); }
    void setZf(bool on) { setFlag(flag::ZF, on); }
};

// A host function reached through a far address: in an interrupt vector, a
// service entry, or anywhere a far call may land.  `args` are the stack words
// a far call pushed (callee-pops); interrupt entries get none.
using Callback = std::function<void(Regs& r, std::span<const uint16_t> args)>;

class Cpu {
public:
    virtual ~Cpu() = default;

    // ---- memory (real mode, 1 MB, A20 off; A0000h-BFFFFh reach the VGA) ----
    // Word and dword accesses are byte sequences at ascending offsets; the
    // offset wraps within the segment (offset FFFFh + 1 is offset 0000h).
    virtual uint8_t rd8(FarPtr p) = 0;
    virtual void wr8(FarPtr p, uint8_t v) = 0;
    uint8_t rd8(uint16_t s, uint16_t o) { return rd8(FarPtr(s, o)); }
    void wr8(uint16_t s, uint16_t o, uint8_t v) { wr8(FarPtr(s, o), v); }
    virtual uint16_t rd16(FarPtr p) = 0;
    virtual void wr16(FarPtr p, uint16_t v) = 0;
    uint16_t rd16(uint16_t s, uint16_t o) { return rd16(FarPtr(s, o)); }
    void wr16(uint16_t s, uint16_t o, uint16_t v) { wr16(FarPtr(s, o), v); }
    virtual uint32_t rd32(FarPtr p) = 0;
    virtual void wr32(FarPtr p, uint32_t v) = 0;
    uint32_t rd32(uint16_t s, uint16_t o) { return rd32(FarPtr(s, o)); }
    void wr32(uint16_t s, uint16_t o, uint32_t v) { wr32(FarPtr(s, o), v); }
    // Blocks: byte by byte from p upward, offsets wrapping within the segment.
    virtual void readBlock(FarPtr p, void* dst, size_t n) = 0;
    virtual void writeBlock(FarPtr p, const void* src, size_t n) = 0;
    virtual void fillBlock(FarPtr p, uint8_t v, size_t n) = 0;
    // XCHG at ascending offsets: each byte of memory in turn read and the
    // buffer's byte written in its place; the bytes read are left in the buffer.
    virtual void exchangeBlock(FarPtr p, void* bytes, size_t n) = 0;
    // REP MOVSB: byte i read at src + i, then written at dst + i, one byte
    // after the other, so an overlapping copy reads bytes it wrote.
    virtual void copyBlock(FarPtr dst, FarPtr src, size_t n) = 0;

    // ---- I/O ports ----
    virtual uint8_t in8(uint16_t port) = 0;
    virtual uint16_t in16(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t v) = 0;
    virtual void out16(uint16_t port, uint16_t v) = 0;

    // ---- control transfer ----
    // INT n: the handler is the one the vector table holds now.
    virtual void Int(uint8_t n, Regs& r) = 0;
    // PUSHF + CALL FAR: enter an interrupt handler at a saved address (chaining).
    virtual void CallInterrupt(FarPtr handler, Regs& r) = 0;
    // CALL FAR with `args` pushed (first element pushed first); the callee pops them.
    virtual void FarCall(FarPtr target, Regs& r, std::span<const uint16_t> args = {}) = 0;
    // Put a host function at a far address.  It belongs to the running program
    // and dies when that program ends.
    virtual FarPtr RegisterCallback(Callback fn, const char* name) = 0;
    virtual void ReleaseCallback(FarPtr at) = 0;

    // ---- processor state ----
    virtual void Cli() = 0;
    virtual void Sti() = 0;
    virtual uint16_t Pushf() = 0;           // IF and the model's bits 12-15
    virtual void Popf(uint16_t f) = 0;      // takes IF (and bits 12-14 on a 386)
    virtual bool InterruptsEnabled() = 0;
    virtual uint16_t Smsw() = 0;            // machine status word (PE = bit 0)
    // HLT: wait until something happens (the next device event or interrupt).
    virtual void Idle() = 0;
};

// Helpers for the vector table at 0000:0000.
inline FarPtr GetVector(Cpu& cpu, uint8_t n) { return FarPtr::fromDword(cpu.rd32(0, uint16_t(n * 4))); }
inline void SetVector(Cpu& cpu, uint8_t n, FarPtr p) { cpu.wr32(0, uint16_t(n * 4), p.dword()); }

}  // namespace pel
