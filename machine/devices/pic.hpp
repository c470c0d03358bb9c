// 8259A interrupt controller pair as the PC/AT wires it: master at 20h/21h,
// slave at A0h/A1h with its INT output on master line 2.  Edge-triggered
// requests, fully nested priority (with the rotation and special mask modes of
// the chip), auto-EOI, poll command, IRR/ISR reads through OCW3.
#pragma once
#include <cstdint>

#include "machine.hpp"

namespace pel {

class Pic : public PortDevice, public InterruptController {
public:
    explicit Pic(Machine& m);

    // Request lines 0-15 (8-15 on the slave).  A low-to-high transition sets
    // the request bit, which stays set (while masked, or while IF is clear)
    // until the processor acknowledges it; lowering the line does not cancel
    // a request already latched.
    void raise(int irq);
    void lower(int irq);
    void pulse(int irq) { raise(irq); lower(irq); }

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
    bool pending() override;
    uint8_t acknowledge() override;

    // Inspection for tests and debugging: 0 = master, 1 = slave.
    uint8_t irr(int chip) const { return chip ? slave_.irr : master_.irr; }
    uint8_t isr(int chip) const { return chip ? slave_.isr : master_.isr; }
    uint8_t imr(int chip) const { return chip ? slave_.imr : master_.imr; }
    uint8_t vectorBase(int chip) const { return chip ? slave_.base : master_.base; }

private:
    struct Chip {
        uint8_t irr = 0, isr = 0, imr = 0xFF, lines = 0;
        uint8_t base = 0x08;
        uint8_t icw3 = 0;
        uint8_t lowest = 7;        // the lowest-priority level (rotation)
        int initStep = 0;          // 0: operating; 2, 3, 4: next ICW expected
        bool needIcw3 = false, needIcw4 = false;
        bool autoEoi = false, rotateOnAutoEoi = false;
        bool readIsr = false, specialMask = false, pollNext = false;

        // Priority order starting from the highest level.
        int level(int rank) const { return (lowest + 1 + rank) & 7; }
        // The highest-priority request that may interrupt now, or -1.
        int best(uint8_t requests) const;
        int highestInService() const;
        void eoi(int lvl, bool rotate);
        void writeCommand(uint8_t v);
        void writeData(uint8_t v);
    };

    uint8_t masterRequests() const;   // IRR with the slave's INT on line 2
    bool slaveInt() const { return slave_.best(slave_.irr) >= 0; }
    void deliverSoon();

    Machine& m_;
    Chip master_, slave_;
};

}  // namespace pel
