#include "bios.hpp"

#include <algorithm>

#include "../host/pc.hpp"
#include "cmos.hpp"
#include "keyboard.hpp"
#include "pic.hpp"
#include "pit.hpp"

namespace pel {

namespace {
constexpr uint8_t kEoi = 0x20;
}

Bios::Bios(Machine& m, Pic& pic, Pit& pit, Cmos& cmos, Keyboard& kb, const PcConfig& cfg)
    : m_(m), mem_(m), pic_(pic), pit_(pit), cmos_(cmos), kb_(kb), cfg_(cfg) {
    // System board wiring: port 61h reaches timer channel 2's gate and output.
    kb_.connectTimer(pit_);
    cmos_.connectPic(pic_);  // the clock's interrupt is IRQ 8
}

Bios::~Bios() = default;

FarPtr Bios::handler(void (Bios::*fn)(Regs&), const char* name, bool throughCpu) {
    return m_.registerMachineCallback([this, fn](Regs& r, std::span<const uint16_t>) { (this->*fn)(r); }, name,
                                      throughCpu);
}

void Bios::install() {
    using namespace bda;
    // ---- data area ----
    m_.fillBlock(FarPtr(kSeg, 0), 0, 0x100);
    mem_.wr16(kSeg, kCom1, 0x03F8);
    mem_.wr16(kSeg, kLpt1, 0x0378);
    // Equipment: one printer, one serial port, 80x25 colour display, no floppy.
    mem_.wr16(kSeg, kEquipment, 0x4220);
    mem_.wr16(kSeg, kMemoryKB, uint16_t(cfg_.convKB));
    mem_.wr16(kSeg, kKbHead, kKbBuffer);
    mem_.wr16(kSeg, kKbTail, kKbBuffer);
    mem_.wr16(kSeg, kKbStart, kKbBuffer);
    mem_.wr16(kSeg, kKbEnd, kKbBuffer + 32);
    mem_.wr8(kSeg, kKbStatus, 0x10);  // 101/102-key keyboard
    cmos_.setBaseMemory(cfg_.convKB);
    // The tick count starts from the real-time clock, as the power-on self test sets it.
    uint64_t sinceMidnight = uint64_t(cmos_.secondsSinceMidnight()) * kPicosPerSecond + cmos_.fractionOfSecond();
    uint32_t ticks = uint32_t((unsigned __int128)sinceMidnight * kTicksPerDay / (86400 * kPicosPerSecond));
    mem_.wr32(kSeg, kTicks, ticks % kTicksPerDay);
    // ROM: the AT model byte.
    m_.poke8(0xFFFFE, 0xFC);

    // ---- vectors ----
    FarPtr iret = m_.registerMachineCallback([](Regs&, std::span<const uint16_t>) {}, "BIOS default (IRET)");
    FarPtr irqMaster = m_.registerMachineCallback(
        [this](Regs&, std::span<const uint16_t>) { m_.out8(0x20, kEoi); }, "BIOS IRQ default (EOI)");
    FarPtr irqSlave = m_.registerMachineCallback(
        [this](Regs&, std::span<const uint16_t>) {
            m_.out8(0xA0, kEoi);
            m_.out8(0x20, kEoi);
        },
        "BIOS slave IRQ default (EOI)");
    defaults_.fill(iret);
    for (int v = 0x0A; v <= 0x0F; ++v) defaults_[size_t(v)] = irqMaster;
    for (int v = 0x72; v <= 0x77; ++v) defaults_[size_t(v)] = irqSlave;
    defaults_[0x08] = handler(&Bios::int08, "BIOS int 08h (timer tick)");
    defaults_[0x09] = handler(&Bios::int09, "BIOS int 09h (keyboard)");
    defaults_[0x11] = m_.registerMachineCallback(
        [this](Regs& r, std::span<const uint16_t>) { r.ax = mem_.rd16(kSeg, kEquipment); }, "BIOS int 11h (equipment)");
    defaults_[0x12] = m_.registerMachineCallback(
        [this](Regs& r, std::span<const uint16_t>) { r.ax = mem_.rd16(kSeg, kMemoryKB); }, "BIOS int 12h (memory size)");
    defaults_[0x15] = handler(&Bios::int15, "BIOS int 15h (system services)");
    // The keyboard service keeps its buffer through the Cpu accessors.
    defaults_[0x16] = handler(&Bios::int16, "BIOS int 16h (keyboard)", true);
    defaults_[0x1A] = handler(&Bios::int1A, "BIOS int 1Ah (time of day)");
    defaults_[0x70] = handler(&Bios::int70, "BIOS int 70h (real-time clock)");
    defaults_[0x71] = handler(&Bios::int71, "BIOS int 71h (IRQ 9 to IRQ 2)");
    // Int 10h stays a plain IRET until the video BIOS installs itself; 1Bh,
    // 1Ch and 2Fh are IRETs by design (2Fh returns every register unchanged).
    defaults_[0x33] = cfg_.mouse ? handler(&Bios::int33, "mouse driver int 33h") : FarPtr(0, 0);
    for (int v = 0; v < 256; ++v) SetVector(m_, uint8_t(v), defaults_[size_t(v)]);
}

// ---------------------------------------------------------------- timer

void Bios::int08(Regs& r) {
    using namespace bda;
    uint32_t t = mem_.rd32(kSeg, kTicks) + 1;
    if (t >= kTicksPerDay) {
        t = 0;
        mem_.wr8(kSeg, kMidnight, 1);
    }
    mem_.wr32(kSeg, kTicks, t);
    // The end of interrupt goes out before the user hook: a program's int 1Ch
    // handler may enable interrupts and wait for other devices (a module
    // player's poller expects its sound card's IRQ 5 or 7 to get through),
    // which an IRQ0 still in service would hold back.
    m_.out8(0x20, 0x20);
    Regs hook = r;
    m_.Int(0x1C, hook);
}

// ---------------------------------------------------------------- hardware IRQ defaults

void Bios::int70(Regs&) {
    // Reading status C clears the clock's interrupt flags.
    m_.out8(0x70, 0x0C);
    m_.in8(0x71);
    m_.out8(0xA0, kEoi);
    m_.out8(0x20, kEoi);
}

void Bios::int71(Regs& r) {
    // The AT routes the bus's IRQ 2 pin to IRQ 9: acknowledge the slave and
    // hand over to the IRQ 2 vector, whose handler acknowledges the master.
    m_.out8(0xA0, kEoi);
    Regs redirect = r;
    m_.Int(0x0A, redirect);
}

// ---------------------------------------------------------------- system services

void Bios::int15(Regs& r) {
    switch (r.ah) {
    case 0x4F: r.setCf(true); break;               // keyboard intercept: process the code
    case 0x85: r.setCf(false); break;              // SysReq
    case 0x88: r.ax = 0; r.setCf(false); break;    // no extended memory
    case 0x90:
    case 0x91: r.ah = 0; r.setCf(false); break;    // device busy / post
    default: r.ah = 0x86; r.setCf(true); break;    // not supported
    }
}

void Bios::int1A(Regs& r) {
    using namespace bda;
    switch (r.ah) {
    case 0x00: {
        uint32_t t = mem_.rd32(kSeg, kTicks);
        r.cx = uint16_t(t >> 16);
        r.dx = uint16_t(t);
        r.al = mem_.rd8(kSeg, kMidnight);
        mem_.wr8(kSeg, kMidnight, 0);
        break;
    }
    case 0x01:
        mem_.wr32(kSeg, kTicks, (uint32_t(r.cx) << 16 | r.dx) % kTicksPerDay);
        mem_.wr8(kSeg, kMidnight, 0);
        break;
    case 0x02:
        r.ch = cmos_.reg(4);
        r.cl = cmos_.reg(2);
        r.dh = cmos_.reg(0);
        r.dl = cmos_.reg(0x0B) & 1;
        r.setCf(false);
        break;
    case 0x03:
        cmos_.setReg(4, r.ch);
        cmos_.setReg(2, r.cl);
        cmos_.setReg(0, r.dh);
        cmos_.setReg(0x0B, uint8_t((cmos_.reg(0x0B) & 0xFE) | (r.dl & 1)));
        r.setCf(false);
        break;
    case 0x04:
        r.ch = cmos_.reg(0x32);
        r.cl = cmos_.reg(9);
        r.dh = cmos_.reg(8);
        r.dl = cmos_.reg(7);
        r.setCf(false);
        break;
    case 0x05:
        cmos_.setReg(0x32, r.ch);
        cmos_.setReg(9, r.cl);
        cmos_.setReg(8, r.dh);
        cmos_.setReg(7, r.dl);
        r.setCf(false);
        break;
    default: r.setCf(true); break;
    }
}

// ---------------------------------------------------------------- mouse

void Bios::int33(Regs& r) {
    Mouse& ms = mouse_;
    auto clampPos = [&] {
        ms.x = std::max(ms.minX, std::min(ms.maxX, ms.x));
        ms.y = std::max(ms.minY, std::min(ms.maxY, ms.y));
    };
    switch (r.ax) {
    case 0x0000:
    case 0x0021:
        ms = Mouse{};
        r.ax = 0xFFFF;
        r.bx = 2;
        break;
    case 0x0001: ms.shown = true; break;
    case 0x0002: ms.shown = false; break;
    case 0x0003:
        r.bx = 0;
        r.cx = uint16_t(ms.x);
        r.dx = uint16_t(ms.y);
        break;
    case 0x0004:
        ms.x = int16_t(r.cx);
        ms.y = int16_t(r.dx);
        clampPos();
        break;
    case 0x0005:
    case 0x0006:
        r.ax = 0;
        r.bx = 0;
        r.cx = uint16_t(ms.x);
        r.dx = uint16_t(ms.y);
        break;
    case 0x0007:
        ms.minX = std::min(int16_t(r.cx), int16_t(r.dx));
        ms.maxX = std::max(int16_t(r.cx), int16_t(r.dx));
        clampPos();
        break;
    case 0x0008:
        ms.minY = std::min(int16_t(r.cx), int16_t(r.dx));
        ms.maxY = std::max(int16_t(r.cx), int16_t(r.dx));
        clampPos();
        break;
    case 0x000B: r.cx = 0; r.dx = 0; break;  // no motion
    default: break;                          // accepted, nothing to do without a pointing device
    }
}

}  // namespace pel
