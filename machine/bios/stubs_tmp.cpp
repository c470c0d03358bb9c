// Temporary placeholder until the BIOS lands.
#include "bios.hpp"
namespace pel {
Bios::Bios(Machine& m, Pic& pic, Pit& pit, Cmos& cmos, Keyboard& kb, const PcConfig& cfg)
    : m_(m), pic_(pic), pit_(pit), cmos_(cmos), kb_(kb), cfg_(cfg) {}
Bios::~Bios() = default;
void Bios::install() {}
}  // namespace pel
