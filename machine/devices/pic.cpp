#include "pic.hpp"

namespace pel {

namespace {
constexpr int kCascadeLine = 2;
}

Pic::Pic(Machine& m) : m_(m) {
    // The state the BIOS leaves: vectors 08h-0Fh and 70h-77h, edge-triggered,
    // cascade on line 2, 8086 mode.  Open lines: the timer, the keyboard, the
    // cascade, and on the slave IRQ 9, where the AT bus routes its IRQ 2 pin.
    master_.base = 0x08;
    master_.icw3 = 1 << kCascadeLine;
    master_.imr = 0xF8;
    slave_.base = 0x70;
    slave_.icw3 = kCascadeLine;
    slave_.imr = 0xFD;
}

// ---------------------------------------------------------------- one chip

int Pic::Chip::best(uint8_t requests) const {
    uint8_t open = requests & uint8_t(~imr);
    if (!open) return -1;
    for (int rank = 0; rank < 8; ++rank) {
        int lvl = level(rank);
        uint8_t bit = uint8_t(1 << lvl);
        if (isr & bit) {
            // Fully nested: a level in service blocks itself and everything
            // below it.  Special mask mode blocks only the level itself.
            if (!specialMask) return -1;
            continue;
        }
        if (open & bit) return lvl;
    }
    return -1;
}

int Pic::Chip::highestInService() const {
    for (int rank = 0; rank < 8; ++rank)
        if (isr & (1 << level(rank))) return level(rank);
    return -1;
}

void Pic::Chip::eoi(int lvl, bool rotate) {
    if (lvl < 0) return;
    isr &= uint8_t(~(1 << lvl));
    if (rotate) lowest = uint8_t(lvl);
}

void Pic::Chip::writeCommand(uint8_t v) {
    if (v & 0x10) {  // ICW1
        needIcw4 = v & 0x01;
        needIcw3 = !(v & 0x02);
        initStep = 2;
        imr = 0;
        isr = 0;
        irr = 0;
        lowest = 7;
        autoEoi = false;
        rotateOnAutoEoi = false;
        readIsr = false;
        specialMask = false;
        pollNext = false;
        return;
    }
    if (v & 0x08) {  // OCW3
        if (v & 0x04) pollNext = true;
        if ((v & 0x03) == 0x02) readIsr = false;
        if ((v & 0x03) == 0x03) readIsr = true;
        if ((v & 0x60) == 0x40) specialMask = false;
        if ((v & 0x60) == 0x60) specialMask = true;
        return;
    }
    // OCW2
    int lvl = v & 7;
    switch (v >> 5) {
    case 1: eoi(highestInService(), false); break;         // non-specific EOI
    case 3: eoi(lvl, false); break;                        // specific EOI
    case 5: eoi(highestInService(), true); break;          // rotate on non-specific EOI
    case 7: eoi(lvl, true); break;                         // rotate on specific EOI
    case 4: rotateOnAutoEoi = true; break;
    case 0: rotateOnAutoEoi = false; break;
    case 6: lowest = uint8_t(lvl); break;                  // set priority
    default: break;                                        // no operation
    }
}

void Pic::Chip::writeData(uint8_t v) {
    switch (initStep) {
    case 2:
        base = v & 0xF8;
        initStep = needIcw3 ? 3 : needIcw4 ? 4 : 0;
        break;
    case 3:
        icw3 = v;
        initStep = needIcw4 ? 4 : 0;
        break;
    case 4:
        autoEoi = v & 0x02;
        initStep = 0;
        break;
    default:
        imr = v;  // OCW1
        break;
    }
}

// ---------------------------------------------------------------- the pair

void Pic::raise(int irq) {
    if (irq == kCascadeLine) irq = 9;  // the bus's IRQ 2 pin is the slave's line 1
    if (irq < 0 || irq > 15) return;
    Chip& c = irq < 8 ? master_ : slave_;
    uint8_t bit = uint8_t(1 << (irq & 7));
    if (!(c.lines & bit)) {
        c.lines |= bit;
        c.irr |= bit;
        maybePending = true;
    }
}

void Pic::lower(int irq) {
    if (irq == kCascadeLine) irq = 9;
    if (irq < 0 || irq > 15) return;
    Chip& c = irq < 8 ? master_ : slave_;
    c.lines &= uint8_t(~(1 << (irq & 7)));
}

uint8_t Pic::masterRequests() const {
    uint8_t r = master_.irr & uint8_t(~(1 << kCascadeLine));
    if ((master_.icw3 & (1 << kCascadeLine)) && slaveInt()) r |= 1 << kCascadeLine;
    return r;
}

bool Pic::pending() {
    if (!(master_.irr | slave_.irr)) return false;  // the usual case, asked at every bus cycle
    return master_.initStep == 0 && master_.best(masterRequests()) >= 0;
}

uint8_t Pic::acknowledge() {
    maybePending = true;  // a rotation may let another request through
    int lvl = master_.best(masterRequests());
    if (lvl < 0) return uint8_t(master_.base + 7);  // spurious: no ISR bit is set
    uint8_t bit = uint8_t(1 << lvl);
    master_.irr &= uint8_t(~bit);
    if (master_.autoEoi) {
        if (master_.rotateOnAutoEoi) master_.lowest = uint8_t(lvl);
    } else {
        master_.isr |= bit;
    }
    if (lvl != kCascadeLine || !(master_.icw3 & bit)) return uint8_t(master_.base + lvl);
    int s = slave_.best(slave_.irr);
    if (s < 0) return uint8_t(slave_.base + 7);
    uint8_t sbit = uint8_t(1 << s);
    slave_.irr &= uint8_t(~sbit);
    if (slave_.autoEoi) {
        if (slave_.rotateOnAutoEoi) slave_.lowest = uint8_t(s);
    } else {
        slave_.isr |= sbit;
    }
    return uint8_t(slave_.base + s);
}

uint8_t Pic::portIn(uint16_t port) {
    bool slave = port >= 0xA0;
    Chip& c = slave ? slave_ : master_;
    if (port & 1) return c.imr;
    if (c.pollNext) {
        // Poll command: the read acts as the acknowledge of that chip alone.
        c.pollNext = false;
        maybePending = true;
        uint8_t req = slave ? c.irr : masterRequests();
        int lvl = c.best(req);
        if (lvl < 0) return 0;
        c.irr &= uint8_t(~(1 << lvl));
        if (!c.autoEoi) c.isr |= uint8_t(1 << lvl);
        return uint8_t(0x80 | lvl);
    }
    if (c.readIsr) return c.isr;
    return slave ? c.irr : masterRequests();
}

void Pic::portOut(uint16_t port, uint8_t v) {
    Chip& c = port >= 0xA0 ? slave_ : master_;
    if (port & 1) c.writeData(v);
    else c.writeCommand(v);
    maybePending = true;
    deliverSoon();
}

// A new mask or an end of interrupt may let a held request through at once,
// as it would at the next instruction boundary on the real machine.
void Pic::deliverSoon() {
    if (m_.interruptFlag()) m_.deliverInterrupts();
}

}  // namespace pel
