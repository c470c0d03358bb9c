/*
 * Serves int 10h on an emulated VGA: programs the chip for 80x25 text or 320x200 graphics, then
 * draws, scrolls and moves the cursor in it. A call reaches handle through the callback that
 * install puts on the vector, and AH (for palette work also AL) picks the helper. Mode, columns,
 * page, cursor and shape live in the guest's BIOS data area, not in members, so each helper reads
 * them afresh and sees whatever the guest last stored there. Hence setMode has to run before the
 * drawing helpers mean anything, and install ends with it. Pixels, cells and registers go straight
 * to the Vga object, past the Machine's memory and port routing.
 */
#include "video.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "../host/pc.hpp"
#include "vga/vga.hpp"

namespace pel {

namespace {

// Video fields of the BIOS data area (segment 40h).
constexpr uint32_t kMode = 0x449;
constexpr uint32_t kColumns = 0x44A;     // word
constexpr uint32_t kPageSize = 0x44C;    // word, bytes
constexpr uint32_t kPageStart = 0x44E;   // word, byte offset of the active page
constexpr uint32_t kCursorPos = 0x450;   // 8 words: column, row
constexpr uint32_t kCursorShape = 0x460; // word: end, start
constexpr uint32_t kActivePage = 0x462;
constexpr uint32_t kCrtcPort = 0x463;    // word
constexpr uint32_t kModeControl = 0x465;
constexpr uint32_t kPaletteReg = 0x466;
constexpr uint32_t kRows = 0x484;        // rows - 1
constexpr uint32_t kCharHeight = 0x485;  // word
constexpr uint32_t kEgaMisc = 0x487;
constexpr uint32_t kEgaSwitches = 0x488;
constexpr uint32_t kVgaFlags = 0x489;
constexpr uint32_t kDcc = 0x48A;

// One mode's register values, each array in index order so that setMode can use the loop counter
// as the register index. seq[0] is not read from here: setMode drives that reset register by hand.
struct ModeRegs {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];
};

const ModeRegs kMode3 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
     0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const ModeRegs kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
     0x41, 0x00, 0x0F, 0x00, 0x00},
};

using Rgb = std::array<uint8_t, 3>;

// The 64 colours of the EGA-compatible palette (rgbRGB bits), text modes.
Rgb EgaColour(int i) {
    // Weights the two bits of a channel as 2/3 and 1/3 of the DAC's 6-bit maximum, 2Ah + 15h =
    // 3Fh. Colour 20 (010100b) has bits 2 and 4 set, which gives red 2Ah, green 15h, blue 0:
    // brown.
    auto c = [i](int hi, int lo) { return uint8_t(((i >> hi) & 1) * 0x2A + ((i >> lo) & 1) * 0x15); };
    return {c(2, 5), c(1, 4), c(0, 3)};
}

// The default 256-colour palette: 16 CGA colours, 16 greys, nine rings of 24
// hues (three intensities, three saturations each), 8 black.
std::array<Rgb, 256> DefaultPalette256() {
    // Zeroing matters: the loops below fill 16 + 16 + 9 * 24 = 248 entries, and the last 8 stay
    // black from here.
    std::array<Rgb, 256> p{};
    static const int cga[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    for (int i = 0; i < 16; ++i) p[size_t(i)] = EgaColour(cga[i]);
    static const uint8_t grey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                     0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    for (int i = 0; i < 16; ++i) p[size_t(16 + i)] = {grey[i], grey[i], grey[i]};
    // Steps lo..hi of each ring (five values, lo first).
    static const uint8_t steps[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
    };
    int n = 32;
    for (const auto& s : steps) {
        const uint8_t lo = s[0], hi = s[4];
        // blue -> magenta -> red -> yellow -> green -> cyan -> back toward blue
        for (int k = 0; k < 5; ++k) p[size_t(n++)] = {s[k], lo, hi};
        // Each leg after the first leaves out the corner that the leg before it has already
        // written, so four values remain.
        for (int k = 3; k >= 0; --k) p[size_t(n++)] = {hi, lo, s[k]};
        for (int k = 1; k < 5; ++k) p[size_t(n++)] = {hi, s[k], lo};
        for (int k = 3; k >= 0; --k) p[size_t(n++)] = {s[k], hi, lo};
        for (int k = 1; k < 5; ++k) p[size_t(n++)] = {lo, hi, s[k]};
        // Stops at k = 1, because k = 0 would repeat the ring's opening blue. The legs add up to 5
        // + 4 + 4 + 4 + 4 + 3 = 24.
        for (int k = 3; k >= 1; --k) p[size_t(n++)] = {lo, s[k], hi};
    }
    return p;
}

}  // namespace

// Touches no hardware; that waits for install. The "vga" option only decides whether AH=1Ah is
// answered, and without the option it is.
VideoBios::VideoBios(Machine& m, Vga& vga, const PcConfig& cfg) : m_(m), vga_(vga) {
    auto it = cfg.extra.find("vga");
    if (it != cfg.extra.end()) {
        if (it->second != "0" && it->second != "1") throw std::invalid_argument("vga must be 0 or 1");
        dccService_ = it->second == "1";
    }
}

void VideoBios::install() {
    // Registered under owner 0, the machine, so ending another owner's callbacks leaves int 10h
    // alive. The lambda holds `this`, so the object must stay in place for as long as the vector
    // can be called.
    FarPtr h = m_.registerMachineCallback([this](Regs& r, std::span<const uint16_t>) { handle(r); }, "video BIOS");
    SetVector(m_, 0x10, h);
    // setMode does not write this field, so it is set once here.
    m_.poke8(kDcc, 0x0B);  // display combination code table index
    setMode(0x03);
}

// ---------------------------------------------------------------- state

uint8_t VideoBios::mode() const { return m_.peek8(kMode) & 0x7F; }
// At least 1 even if the guest has zeroed the field, because AH=09h/0Ah divides by it.
int VideoBios::columns() const { return std::max(1, m_.peek8(kColumns) | (m_.peek8(kColumns + 1) << 8)); }
int VideoBios::rows() const { return m_.peek8(kRows) + 1; }
bool VideoBios::textMode() const { return mode() <= 3 || mode() == 7; }
uint8_t VideoBios::activePage() const { return m_.peek8(kActivePage); }
uint32_t VideoBios::pageBase(uint8_t page) const {
    // The page number wraps at 8 and the offset at 32 KB, the size of the text window. With
    // 1000h-byte pages, page 2 starts at 2000h.
    uint32_t size = uint32_t(m_.peek8(kPageSize) | (m_.peek8(kPageSize + 1) << 8));
    return (uint32_t(page & 7) * size) & 0x7FFF;
}

void VideoBios::cursor(uint8_t page, int& row, int& col) const {
    col = m_.peek8(kCursorPos + 2u * (page & 7));
    row = m_.peek8(kCursorPos + 2u * (page & 7) + 1);
}

void VideoBios::crtcOut(uint8_t index, uint8_t v) {
    vga_.portOut(0x3D4, index);
    vga_.portOut(0x3D5, v);
}

// Records the position for any page, but moves the hardware cursor only when that page is the one
// on display in a text mode. The page is masked first so that the comparison and the table offset
// use the same number.
void VideoBios::setCursor(uint8_t page, int row, int col) {
    page &= 7;
    m_.poke8(kCursorPos + 2u * page, uint8_t(col));
    m_.poke8(kCursorPos + 2u * page + 1, uint8_t(row));
    if (page == activePage() && textMode()) {
        // The CRTC counts character cells, not bytes, hence the halved page base. Page 1, row 12,
        // column 40 gives 800h + 1000 = BE8h, sent as 0Bh and E8h.
        uint32_t at = pageBase(page) / 2 + uint32_t(row * columns() + col);
        crtcOut(0x0E, uint8_t(at >> 8));
        crtcOut(0x0F, uint8_t(at));
    }
}

void VideoBios::setCursorShape(uint8_t start, uint8_t end) {
    // The data area keeps the unscaled values, so AH=03h returns just what the program set.
    m_.poke8(kCursorShape, end);
    m_.poke8(kCursorShape + 1, start);
    // CGA-style shapes (lines 0-7) are stretched over the 16-line cell.
    int h = m_.peek8(kCharHeight);
    uint8_t s = start & 0x1F, e = end & 0x1F;
    if (h > 8 && s < 8 && e < 8) {
        auto scale = [](uint8_t v) { return uint8_t(v >= 6 ? v + 7 : v * 2); };
        s = scale(s);
        e = scale(e);
    }
    // Bit 5 of the start value hides the cursor on a VGA, so it is carried over around the
    // scaling.
    crtcOut(0x0A, uint8_t((start & 0x20) | s));
    crtcOut(0x0B, e);
}

// Returns the character in the low byte and the attribute in the high byte, the layout AH=08h
// hands back in AX. Graphics modes give 0.
uint16_t VideoBios::cellAt(uint8_t page, int row, int col) const {
    if (!textMode()) return 0;
    uint32_t a = 0xB8000 + pageBase(page) + uint32_t(row * columns() + col) * 2;
    return uint16_t(vga_.memRead(a) | (vga_.memRead(a + 1) << 8));
}

void VideoBios::putChar(uint8_t page, int row, int col, uint8_t ch, uint8_t attr, bool withAttr) {
    // Positions off the screen are dropped silently; AH=09h with a large count relies on this at
    // the bottom edge.
    if (row < 0 || col < 0 || col >= columns() || row >= rows()) return;
    if (textMode()) {
        uint32_t a = 0xB8000 + pageBase(page) + uint32_t(row * columns() + col) * 2;
        vga_.memWrite(a, ch);
        // Without withAttr the cell keeps the colour it had. The flag counts only in text modes;
        // graphics characters are always drawn in `attr`.
        if (withAttr) vga_.memWrite(a + 1, attr);
        return;
    }
    if (mode() != 0x13) return;
    // 8x8 characters in the colour `attr`; bit 7 XORs them onto the screen.
    for (int y = 0; y < 8; ++y) {
        uint8_t bits = kVgaFont8x8[ch * 8 + y];
        // One byte per pixel, 320 to a line: row 2, column 3 starts at 16 * 320 + 24 = 5144.
        uint32_t a = 0xA0000 + uint32_t((row * 8 + y) * 320 + col * 8);
        for (int x = 0; x < 8; ++x) {
            bool on = bits & (0x80 >> x);
            // XOR touches only the set pixels, so drawing the same character twice restores what
            // was there. The plain branch also paints the clear pixels with colour 0.
            if (attr & 0x80) {
                if (on) vga_.memWrite(a + uint32_t(x), uint8_t(vga_.memRead(a + uint32_t(x)) ^ (attr & 0x7F)));
            } else {
                vga_.memWrite(a + uint32_t(x), on ? attr : 0);
            }
        }
    }
}

// Moves an inclusive window by `lines` character rows and blanks the rows that open up. The right
// and bottom edges are clipped to the screen first, and a window that is then empty does nothing.
void VideoBios::scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t attr, uint8_t page) {
    right = std::min(right, columns() - 1);
    bottom = std::min(bottom, rows() - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    // A count of 0, or one larger than the window, clears the whole window.
    if (lines <= 0 || lines > height) lines = height;
    if (textMode()) {
        uint32_t base = 0xB8000 + pageBase(page);
        auto cell = [&](int r, int c) { return base + uint32_t(r * columns() + c) * 2; };
        for (int i = 0; i < height; ++i) {
            // Walks in the direction of the move so that each source row is read before it is
            // overwritten. Up by 2 in rows 0-24: row 0 takes row 2, row 22 takes row 24, and rows
            // 23 and 24 are blanked.
            int r = up ? top + i : bottom - i;
            int from = up ? r + lines : r - lines;
            bool blank = up ? from > bottom : from < top;
            for (int c = left; c <= right; ++c) {
                uint32_t a = cell(r, c);
                if (blank) {
                    vga_.memWrite(a, 0x20);
                    vga_.memWrite(a + 1, attr);
                } else {
                    uint32_t s = cell(from, c);
                    vga_.memWrite(a, vga_.memRead(s));
                    vga_.memWrite(a + 1, vga_.memRead(s + 1));
                }
            }
        }
        return;
    }
    if (mode() != 0x13) return;
    for (int i = 0; i < height * 8; ++i) {
        // The same walk in pixel lines, eight to a character row; going down it starts at the
        // window's last line, bottom * 8 + 7.
        int y = up ? top * 8 + i : bottom * 8 + 7 - i;
        int from = up ? y + lines * 8 : y - lines * 8;
        bool blank = up ? from > bottom * 8 + 7 : from < top * 8;
        for (int x = left * 8; x < (right + 1) * 8; ++x) {
            uint32_t a = 0xA0000 + uint32_t(y * 320 + x);
            // Here `attr` is the fill pixel's colour, not a text attribute, and `page` plays no
            // part.
            vga_.memWrite(a, blank ? attr : vga_.memRead(0xA0000 + uint32_t(from * 320 + x)));
        }
    }
}

// ---------------------------------------------------------------- mode set

bool VideoBios::setMode(uint8_t number) {
    bool keep = number & 0x80;
    uint8_t md = number & 0x7F;
    if (md == 2) md = 3;  // the same 80x25 text mode
    // Refused before any register or data area field is touched, so the current mode stays intact.
    if (md != 3 && md != 0x13) return false;
    const ModeRegs& r = md == 3 ? kMode3 : kMode13;
    bool text = md == 3;

    // Screen off while the registers change.
    vga_.portIn(0x3DA);
    // Port 3C0h takes index and data in turn, and reading 3DAh makes the next write an index. An
    // index without bit 5 blanks the display until the 20h at the end.
    vga_.portOut(0x3C0, 0x00);
    vga_.portOut(0x3C4, 0x00);
    vga_.portOut(0x3C5, 0x01);  // synchronous reset
    vga_.portOut(0x3C2, r.misc);
    for (int i = 1; i < 5; ++i) {
        vga_.portOut(0x3C4, uint8_t(i));
        vga_.portOut(0x3C5, r.seq[i]);
    }
    vga_.portOut(0x3C4, 0x00);
    vga_.portOut(0x3C5, 0x03);
    // Bit 7 of index 11h write-protects the low CRTC registers, so it goes out cleared first, is
    // skipped in the loop, and gets its table value last.
    crtcOut(0x11, r.crtc[0x11] & 0x7F);  // unlock indexes 0-7
    for (int i = 0; i < 25; ++i)
        if (i != 0x11) crtcOut(uint8_t(i), r.crtc[i]);
    crtcOut(0x11, r.crtc[0x11]);
    for (int i = 0; i < 9; ++i) {
        vga_.portOut(0x3CE, uint8_t(i));
        vga_.portOut(0x3CF, r.gc[i]);
    }
    vga_.portIn(0x3DA);
    for (int i = 0; i < 21; ++i) {
        vga_.portOut(0x3C0, uint8_t(i));
        vga_.portOut(0x3C0, r.attr[i]);
    }
    // DAC: the default colours.
    vga_.portOut(0x3C6, 0xFF);
    // Sets the write index once; the DAC moves to the next colour after every third byte.
    vga_.portOut(0x3C8, 0x00);
    std::array<Rgb, 256> pal;
    if (text) {
        for (int i = 0; i < 256; ++i) pal[size_t(i)] = EgaColour(i & 63);
    } else {
        pal = DefaultPalette256();
    }
    for (const Rgb& c : pal)
        for (uint8_t v : c) vga_.portOut(0x3C9, v);

    if (text) {
        // Font into plane 2: 32 bytes a character, 16 of them used.
        for (int ch = 0; ch < 256; ++ch)
            for (int y = 0; y < 32; ++y) vga_.setPlane(2, uint16_t(ch * 32 + y), y < 16 ? kVgaFont8x16[ch * 16 + y] : 0);
        // The font is loaded even when memory is to be kept; only the fill with grey-on-black
        // spaces is skipped.
        if (!keep)
            for (uint32_t a = 0; a < 0x8000; a += 2) {
                vga_.memWrite(0xB8000 + a, 0x20);
                vga_.memWrite(0xB8001 + a, 0x07);
            }
    } else if (!keep) {
        for (int p = 0; p < 4; ++p)
            for (uint32_t o = 0; o < 0x10000; ++o) vga_.setPlane(p, uint16_t(o), 0);
    }
    // Screen on.
    vga_.portIn(0x3DA);
    vga_.portOut(0x3C0, 0x20);

    // From here the data area describes the new mode. Bit 7 of the request is not stored with the
    // mode number but in kEgaMisc below, where AH=0Fh picks it up.
    m_.poke8(kMode, md);
    int cols = text ? 80 : 40;
    m_.poke8(kColumns, uint8_t(cols));
    m_.poke8(kColumns + 1, 0);
    // 1000h bytes hold the 4000 of an 80x25 page; FA00h is the whole 320x200 screen.
    uint16_t pageSize = text ? 0x1000 : 0xFA00;
    m_.poke8(kPageSize, uint8_t(pageSize));
    m_.poke8(kPageSize + 1, uint8_t(pageSize >> 8));
    m_.poke8(kPageStart, 0);
    m_.poke8(kPageStart + 1, 0);
    for (uint32_t i = 0; i < 16; ++i) m_.poke8(kCursorPos + i, 0);
    m_.poke8(kActivePage, 0);
    m_.poke8(kCrtcPort, 0xD4);
    m_.poke8(kCrtcPort + 1, 0x03);
    m_.poke8(kModeControl, text ? 0x29 : 0x09);
    m_.poke8(kPaletteReg, text ? 0x30 : 0x3F);
    m_.poke8(kRows, 24);
    m_.poke8(kCharHeight, text ? 16 : 8);
    m_.poke8(kCharHeight + 1, 0);
    m_.poke8(kEgaMisc, keep ? 0xE0 : 0x60);
    m_.poke8(kEgaSwitches, 0x09);
    m_.poke8(kVgaFlags, 0x11);
    // The shape is stored in CGA terms, 6-7. The matching scaled lines, 0Dh and 0Eh, are already
    // in the text table's CRTC values, so setCursorShape need not run.
    m_.poke8(kCursorShape, 0x07);
    m_.poke8(kCursorShape + 1, 0x06);
    return true;
}

// ---------------------------------------------------------------- teletype

void VideoBios::teletype(uint8_t ch, uint8_t colour) {
    uint8_t page = activePage();
    int row, col;
    cursor(page, row, col);
    switch (ch) {
    case 0x07: return;  // bell: no speaker here
    case 0x08:
        // Backspace only moves, erasing nothing, and stops at the left edge instead of going up a
        // row.
        if (col > 0) --col;
        break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
        // In text modes `colour` is ignored and the cell keeps its attribute.
        putChar(page, row, col, ch, colour, !textMode());
        if (++col >= columns()) {
            col = 0;
            ++row;
        }
        break;
    }
    // Reached by a line feed as well as by wrapping at the right edge, so both scroll the same
    // way.
    if (row >= rows()) {
        // The new bottom line takes the attribute of the cell the cursor is on.
        uint8_t attr = textMode() ? uint8_t(cellAt(page, rows() - 1, col) >> 8) : 0;
        scroll(true, 1, 0, 0, rows() - 1, columns() - 1, attr, page);
        row = rows() - 1;
    }
    setCursor(page, row, col);
}

// ---------------------------------------------------------------- int 10h

void VideoBios::handle(Regs& r) {
    switch (r.ah) {
    case 0x00:
        // The result is dropped: a program asking for an unsupported mode gets no error and keeps
        // its screen.
        setMode(r.al);
        break;
    case 0x01:
        setCursorShape(r.ch, r.cl);
        break;
    case 0x02:
        setCursor(r.bh, r.dh, r.dl);
        break;
    case 0x03: {
        int row, col;
        cursor(r.bh, row, col);
        r.dh = uint8_t(row);
        r.dl = uint8_t(col);
        r.cl = m_.peek8(kCursorShape);
        r.ch = m_.peek8(kCursorShape + 1);
        break;
    }
    case 0x05:
        if (textMode() && r.al < 8) {
            m_.poke8(kActivePage, r.al);
            uint32_t base = pageBase(r.al);
            m_.poke8(kPageStart, uint8_t(base));
            m_.poke8(kPageStart + 1, uint8_t(base >> 8));
            // The start address is in cells, like the cursor's: page 1 at byte 1000h is sent as
            // 800h.
            crtcOut(0x0C, uint8_t((base / 2) >> 8));
            crtcOut(0x0D, uint8_t(base / 2));
            int row, col;
            cursor(r.al, row, col);
            // Writing the position back unchanged looks idle, but it moves the hardware cursor to
            // the new page. It works only because kActivePage was updated above.
            setCursor(r.al, row, col);
        }
        break;
    case 0x06:
    case 0x07:
        scroll(r.ah == 0x06, r.al, r.ch, r.cl, r.dh, r.dl, r.bh, activePage());
        break;
    case 0x08: {
        int row, col;
        cursor(r.bh, row, col);
        r.ax = cellAt(r.bh, row, col);
        break;
    }
    case 0x09:
    case 0x0A: {
        int row, col;
        cursor(r.bh, row, col);
        for (int i = 0; i < r.cx; ++i) {
            // Repeats run on into the following rows: from column 78 of 80, the fourth copy has c
            // = 81 and lands in column 1 of the next row. The stored cursor does not move.
            int c = col + i;
            putChar(r.bh, row + c / columns(), c % columns(), r.al, r.bl, r.ah == 0x09 || !textMode());
        }
        break;
    }
    case 0x0E:
        teletype(r.al, r.bl);
        break;
    case 0x0F:
        // Bit 7: the last mode set kept video memory.
        r.al = uint8_t(mode() | (m_.peek8(kEgaMisc) & 0x80));
        r.ah = uint8_t(columns());
        r.bh = activePage();
        break;
    case 0x10:
        switch (r.al) {
        case 0x00:
            vga_.portIn(0x3DA);
            vga_.portOut(0x3C0, r.bl & 0x1F);
            vga_.portOut(0x3C0, r.bh);
            // The index written above had bit 5 clear, which blanks the screen, so each of these
            // palette calls ends by setting it again.
            vga_.portOut(0x3C0, 0x20);
            break;
        case 0x01:
            vga_.portIn(0x3DA);
            vga_.portOut(0x3C0, 0x11);
            vga_.portOut(0x3C0, r.bh);
            vga_.portOut(0x3C0, 0x20);
            break;
        case 0x02:
            vga_.portIn(0x3DA);
            for (int i = 0; i < 17; ++i) {
                // The table at ES:DX has 17 bytes: 16 palette registers, then the border colour,
                // which belongs to index 11h.
                vga_.portOut(0x3C0, uint8_t(i < 16 ? i : 0x11));
                vga_.portOut(0x3C0, m_.rd8(FarPtr(r.es, uint16_t(r.dx + i))));
            }
            vga_.portOut(0x3C0, 0x20);
            break;
        case 0x03: {
            vga_.portIn(0x3DA);
            uint8_t mc = vga_.attr(0x10);
            mc = r.bl ? uint8_t(mc | 0x08) : uint8_t(mc & ~0x08);
            // Index 10h with bit 5 already set, so the display stays on and no closing 20h is
            // needed. Only bit 3, blink, changes.
            vga_.portOut(0x3C0, 0x30);
            vga_.portOut(0x3C0, mc);
            break;
        }
        case 0x07:
            r.bh = vga_.attr(r.bl & 0x1F);
            break;
        case 0x10:
            vga_.portOut(0x3C8, uint8_t(r.bx));
            vga_.portOut(0x3C9, r.dh);
            vga_.portOut(0x3C9, r.ch);
            vga_.portOut(0x3C9, r.cl);
            break;
        case 0x12:
            vga_.portOut(0x3C8, uint8_t(r.bx));
            for (int i = 0; i < r.cx * 3; ++i) vga_.portOut(0x3C9, m_.rd8(FarPtr(r.es, uint16_t(r.dx + i))));
            break;
        case 0x15:
            r.dh = vga_.dac(r.bx & 0xFF, 0);
            r.ch = vga_.dac(r.bx & 0xFF, 1);
            r.cl = vga_.dac(r.bx & 0xFF, 2);
            break;
        case 0x17:
            // Colour i / 3, component i % 3, wrapping past 255: with BX = 254, byte 7 is the green
            // of colour 0.
            for (int i = 0; i < r.cx * 3; ++i)
                m_.wr8(FarPtr(r.es, uint16_t(r.dx + i)), vga_.dac((r.bx + i / 3) & 0xFF, i % 3));
            break;
        default: break;
        }
        break;
    case 0x12:
        // Other BL values leave the registers as they came.
        if (r.bl == 0x10) {  // EGA information: colour, 256 KB
            r.bh = 0x00;
            r.bl = 0x03;
            r.ch = 0x00;
            r.cl = 0x09;
        }
        break;
    case 0x1A:
        if (!dccService_) break;  // a BIOS without the service leaves everything
        // AL = 1Ah on return is how a caller knows that the service exists.
        if (r.al == 0x00) {
            r.al = 0x1A;
            r.bl = 0x08;  // VGA with colour display
            r.bh = 0x00;
        } else if (r.al == 0x01) {
            r.al = 0x1A;
        }
        break;
    default: break;
    }
}

}  // namespace pel
