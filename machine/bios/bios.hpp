// The system BIOS: the data area at 40:00, a default handler on every vector,
// and the services int 08h (timer tick), 09h (keyboard), 11h, 12h, 15h, 16h,
// 1Ah, 1Bh, 1Ch, 2Fh and, with a mouse, 33h, plus the AT's hardware IRQ
// defaults (70h-77h, with 71h redirected to 0Ah as IRQ 2).  Handlers are host
// functions owned by the machine; video services come from the video BIOS.
#pragma once
#include <array>
#include <cstdint>

#include "machine.hpp"

namespace pel {

class Pic;
class Pit;
class Cmos;
class Keyboard;
struct PcConfig;

// BIOS data area offsets in segment 40h.
namespace bda {
constexpr uint16_t kSeg = 0x40;
constexpr uint16_t kCom1 = 0x00;
constexpr uint16_t kLpt1 = 0x08;
constexpr uint16_t kEquipment = 0x10;
constexpr uint16_t kMemoryKB = 0x13;
constexpr uint16_t kShift = 0x17;        // shift flags
constexpr uint16_t kShift2 = 0x18;       // keys held, pause
constexpr uint16_t kAltKeypad = 0x19;    // Alt + keypad digits entry
constexpr uint16_t kKbHead = 0x1A;
constexpr uint16_t kKbTail = 0x1C;
constexpr uint16_t kKbBuffer = 0x1E;     // 16 words, 15 keys
constexpr uint16_t kTicks = 0x6C;        // dword
constexpr uint16_t kMidnight = 0x70;
constexpr uint16_t kBreak = 0x71;        // bit 7: Ctrl+Break seen
constexpr uint16_t kKbStart = 0x80;
constexpr uint16_t kKbEnd = 0x82;
constexpr uint16_t kKbStatus = 0x96;     // E0/E1 prefix, right Ctrl/Alt, 101 keys
constexpr uint16_t kLeds = 0x97;
}  // namespace bda

// 1,573,040 ticks make a day (1800B0h).
constexpr uint32_t kTicksPerDay = 0x1800B0;

class Bios {
public:
    Bios(Machine& m, Pic& pic, Pit& pit, Cmos& cmos, Keyboard& kb, const PcConfig& cfg);
    ~Bios();
    // Fills the data area and the vector table.
    void install();

    // The BIOS's own handler of a vector (what install put there; 0:0 for 33h
    // without a mouse).
    FarPtr defaultHandler(uint8_t vec) const { return defaults_[vec]; }
    // Puts a key word into the keyboard buffer; false when the buffer is full.
    bool pushKey(uint16_t key);

private:
    void int08(Regs& r);
    void int09(Regs& r);
    void int15(Regs& r);
    void int16(Regs& r);
    void int1A(Regs& r);
    void int33(Regs& r);
    void int70(Regs& r);
    void int71(Regs& r);

    enum class KeyAction { kNone, kBreak, kPrintScreen, kPause };
    KeyAction scanCode(uint8_t code);
    uint16_t translate(uint8_t sc, bool e0, uint8_t shift);
    void ctrlBreak();
    void pause();
    bool bufferEmpty();
    uint16_t popKey(bool remove);
    FarPtr handler(void (Bios::*fn)(Regs&), const char* name, bool throughCpu = false);

    Machine& m_;
    Cpu& mem_;  // the same machine, with the segment:offset accessors
    Pic& pic_;
    Pit& pit_;
    Cmos& cmos_;
    Keyboard& kb_;
    const PcConfig& cfg_;
    std::array<FarPtr, 256> defaults_{};
    struct Mouse {
        int x = 320, y = 100, minX = 0, maxX = 639, minY = 0, maxY = 199;
        bool shown = false;
    } mouse_;
};

}  // namespace pel
