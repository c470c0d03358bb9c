// The video BIOS: int 10h on the VGA (mode set for modes 3 and 13h, cursor,
// scrolling, character output, teletype, palette, display combination code)
// and the video fields of the BIOS data area.
#pragma once

#include <cstdint>

#include "machine.hpp"

namespace pel {

class Vga;
struct PcConfig;

class VideoBios {
public:
    VideoBios(Machine& m, Vga& vga, const PcConfig& cfg);
    // Hooks int 10h and sets text mode 3.
    void install();

    // The services as int 10h offers them, for the host side (the DOS console).
    void handle(Regs& r);
    bool setMode(uint8_t mode);  // false: a mode this BIOS does not have
    void teletype(uint8_t ch, uint8_t colour = 0x07);

private:
    uint8_t mode() const;
    int columns() const;
    int rows() const;
    bool textMode() const;
    uint8_t activePage() const;
    uint32_t pageBase(uint8_t page) const;  // text: byte offset of a page in B800h
    void cursor(uint8_t page, int& row, int& col) const;
    void setCursor(uint8_t page, int row, int col);
    void setCursorShape(uint8_t start, uint8_t end);
    void putChar(uint8_t page, int row, int col, uint8_t ch, uint8_t attr, bool withAttr);
    uint16_t cellAt(uint8_t page, int row, int col) const;
    void scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t attr, uint8_t page);
    void crtcOut(uint8_t index, uint8_t v);

    Machine& m_;
    Vga& vga_;
    bool dccService_ = true;  // int 10h AX=1A00h answered
};

}  // namespace pel
