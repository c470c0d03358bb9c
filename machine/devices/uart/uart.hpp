// 8250 UART (COM1 at 3F8h, IRQ 4 on the AT): transmit holding and receive
// buffer, interrupt enable and identification, line and modem control with
// the divisor latch, line and modem status, scratch.  Nothing is attached to
// the line: transmitted characters leave at the programmed character time,
// and only the loopback mode of the modem control register receives them.
// OUT2 gates the interrupt output onto the bus, as on the PC's serial card.
#pragma once

#include <cstdint>

#include "machine.hpp"

namespace pel {

class Pic;

class Uart : public PortDevice {
public:
    static constexpr uint64_t kClockHz = 1'843'200;

    Uart(Machine& m, Pic& pic, uint16_t base = 0x3F8, int irq = 4);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // The time one character takes with the current divisor and framing:
    // (start + data + parity + stop bits) x 16 x divisor / 1,843,200 s.
    Time characterTime() const;
    uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
    uint16_t base() const { return base_; }

private:
    void transmitDone();
    bool interruptOut() const;  // the chip's INTR pin
    void updateLine();
    void updateModemInputs();
    uint8_t identify() const;

    Machine& m_;
    Pic& pic_;
    uint16_t base_;
    int irq_;
    Timer txTimer_;

    uint8_t rbr_ = 0, thr_ = 0;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    uint8_t dll_ = 0x0C, dlm_ = 0x00;  // 9600 baud until programmed
    uint8_t msrLines_ = 0, msrDelta_ = 0;
    bool thrEmpty_ = true;
    bool dataReady_ = false, overrun_ = false;
    bool threPending_ = false;
    bool line_ = false;
};

}  // namespace pel
