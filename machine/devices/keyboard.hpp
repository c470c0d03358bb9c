// Keyboard and its controller: port 60h (scan code set 1), 61h, IRQ1,
// typematic repeat made by the keyboard itself.
#pragma once
#include "machine.hpp"
namespace pel {
class Pic;
class Keyboard : public PortDevice {
public:
    Keyboard(Machine& m, Pic& pic);
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
private:
    Machine& m_;
    Pic& pic_;
};
}  // namespace pel
