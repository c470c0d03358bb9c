// 8253 programmable interval timer, channels 0-2 at 40h-43h, 1,193,182 Hz.
#pragma once
#include "machine.hpp"
namespace pel {
class Pic;
class Pit : public PortDevice {
public:
    static constexpr uint64_t kHz = 1193182;
    Pit(Machine& m, Pic& pic);
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
private:
    Machine& m_;
    Pic& pic_;
};
}  // namespace pel
