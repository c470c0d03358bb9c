// 8259A interrupt controller pair (master 20h/21h, slave A0h/A1h on IRQ2).
#pragma once
#include "machine.hpp"
namespace pel {
class Pic : public PortDevice, public InterruptController {
public:
    explicit Pic(Machine& m);
    // Edge-triggered request lines 0-15 (8-15 on the slave).
    void raise(int irq);
    void lower(int irq);
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
    bool pending() override;
    uint8_t acknowledge() override;
private:
    Machine& m_;
};
}  // namespace pel
