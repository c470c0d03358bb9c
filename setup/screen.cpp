#include "screen.hpp"

#include <algorithm>

namespace pel::setup {

namespace {
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint16_t kInputStatus = 0x3DA;
}  // namespace

Screen::Screen(rt::Runtime& rt) : rt_(rt), cpu_(rt.cpu()) { BuildTransitionTable(); }

void Screen::BuildTransitionTable() {
    // 400 six times, then ever faster down to 10: the picture slows as it lands.
    int i = 0, speed = 0, pos = 400;
    do {
        table_[size_t(i)] = pos;
        pos -= speed / 5;
        ++speed;
        ++i;
    } while (pos > 0 && i < kTransitionSteps);
}

void Screen::SetTextMode() {
    Regs r;
    r.ax = 0x0003;
    cpu_.Int(0x10, r);
}

void Screen::ClearAllPages() {
    SetTextMode();
    cpu_.fillBlock(FarPtr(kTextSeg, 0), 0, 16000);
}

void Screen::ClearPage(uint16_t offset) { cpu_.fillBlock(FarPtr(kTextSeg, offset), 0, 4000); }

void Screen::CopySetupScreen(uint16_t offset) { cpu_.writeBlock(FarPtr(kTextSeg, offset), kSetupScreen, 4000); }

void Screen::DrawMenuLine(std::string_view text, uint8_t attribute, int row) {
    if (row < 0 || row >= kPanelRows) return;
    if (attribute == 0) attribute = 0x6F;
    const int width = kRowWidth[row];
    const size_t n = std::min(text.size(), size_t(width));
    uint16_t off = uint16_t(((row + 9) * 80 + 8) * 2);
    for (int c = 0; c < width; ++c, off = uint16_t(off + 2)) {
        cpu_.wr8(kTextSeg, off, size_t(c) < n ? uint8_t(text[size_t(c)]) : ' ');
        cpu_.wr8(kTextSeg, uint16_t(off + 1), attribute);
    }
}

void Screen::DrawStatusLine(std::string_view text) {
    uint16_t off = 23 * 160;
    for (size_t c = 0; c < 80 || c < text.size(); ++c, off = uint16_t(off + 2)) {
        if (c >= 80 && c >= text.size()) break;
        cpu_.wr8(kTextSeg, off, c < text.size() ? uint8_t(text[c]) : ' ');
        cpu_.wr8(kTextSeg, uint16_t(off + 1), 0x02);
    }
}

void Screen::ClearMenuArea() {
    for (int row = 0; row < kPanelRows; ++row) DrawMenuLine({}, 0x6F, row);
}

// The polls halt between reads: nothing but the next device event can change
// the status bit.
// The polls halt between reads: only the next device event can change the
// status bit, and the VGA has one at each retrace start and end.
void Screen::WaitRetrace() {
    while (!(cpu_.in8(kInputStatus) & 0x08)) cpu_.Idle();
}

void Screen::WaitDisplay() {
    while (cpu_.in8(kInputStatus) & 0x08) cpu_.Idle();
}

void Screen::SetStartAddress(uint16_t a) {
    uint16_t flags = cpu_.Pushf();
    cpu_.Cli();
    cpu_.out8(kCrtcIndex, 0x0C);
    cpu_.out8(kCrtcData, uint8_t(a >> 8));
    cpu_.out8(kCrtcIndex, 0x0D);
    cpu_.out8(kCrtcData, uint8_t(a));
    cpu_.Popf(flags);
}

void Screen::SetPresetRowScan(uint8_t v) {
    cpu_.out8(kCrtcIndex, 0x08);
    uint8_t cur = cpu_.in8(kCrtcData);
    cpu_.out8(kCrtcData, uint8_t((cur & 0xE0) | (v & 0x0F)));
}

void Screen::SetScroll(int p) {
    // The start address while the picture shows (taken at the next frame),
    // the row scan in the retrace: one clean frame at position p.
    WaitDisplay();
    SetStartAddress(uint16_t((p / 16) * 80));
    WaitRetrace();
    SetPresetRowScan(uint8_t(p % 16));
}

void Screen::SetScrollAlternating(int p) {
    SetScroll(alternateFrame_ ? p : 800 - p);
    alternateFrame_ = !alternateFrame_;
}

void Screen::OpenTransition() {
    CopySetupScreen(kPage1);
    ClearPage(kPage0);
    ClearPage(kPage2);
    for (int i = kTransitionSteps; i >= 1; --i) SetScrollAlternating(table_[size_t(i - 1)]);
    CopySetupScreen(kPage0);
    SetScroll(0);
    ClearPage(kPage1);
}

void Screen::CloseTransition() {
    CopySetupScreen(kPage1);
    SetScroll(400);
    ClearPage(kPage0);
    ClearPage(kPage2);
    for (int i = 1; i <= kTransitionSteps; ++i) SetScrollAlternating(table_[size_t(i - 1)]);
}

uint16_t Screen::GetKey() {
    Regs r;
    r.ah = 0x00;
    cpu_.Int(0x16, r);
    if (r.ax == 0) rt_.Halt(rt::kBreakExitCode);  // Ctrl-Break
    return r.ax;
}

void Screen::SetTypematic(uint8_t delay, uint8_t rate) {
    Regs r;
    r.ax = 0x0305;
    r.bh = delay;
    r.bl = rate;
    cpu_.Int(0x16, r);
}

}  // namespace pel::setup
