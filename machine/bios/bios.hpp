// The BIOS: data area at 40:00, default vectors, int 08h, 09h, 11h, 12h,
// 16h, 1Ah, 1Bh, 1Ch, 2Fh defaults.
#pragma once
#include "machine.hpp"
namespace pel {
class Pic;
class Pit;
class Cmos;
class Keyboard;
struct PcConfig;
class Bios {
public:
    Bios(Machine& m, Pic& pic, Pit& pit, Cmos& cmos, Keyboard& kb, const PcConfig& cfg);
    ~Bios();
    void install();
private:
    Machine& m_;
    Pic& pic_;
    Pit& pit_;
    Cmos& cmos_;
    Keyboard& kb_;
    const PcConfig& cfg_;
};
}  // namespace pel
