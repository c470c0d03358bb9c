// 8253 programmable interval timer: channels 0-2 at 40h-43h, input clock
// 1,193,182 Hz.  Channel 0's output drives IRQ0, channel 1 paces the DRAM
// refresh (seen in port 61h bit 4), channel 2 feeds the speaker and is gated
// by port 61h bit 0.  Counter values are computed from virtual time when they
// are read; the next IRQ0 edge is armed from the exact count.
#pragma once
#include <cstdint>

#include "machine.hpp"

namespace pel {

class Pic;

class Pit : public PortDevice {
public:
    static constexpr uint64_t kHz = 1193182;
    Pit(Machine& m, Pic& pic);
    ~Pit() override;

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // Port 61h's view of the timer.
    void setGate2(bool high);
    bool gate2() const { return ch_[2].gate; }
    bool out2();
    bool refreshToggle();
    // Port 61h bits 4 (refresh toggle) and 5 (timer 2 output) together.
    uint8_t port61Bits();

    // Inspection: the counter as a read would give it now, the mode, and the
    // count in effect (1-65536, 10000 for a BCD 0).
    uint16_t counter(int ch);
    int mode(int ch) const { return ch_[ch].mode; }
    uint32_t reload(int ch) const { return ch_[ch].n; }

    // Input clocks: the index of the last clock edge at or before t, and the
    // time of clock edge n.
    static uint64_t clockAt(Time t);
    static Time timeOf(uint64_t clock);

private:
    struct Channel {
        int mode = 3;
        int access = 3;            // 1 low byte, 2 high byte, 3 low then high
        bool bcd = false;
        bool counting = false;     // a count is loaded (and, modes 1/5, triggered)
        bool loaded = false;       // a count was written since the control word
        uint32_t n = 65536;        // count in effect
        uint64_t load = 0;         // clock at which n was loaded
        bool pending = false;      // modes 2/3: a new count taken at the next cycle
        uint32_t pendingN = 0;
        uint64_t pendingAt = 0;
        bool writeHigh = false;    // low/high write sequence
        uint8_t lowByte = 0;
        bool readHigh = false;     // low/high read sequence
        bool latched = false;
        uint16_t latch = 0;
        uint16_t held = 0;         // value shown while not counting
        bool gate = true;
        uint64_t gateLowAt = 0;    // clock the gate went low (counting frozen)
        uint32_t modulus() const { return bcd ? 10000 : 65536; }
    };

    void settle(Channel& c, uint64_t clk);
    uint32_t value(Channel& c, uint64_t clk);      // in counter units (not BCD)
    bool output(Channel& c, uint64_t clk);
    bool nextEdge(Channel& c, uint64_t after, uint64_t& edge);
    uint16_t readable(const Channel& c, uint32_t v) const;
    void writeCount(int i, uint32_t raw);
    void controlWord(uint8_t v);
    void rearm(uint64_t clk);
    void irqEdge();

    Machine& m_;
    Pic& pic_;
    Channel ch_[3];
    Timer irqTimer_;
    uint64_t irqClock_ = 0;
};

}  // namespace pel
