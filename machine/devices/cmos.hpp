// MC146818 real-time clock and CMOS RAM at 70h (index, bit 7 = NMI mask) and
// 71h (data).  Registers 0-9 hold the time and date (BCD, 24-hour, as the BIOS
// sets status B), 0Ah-0Dh the status registers, 32h the century; the rest is
// battery-backed RAM holding the AT configuration bytes.
//
// The clock starts at the host's local time or at a fixed time and then runs
// with virtual time, so it stays in step with the BIOS tick count.  Status C
// reports the periodic, alarm and update-ended events since it was last read;
// with their enables in status B they raise IRQ 8, which stays high (no new
// edge) until status C is read.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "machine.hpp"

namespace pel {

class Pic;

class Cmos : public PortDevice {
public:
    // clock: "host" or a fixed start time "YYYY-MM-DDTHH:MM:SS".
    Cmos(Machine& m, const std::string& clock);
    ~Cmos() override;
    // IRQ 8 goes to the slave controller.
    void connectPic(Pic& pic) { pic_ = &pic; }
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // The broken-down time now (year with century).
    struct DateTime {
        int year, month, day, hour, minute, second, weekday;  // weekday 1 = Sunday
    };
    DateTime now();
    // Seconds since midnight now, and the fraction of the current second in
    // picoseconds (the BIOS starts its tick count from these).
    uint32_t secondsSinceMidnight();
    Time fractionOfSecond();
    // Stores the base memory size (KB) in the configuration bytes 15h-16h.
    void setBaseMemory(uint32_t kb);

    uint8_t reg(int index);            // what a read of 71h gives for `index`
    void setReg(int index, uint8_t v); // what a write of 71h does

private:
    int64_t currentSeconds();          // seconds since 1970-01-01 00:00 (local)
    void setSeconds(int64_t secs);
    uint64_t periodicHz() const;       // 0: no periodic events
    uint64_t periodicCount(Time t) const;
    uint64_t updateCount(Time t) const;
    bool alarmMatches();
    uint8_t statusC();
    void raiseIfDue();
    void rearm();
    void fire();

    Machine& m_;
    uint8_t index_ = 0;
    std::array<uint8_t, 128> ram_{};
    int64_t baseSeconds_ = 0;          // clock value at virtual time baseTime_
    Time baseTime_ = 0;
    bool frozen_ = false;              // status B SET bit: updates stopped
    int64_t frozenSeconds_ = 0;
    Pic* pic_ = nullptr;
    Timer irqTimer_;
    Time lastClear_ = 0;               // status C last read
    uint8_t alarmFlag_ = 0;            // AF seen by the timer since then
    bool line_ = false;                // IRQ 8 output
};

}  // namespace pel
