#include "uart/uart.hpp"

#include "pic.hpp"

namespace pel {

namespace {
constexpr uint8_t kIerReceive = 0x01, kIerTransmit = 0x02, kIerLine = 0x04, kIerModem = 0x08;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrOut2 = 0x08, kMcrLoop = 0x10;
}  // namespace

Uart::Uart(Machine& m, Pic& pic, uint16_t base, int irq)
    : m_(m), pic_(pic), base_(base), irq_(irq), txTimer_([this] { transmitDone(); }) {
    m_.addTimer(&txTimer_);
}

Uart::~Uart() { m_.removeTimer(&txTimer_); }

Time Uart::characterTime() const {
    const int data = 5 + (lcr_ & 3);
    const int parity = (lcr_ & 0x08) ? 1 : 0;
    // Stop bits in halves: one, or with bit 2 set two (one and a half with 5 data bits).
    const int stopHalves = (lcr_ & 0x04) ? (data == 5 ? 3 : 4) : 2;
    const uint64_t halves = uint64_t(2 * (1 + data + parity) + stopHalves);
    const uint64_t div = divisor() ? divisor() : 0x10000;
    return MulDiv(halves * 8 * div, kPicosPerSecond, kClockHz);
}

void Uart::transmitDone() {
    thrEmpty_ = true;
    if (mcr_ & kMcrLoop) {  // the character comes back on the receiver
        if (dataReady_) overrun_ = true;
        rbr_ = thr_;
        dataReady_ = true;
    }
    if (ier_ & kIerTransmit) threPending_ = true;
    updateLine();
}

bool Uart::interruptOut() const {
    return ((ier_ & kIerReceive) && dataReady_) || ((ier_ & kIerLine) && overrun_) ||
           ((ier_ & kIerTransmit) && threPending_) || ((ier_ & kIerModem) && msrDelta_);
}

void Uart::updateLine() {
    // OUT2 drives the bus driver of the interrupt line; loopback holds the pin inactive.
    bool on = interruptOut() && (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop);
    if (on == line_) return;
    line_ = on;
    if (on) pic_.raise(irq_);
    else pic_.lower(irq_);
}

void Uart::updateModemInputs() {
    uint8_t lines = 0;
    if (mcr_ & kMcrLoop) {
        // DTR -> DSR, RTS -> CTS, OUT1 -> RI, OUT2 -> DCD.
        if (mcr_ & 0x02) lines |= 0x10;
        if (mcr_ & 0x01) lines |= 0x20;
        if (mcr_ & 0x04) lines |= 0x40;
        if (mcr_ & 0x08) lines |= 0x80;
    }
    uint8_t changed = lines ^ msrLines_;
    if (changed & 0x10) msrDelta_ |= 0x01;
    if (changed & 0x20) msrDelta_ |= 0x02;
    if ((msrLines_ & 0x40) && !(lines & 0x40)) msrDelta_ |= 0x04;  // trailing edge of RI
    if (changed & 0x80) msrDelta_ |= 0x08;
    msrLines_ = lines;
}

uint8_t Uart::identify() const {
    if ((ier_ & kIerLine) && overrun_) return 0x06;
    if ((ier_ & kIerReceive) && dataReady_) return 0x04;
    if ((ier_ & kIerTransmit) && threPending_) return 0x02;
    if ((ier_ & kIerModem) && msrDelta_) return 0x00;
    return 0x01;
}

uint8_t Uart::portIn(uint16_t port) {
    uint8_t v = 0xFF;
    switch (port - base_) {
    case 0:
        if (lcr_ & kLcrDlab) return dll_;
        v = rbr_;
        dataReady_ = false;
        break;
    case 1: return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case 2:
        v = identify();
        if (v == 0x02) threPending_ = false;  // reading the reason clears a transmitter interrupt
        break;
    case 3: return lcr_;
    case 4: return mcr_;
    case 5:
        v = uint8_t((dataReady_ ? 0x01 : 0) | (overrun_ ? 0x02 : 0) | (thrEmpty_ ? 0x60 : 0));
        overrun_ = false;
        break;
    case 6:
        v = uint8_t(msrLines_ | msrDelta_);
        msrDelta_ = 0;
        break;
    case 7: return scr_;
    default: return 0xFF;
    }
    updateLine();
    return v;
}

void Uart::portOut(uint16_t port, uint8_t v) {
    switch (port - base_) {
    case 0:
        if (lcr_ & kLcrDlab) {
            dll_ = v;
            return;
        }
        thr_ = v;
        threPending_ = false;
        if (thrEmpty_) {
            thrEmpty_ = false;
            m_.arm(txTimer_, m_.now() + characterTime());
        }
        // A write while the character is still going replaces it.
        break;
    case 1:
        if (lcr_ & kLcrDlab) {
            dlm_ = v;
            return;
        }
        ier_ = v & 0x0F;
        // Enabling the transmitter interrupt with the holding register empty raises it at once.
        threPending_ = (ier_ & kIerTransmit) && thrEmpty_;
        break;
    case 3: lcr_ = v; return;
    case 4:
        mcr_ = v & 0x1F;
        updateModemInputs();
        break;
    case 7: scr_ = v; return;
    default: return;  // 2: no FIFO on the 8250; 5, 6: read only
    }
    updateLine();
}

}  // namespace pel
