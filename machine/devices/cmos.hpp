// MC146818 real-time clock and CMOS RAM at 70h/71h.
#pragma once
#include <string>
#include "machine.hpp"
namespace pel {
class Cmos : public PortDevice {
public:
    // clock: "host" or a fixed start time "YYYY-MM-DDTHH:MM:SS" that then runs with virtual time.
    Cmos(Machine& m, const std::string& clock);
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
private:
    Machine& m_;
};
}  // namespace pel
