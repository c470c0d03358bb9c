// The setup's text-mode screen layer: the setup picture, menu rows and the
// status line in page 0, scan-line scrolling of text memory locked to the
// retrace, the open and close transitions, and the keyboard helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pelumbria/cpu.hpp"
#include "runtime.hpp"

namespace pel::setup {

constexpr uint16_t kTextSeg = 0xB800;
constexpr uint16_t kPage0 = 0x0000;
constexpr uint16_t kPage1 = 0x0FA0;
constexpr uint16_t kPage2 = 0x1F40;
constexpr int kTransitionSteps = 66;

extern const uint8_t kSetupScreen[4000];

class Screen {
public:
    explicit Screen(rt::Runtime& rt);

    void ClearAllPages();
    void SetTextMode();
    void ClearPage(uint16_t offset);
    void CopySetupScreen(uint16_t offset);
    void DrawMenuLine(std::string_view text, uint8_t attribute, int row);
    void DrawStatusLine(std::string_view text);
    void ClearMenuArea();

    void SetScroll(int p);
    void SetScrollAlternating(int p);
    void OpenTransition();
    void CloseTransition();

    // Waits for a key (int 16h AH=0): scan code high, character low.  A
    // Ctrl-Break (the BIOS stuffs 0000h) ends the program with exit code 255.
    uint16_t GetKey();
    void SetTypematic(uint8_t delay, uint8_t rate);
    void WaitRetrace();
    void WaitDisplay();
    void SetStartAddress(uint16_t a);
    void SetPresetRowScan(uint8_t v);

    const std::array<int, kTransitionSteps>& transitionTable() const { return table_; }
    Cpu& cpu() { return cpu_; }
    rt::Runtime& runtime() { return rt_; }

    static constexpr int kPanelRows = 13;
    static constexpr int kRowWidth[kPanelRows] = {47, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 58, 58};

private:
    void BuildTransitionTable();

    rt::Runtime& rt_;
    Cpu& cpu_;
    std::array<int, kTransitionSteps> table_{};
    bool alternateFrame_ = true;
};

}  // namespace pel::setup
