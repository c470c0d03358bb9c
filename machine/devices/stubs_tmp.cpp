// Temporary placeholders until the device models land.
#include "cmos.hpp"
#include "keyboard.hpp"
#include "pic.hpp"
#include "pit.hpp"
namespace pel {
Pic::Pic(Machine& m) : m_(m) {}
// Requests vanish here and pending() stays false, so a device such as the sound card can raise its
// line without any interrupt being reported.
void Pic::raise(int) {}
void Pic::lower(int) {}
uint8_t Pic::portIn(uint16_t) { return 0; }
void Pic::portOut(uint16_t, uint8_t) {}
bool Pic::pending() { return false; }
uint8_t Pic::acknowledge() { return 8; }
Pit::Pit(Machine& m, Pic& p) : m_(m), pic_(p) {}
// Reads give 0 and writes are dropped, as in the devices below.
uint8_t Pit::portIn(uint16_t) { return 0; }
void Pit::portOut(uint16_t, uint8_t) {}
// The string argument is ignored.
Cmos::Cmos(Machine& m, const std::string&) : m_(m) {}
uint8_t Cmos::portIn(uint16_t) { return 0; }
void Cmos::portOut(uint16_t, uint8_t) {}
Keyboard::Keyboard(Machine& m, Pic& p) : m_(m), pic_(p) {}
uint8_t Keyboard::portIn(uint16_t) { return 0; }
void Keyboard::portOut(uint16_t, uint8_t) {}
}  // namespace pel
