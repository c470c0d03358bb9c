// The keyboard half of the BIOS: int 09h turns scan code set 1 into key words
// in the 15-key buffer and keeps the shift states; int 16h hands them out.
#include <cstddef>

#include "bios.hpp"
#include "keyboard.hpp"

namespace pel {

using namespace bda;

namespace {

// Shift flags at 40:17.
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollOn = 0x10, kNumOn = 0x20, kCapsOn = 0x40, kInsertOn = 0x80;
// Keys held, at 40:18.
constexpr uint8_t kLeftCtrlDown = 0x01, kLeftAltDown = 0x02, kPauseActive = 0x08;
constexpr uint8_t kScrollDown = 0x10, kNumDown = 0x20, kCapsDown = 0x40, kInsertDown = 0x80;
// 40:96.
constexpr uint8_t kLastE1 = 0x01, kLastE0 = 0x02, kRightCtrlDown = 0x04, kRightAltDown = 0x08;

// Key words for scan codes 00h-58h: normal, shifted, with Ctrl, with Alt
// (0: the combination gives no key).  Letters are marked for Caps Lock;
// the keypad (47h-53h) is handled apart.
struct KeyRow {
    uint16_t normal, shift, ctrl, alt;
    bool letter;
};

constexpr KeyRow L(uint8_t sc, char c) {
    return {uint16_t(sc << 8 | c), uint16_t(sc << 8 | (c - 0x20)), uint16_t(sc << 8 | (c - 0x60)), uint16_t(sc << 8),
            true};
}
constexpr KeyRow F(uint8_t sc) {  // F1-F10
    return {uint16_t(sc << 8), uint16_t((sc + 0x19) << 8), uint16_t((sc + 0x23) << 8), uint16_t((sc + 0x2D) << 8),
            false};
}

constexpr KeyRow kKeys[0x59] = {
    {0, 0, 0, 0, false},                                 // 00
    {0x011B, 0x011B, 0x011B, 0x0100, false},             // 01 Esc
    {0x0231, 0x0221, 0, 0x7800, false},                  // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900, false},             // 03 2 @
    {0x0433, 0x0423, 0, 0x7A00, false},                  // 04 3 #
    {0x0534, 0x0524, 0, 0x7B00, false},                  // 05 4 $
    {0x0635, 0x0625, 0, 0x7C00, false},                  // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00, false},             // 07 6 ^
    {0x0837, 0x0826, 0, 0x7E00, false},                  // 08 7 &
    {0x0938, 0x092A, 0, 0x7F00, false},                  // 09 8 *
    {0x0A39, 0x0A28, 0, 0x8000, false},                  // 0A 9 (
    {0x0B30, 0x0B29, 0, 0x8100, false},                  // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200, false},             // 0C - _
    {0x0D3D, 0x0D2B, 0, 0x8300, false},                  // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00, false},             // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500, false},             // 0F Tab
    L(0x10, 'q'), L(0x11, 'w'), L(0x12, 'e'), L(0x13, 'r'), L(0x14, 't'),
    L(0x15, 'y'), L(0x16, 'u'), L(0x17, 'i'), L(0x18, 'o'), L(0x19, 'p'),
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00, false},             // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00, false},             // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, false},             // 1C Enter
    {0, 0, 0, 0, false},                                 // 1D Ctrl
    L(0x1E, 'a'), L(0x1F, 's'), L(0x20, 'd'), L(0x21, 'f'), L(0x22, 'g'),
    L(0x23, 'h'), L(0x24, 'j'), L(0x25, 'k'), L(0x26, 'l'),
    {0x273B, 0x273A, 0, 0x2700, false},                  // 27 ; :
    {0x2827, 0x2822, 0, 0x2800, false},                  // 28 ' "
    {0x2960, 0x297E, 0, 0x2900, false},                  // 29 ` ~
    {0, 0, 0, 0, false},                                 // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00, false},             // 2B \ |
    L(0x2C, 'z'), L(0x2D, 'x'), L(0x2E, 'c'), L(0x2F, 'v'), L(0x30, 'b'),
    L(0x31, 'n'), L(0x32, 'm'),
    {0x332C, 0x333C, 0, 0x3300, false},                  // 33 , <
    {0x342E, 0x343E, 0, 0x3400, false},                  // 34 . >
    {0x352F, 0x353F, 0, 0x3500, false},                  // 35 / ?
    {0, 0, 0, 0, false},                                 // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x3700, false},             // 37 keypad *
    {0, 0, 0, 0, false},                                 // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920, false},             // 39 Space
    {0, 0, 0, 0, false},                                 // 3A Caps Lock
    F(0x3B), F(0x3C), F(0x3D), F(0x3E), F(0x3F), F(0x40), F(0x41), F(0x42), F(0x43), F(0x44),
    {0, 0, 0, 0, false},                                 // 45 Num Lock
    {0, 0, 0, 0, false},                                 // 46 Scroll Lock
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 47-53 keypad
    {0, 0, 0, 0, false},                                 // 54 SysReq
    {0, 0, 0, 0, false},                                 // 55
    {0, 0, 0, 0, false},                                 // 56
    {0x8500, 0x8700, 0x8900, 0x8B00, false},             // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00, false},             // 58 F12
};

// Keypad 47h-53h: the character with Num Lock, the word with Ctrl, the
// cursor-key word with Alt on the grey keys, the digit for Alt entry (-1: none).
struct PadRow {
    char ch;
    uint16_t ctrl;
    uint16_t greyAlt;
    int digit;
};
constexpr PadRow kPad[13] = {
    {'7', 0x7700, 0x9700, 7}, {'8', 0x8D00, 0x9800, 8}, {'9', 0x8400, 0x9900, 9}, {'-', 0x8E00, 0, -1},
    {'4', 0x7300, 0x9B00, 4}, {'5', 0x8F00, 0, 5},      {'6', 0x7400, 0x9D00, 6}, {'+', 0x9000, 0, -1},
    {'1', 0x7500, 0x9F00, 1}, {'2', 0x9100, 0xA000, 2}, {'3', 0x7600, 0xA100, 3}, {'0', 0x9200, 0xA200, 0},
    {'.', 0x9300, 0xA300, -1},
};

}  // namespace

// ---------------------------------------------------------------- buffer

bool Bios::pushKey(uint16_t key) {
    uint16_t head = mem_.rd16(kSeg, kKbHead), tail = mem_.rd16(kSeg, kKbTail);
    uint16_t start = mem_.rd16(kSeg, kKbStart), end = mem_.rd16(kSeg, kKbEnd);
    uint16_t next = uint16_t(tail + 2);
    if (next >= end) next = start;
    if (next == head) return false;  // full: the key is lost
    mem_.wr16(kSeg, tail, key);
    mem_.wr16(kSeg, kKbTail, next);
    return true;
}

bool Bios::bufferEmpty() { return mem_.rd16(kSeg, kKbHead) == mem_.rd16(kSeg, kKbTail); }

uint16_t Bios::popKey(bool remove) {
    uint16_t head = mem_.rd16(kSeg, kKbHead);
    uint16_t key = mem_.rd16(kSeg, head);
    if (remove) {
        uint16_t next = uint16_t(head + 2);
        if (next >= mem_.rd16(kSeg, kKbEnd)) next = mem_.rd16(kSeg, kKbStart);
        mem_.wr16(kSeg, kKbHead, next);
    }
    return key;
}

// ---------------------------------------------------------------- int 09h

void Bios::int09(Regs&) {
    KeyAction action = scanCode(m_.in8(0x60));
    // The end of interrupt goes out before anything that runs other code or
    // waits (int 1Bh, int 05h, the pause), so a handler there that enables
    // interrupts, or never returns, leaves no keyboard IRQ in service.
    m_.out8(0x20, 0x20);
    switch (action) {
    case KeyAction::kBreak: ctrlBreak(); break;
    case KeyAction::kPrintScreen: {
        Regs r;
        m_.Int(0x05, r);
        break;
    }
    case KeyAction::kPause: pause(); break;
    case KeyAction::kNone: break;
    }
}

void Bios::pause() {
    mem_.wr8(kSeg, kShift2, uint8_t(mem_.rd8(kSeg, kShift2) | kPauseActive));
    bool wasOn = m_.interruptFlag();
    m_.Sti();
    while (mem_.rd8(kSeg, kShift2) & kPauseActive) m_.Idle();
    if (!wasOn) m_.Cli();
}

void Bios::ctrlBreak() {
    uint16_t start = mem_.rd16(kSeg, kKbStart);
    mem_.wr16(kSeg, kKbHead, start);
    mem_.wr16(kSeg, kKbTail, start);
    mem_.wr8(kSeg, kBreak, 0x80);
    Regs r;
    m_.Int(0x1B, r);
    pushKey(0x0000);
}

Bios::KeyAction Bios::scanCode(uint8_t code) {
    uint8_t status = mem_.rd8(kSeg, kKbStatus);
    if (code == 0xE0 || code == 0xE1) {
        status = uint8_t((status & ~(kLastE0 | kLastE1)) | (code == 0xE0 ? kLastE0 : kLastE1));
        mem_.wr8(kSeg, kKbStatus, status);
        return KeyAction::kNone;
    }
    bool e0 = status & kLastE0, e1 = status & kLastE1;
    // The prefix applies to this code only (the Pause sequence keeps its E1
    // over the Ctrl code inside it).
    uint8_t sc = code & 0x7F;
    bool make = !(code & 0x80);
    if (e1 && sc == 0x1D) return KeyAction::kNone;
    status = uint8_t(status & ~(kLastE0 | kLastE1));
    mem_.wr8(kSeg, kKbStatus, status);
    if (e1) return sc == 0x45 && make ? KeyAction::kPause : KeyAction::kNone;  // E1 1D 45: Pause
    // Keyboard answers and overrun markers are not keys.
    if (code == 0x00 || code == 0xFF || code == 0xFA || code == 0xFE || code == 0xEE) return KeyAction::kNone;

    uint8_t shift = mem_.rd8(kSeg, kShift), held = mem_.rd8(kSeg, kShift2);
    auto store = [&] {
        // 40:17 Ctrl and Alt are "either side held".
        shift = uint8_t(shift & ~(kCtrl | kAlt));
        if ((held & kLeftCtrlDown) || (status & kRightCtrlDown)) shift |= kCtrl;
        if ((held & kLeftAltDown) || (status & kRightAltDown)) shift |= kAlt;
        mem_.wr8(kSeg, kShift, shift);
        mem_.wr8(kSeg, kShift2, held);
        mem_.wr8(kSeg, kKbStatus, status);
        mem_.wr8(kSeg, kLeds, uint8_t((mem_.rd8(kSeg, kLeds) & ~7) | ((shift >> 4) & 7)));
    };
    auto setBit = [](uint8_t& v, uint8_t bit, bool on) { v = on ? uint8_t(v | bit) : uint8_t(v & ~bit); };
    auto toggle = [&](uint8_t onBit, uint8_t downBit) {
        if (make) {
            if (!(held & downBit)) shift ^= onBit;
            held |= downBit;
        } else {
            held = uint8_t(held & ~downBit);
        }
        store();
    };

    // A key made while paused ends the pause and is swallowed.
    if ((held & kPauseActive) && make) {
        held = uint8_t(held & ~kPauseActive);
        store();
        return KeyAction::kNone;
    }
    // Shifts the keyboard fakes around grey keys are not shift keys.
    if (e0 && (sc == 0x2A || sc == 0x36)) return KeyAction::kNone;

    switch (sc) {
    case 0x2A: setBit(shift, kLeftShift, make); store(); return KeyAction::kNone;
    case 0x36: setBit(shift, kRightShift, make); store(); return KeyAction::kNone;
    case 0x1D:
        if (e0) setBit(status, kRightCtrlDown, make);
        else setBit(held, kLeftCtrlDown, make);
        store();
        return KeyAction::kNone;
    case 0x38:
        if (e0) setBit(status, kRightAltDown, make);
        else setBit(held, kLeftAltDown, make);
        store();
        if (!make && !(shift & kAlt)) {
            // Alt released: a number typed on the keypad becomes a character.
            uint8_t ch = mem_.rd8(kSeg, kAltKeypad);
            mem_.wr8(kSeg, kAltKeypad, 0);
            if (ch) pushKey(ch);
        }
        return KeyAction::kNone;
    case 0x3A: toggle(kCapsOn, kCapsDown); return KeyAction::kNone;
    case 0x45: toggle(kNumOn, kNumDown); return KeyAction::kNone;
    case 0x46:
        if (e0 || (shift & kCtrl)) {
            // Break (E0 46, sent with Ctrl), or Ctrl+Scroll Lock.
            return make && (shift & kCtrl) ? KeyAction::kBreak : KeyAction::kNone;
        }
        toggle(kScrollOn, kScrollDown);
        return KeyAction::kNone;
    case 0x37:
        if (e0) {  // Print Screen
            if (!make) return KeyAction::kNone;
            if (!(shift & kCtrl)) return KeyAction::kPrintScreen;
            pushKey(0x7200);
            return KeyAction::kNone;
        }
        break;
    case 0x52:
        if (!make) {
            held = uint8_t(held & ~kInsertDown);
            store();
            return KeyAction::kNone;
        }
        break;
    default: break;
    }
    if (!make) return KeyAction::kNone;
    uint16_t key = translate(sc, e0, shift);
    if (sc == 0x52 && (key >> 8) == 0x52 && (key & 0xFF) == 0 && !(shift & (kCtrl | kAlt))) {
        // The Insert key (not the keypad 0) toggles the insert state once per press.
        if (!(held & kInsertDown)) shift ^= kInsertOn;
        held |= kInsertDown;
        store();
    }
    if (key) pushKey(key);
    return KeyAction::kNone;
}

uint16_t Bios::translate(uint8_t sc, bool e0, uint8_t shift) {
    bool shifted = shift & (kLeftShift | kRightShift);
    bool ctrl = shift & kCtrl, alt = shift & kAlt;
    if (sc >= 0x47 && sc <= 0x53) {
        const PadRow& p = kPad[sc - 0x47];
        bool grey = e0;
        if (sc == 0x4A || sc == 0x4E) {  // keypad - and +
            if (alt) return uint16_t(sc << 8);
            if (ctrl) return p.ctrl;
            return uint16_t(sc << 8 | uint8_t(p.ch));
        }
        if (alt) {
            if (grey) return p.greyAlt;
            if (p.digit >= 0) mem_.wr8(kSeg, kAltKeypad, uint8_t(mem_.rd8(kSeg, kAltKeypad) * 10 + p.digit));
            return 0;
        }
        if (ctrl) return p.ctrl;
        bool digits = !grey && (bool(shift & kNumOn) != shifted);
        if (digits) return uint16_t(sc << 8 | uint8_t(p.ch));
        if (sc == 0x4C) return 0;  // keypad 5 without Num Lock
        return uint16_t(sc << 8);
    }
    if (e0) {
        switch (sc) {
        case 0x1C: return alt ? 0xA600 : ctrl ? 0x1C0A : 0x1C0D;  // grey Enter
        case 0x35: return alt ? 0xA400 : ctrl ? 0x9500 : 0x352F;  // grey /
        default: return 0;
        }
    }
    if (sc >= std::size(kKeys)) return 0;
    const KeyRow& k = kKeys[sc];
    if (alt) return k.alt;
    if (ctrl) return k.ctrl;
    bool up = shifted;
    if (k.letter && (shift & kCapsOn)) up = !up;
    return up ? k.shift : k.normal;
}

// ---------------------------------------------------------------- int 16h

void Bios::int16(Regs& r) {
    // The keyboard service runs with interrupts on, so keys arrive while a
    // caller polls or waits; the caller's IF comes back with the IRET.
    m_.Sti();
    switch (r.ah) {
    case 0x00:
    case 0x10:
        while (bufferEmpty()) m_.Idle();
        r.ax = popKey(true);
        break;
    case 0x01:
    case 0x11:
        if (bufferEmpty()) {
            r.setZf(true);
        } else {
            r.ax = popKey(false);
            r.setZf(false);
        }
        break;
    case 0x02: r.al = mem_.rd8(kSeg, kShift); break;
    case 0x12: {
        uint8_t held = mem_.rd8(kSeg, kShift2), status = mem_.rd8(kSeg, kKbStatus);
        r.al = mem_.rd8(kSeg, kShift);
        r.ah = uint8_t((held & 0x01) | (held & 0x02) | ((status & kRightCtrlDown) ? 0x04 : 0) |
                       ((status & kRightAltDown) ? 0x08 : 0) | (held & 0x70) | ((held & 0x04) ? 0x80 : 0));
        break;
    }
    case 0x03:
        if (r.al == 0x05) kb_.setTypematic(r.bh & 3, r.bl & 0x1F);
        else if (r.al == 0x00) kb_.setTypematic(1, 0x0B);
        break;
    case 0x05: r.al = pushKey(r.cx) ? 0 : 1; break;
    default: break;
    }
    m_.Cli();
}

}  // namespace pel
