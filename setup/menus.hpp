// The setup screen's keyboard menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config.hpp"
#include "screen.hpp"

namespace pel::setup {

// Serves both as the result of Esc and as the value of the leaving entries, so no setting may use
// it; the largest value offered is the rate 44000.
constexpr uint16_t kBack = 0xFFFF;

struct MenuItem {
    std::string Caption;  // at most 60 characters
    uint16_t Value = 0;
};

struct MenuList {
    static constexpr int kMax = 20;
    MenuItem Items[kMax];
    uint16_t Count = 0;
};

void ClearMenu(MenuList& list);
void AddMenuItem(MenuList& list, const MenuItem& item);

class Notes;

// Keeps references only, so the screen, configuration, notes and list must outlive it; choices are
// written straight into the caller's configuration.
class Menus {
public:
    Menus(Screen& screen, SoundConfig& config, Notes& notes, MenuList& list)
        : screen_(screen), config_(config), notes_(notes), list_(list) {}

    uint16_t RunMenu(uint16_t initial);
    void MainMenu();
    void ChooseDevice();
    void ChooseRate();
    void ChoosePort();
    void ChooseIrq();
    void ChooseDma();
    std::string StatusText() const;

private:
    uint16_t SubMenu(uint16_t current);

    Screen& screen_;
    SoundConfig& config_;
    Notes& notes_;
    MenuList& list_;
};

}  // namespace pel::setup
