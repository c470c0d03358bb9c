/*
 * Runs the keyboard menus that edit the sound settings in place, open the notes viewer or leave
 * the program. MainMenu is the outer loop: it fills the list, hands it to RunMenu and branches on
 * the value that comes back. The Choose methods refill the same list, end it with a kBack entry
 * and store the result in the configuration unless it is kBack. As the list is shared, it has to
 * be filled again before each RunMenu.
 */
#include "menus.hpp"

#include <cstdio>

#include "notes.hpp"

namespace pel::setup {

void ClearMenu(MenuList& list) { list.Count = 0; }

// Entries beyond kMax are dropped silently. ClearMenu resets just the count, so slots past it
// still hold old entries.
void AddMenuItem(MenuList& list, const MenuItem& item) {
    if (list.Count >= MenuList::kMax) return;
    MenuItem& slot = list.Items[list.Count++];
    slot.Caption = item.Caption.substr(0, 60);
    slot.Value = item.Value;
}

namespace {

// Moves the selection for one key; returns false for a key that is no move.
bool Move(uint8_t key, int& selected, int count) {
    // Up and Down may step out to 0 or count + 1, which RunMenu then wraps to the other end; the
    // page keys stop at the ends instead. With 8 entries, PgDn from 2 gives 7 and from 4 gives 8.
    switch (key) {
    case 0x48: --selected; break;                                            // Up
    case 0x50: ++selected; break;                                            // Down
    case 0x47: selected = 1; break;                                          // Home
    case 0x4F: selected = count; break;                                      // End
    case 0x49: selected = selected > 5 ? selected - 5 : 1; break;            // PgUp
    case 0x51: selected = selected + 5 <= count ? selected + 5 : count; break;  // PgDn
    default: return false;
    }
    return true;
}

// The keypad digits act as the arrows and page keys they carry.
uint8_t KeypadScan(uint8_t ch) {
    // 0 means no move, so RunMenu ignores the character.
    switch (ch) {
    case '8': return 0x48;
    case '2': return 0x50;
    case '7': return 0x47;
    case '1': return 0x4F;
    case '9': return 0x49;
    case '3': return 0x51;
    default: return 0;
    }
}

}  // namespace

// The list must hold at least one entry, since Enter or the space bar returns the selected one's
// Value unchecked. Entries past the panel's 13 rows could be selected but would not be drawn.
uint16_t Menus::RunMenu(uint16_t initial) {
    const int count = list_.Count;
    // Stays on the first entry if none has the initial value; among equal values the last one
    // wins.
    int selected = 1;
    for (int i = 1; i <= count; ++i)
        if (list_.Items[i - 1].Value == initial) selected = i;
    for (;;) {
        for (int i = 1; i <= count; ++i)
            screen_.DrawMenuLine("         " + list_.Items[i - 1].Caption, i == selected ? 0x0F : 0x6F, i - 1);
        uint16_t key = screen_.GetKey();
        uint8_t ch = uint8_t(key), scan = uint8_t(key >> 8);
        // Cursor keys come without a character, so the scan code tells them apart; keypad digits
        // come as characters and go through KeypadScan.
        if (ch == 0) {
            Move(scan, selected, count);
        } else if (ch == 0x1B) {
            return kBack;
        } else if (ch == 0x0D || ch == 0x0A || ch == ' ') {
            return list_.Items[selected - 1].Value;
        } else if (uint8_t s = KeypadScan(ch)) {
            Move(s, selected, count);
        }
        if (selected > count) selected = 1;
        if (selected < 1) selected = count;
    }
}

// Clears the panel afterwards because a submenu may have 13 rows, and the main menu's eight would
// leave the lower ones standing.
uint16_t Menus::SubMenu(uint16_t current) {
    uint16_t result = RunMenu(current);
    screen_.ClearMenuArea();
    return result;
}

void Menus::ChooseDevice() {
    screen_.ClearMenuArea();
    ClearMenu(list_);
    // The values are the indexes of the caption table, so DeviceIndex stays within 0 to 5 and the
    // cast below loses nothing.
    for (uint16_t i = 0; i < 6; ++i) AddMenuItem(list_, {kDeviceCaptions[i], i});
    AddMenuItem(list_, {"Go to previous menu", kBack});
    uint16_t r = SubMenu(config_.DeviceIndex);
    if (r != kBack) config_.DeviceIndex = uint8_t(r);
}

void Menus::ChooseRate() {
    if (config_.DeviceIndex == kNoSound) return;
    // Twelve rates and the way back fill the 13 panel rows exactly. The blank after \xFA also ends
    // the hex escape; a hex digit there would be taken into it.
    static const struct {
        const char* caption;
        uint16_t value;
    } kRates[] = {
        {" 8000   386SX or Trident VGA", 8000}, {"10000          \xFA          ", 10000},
        {"12000          \xFA          ", 12000}, {"14000          \xFA          ", 14000},
        {"16000   Our 386/25+ET-4000", 16000}, {"18000          \xFA          ", 18000},
        {"20000          \xFA          ", 20000}, {"22000          \xFA          ", 22000},
        {"26000          \xFA          ", 26000}, {"32000          \xFA          ", 32000},
        {"38000          \xFA          ", 38000}, {"44000   486 or higher.    ", 44000},
    };
    screen_.ClearMenuArea();
    ClearMenu(list_);
    for (const auto& r : kRates) AddMenuItem(list_, {r.caption, r.value});
    AddMenuItem(list_, {"Go to previous menu", kBack});
    uint16_t r = SubMenu(config_.RateHz);
    if (r != kBack) config_.RateHz = r;
}

void Menus::ChoosePort() {
    screen_.ClearMenuArea();
    ClearMenu(list_);
    // Offers 0x200 to 0x2B0 in steps of 16; i = 2 gives 0x220, the default.
    for (uint16_t i = 0; i < 12; ++i)
        AddMenuItem(list_, {"Port number 2" + HexByte(uint8_t(16 * i)) + "h", uint16_t(0x200 + 16 * i)});
    AddMenuItem(list_, {"Go to previous menu", kBack});
    uint16_t r = SubMenu(config_.BasePort);
    if (r != kBack) config_.BasePort = r;
}

void Menus::ChooseIrq() {
    // A current IRQ that is not listed opens the menu on its first entry, and going back keeps it.
    static const uint16_t kIrqs[] = {2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15};
    screen_.ClearMenuArea();
    ClearMenu(list_);
    for (uint16_t irq : kIrqs) {
        char caption[24];
        std::snprintf(caption, sizeof caption, "IRQ number %2u", unsigned(irq));
        AddMenuItem(list_, {caption, irq});
    }
    AddMenuItem(list_, {"Go to previous menu", kBack});
    uint16_t r = SubMenu(config_.IrqNumber);
    if (r != kBack) config_.IrqNumber = r;
}

void Menus::ChooseDma() {
    // Channel 4 is not offered; on the AT it links the two DMA controllers.
    static const uint16_t kChannels[] = {0, 1, 3, 5, 6, 7};
    screen_.ClearMenuArea();
    ClearMenu(list_);
    for (uint16_t ch : kChannels) {
        char caption[24];
        std::snprintf(caption, sizeof caption, "DMA channel %2u", unsigned(ch));
        AddMenuItem(list_, {caption, ch});
    }
    AddMenuItem(list_, {"Go to previous menu", kBack});
    uint16_t r = SubMenu(config_.DmaChannel);
    if (r != kBack) config_.DmaChannel = r;
}

// DeviceIndex is used unchecked and must be 0 to 5. Without sound the other settings are left off
// the line but keep their values.
std::string Menus::StatusText() const {
    std::string s = std::string("Device: ") + kDeviceCaptions[config_.DeviceIndex];
    if (config_.DeviceIndex != kNoSound)
        s += ", Rate = " + std::to_string(config_.RateHz) + ", Port " + HexWord(config_.BasePort) + "h, IRQ " +
             std::to_string(config_.IrqNumber) + ", DMA " + std::to_string(config_.DmaChannel);
    return s;
}

void Menus::MainMenu() {
    static const struct {
        const char* caption;
        uint16_t value;
    } kMain[] = {{"Run the demo", 0},
                 {"Select sound device", 1},
                 {"Choose sampling rate", 2},
                 {"Set soundcard port number", 3},
                 {"Set soundcard IRQ", 4},
                 {"Set soundcard DMA channel", 5},
                 {"Notes of interest", 6},
                 {"Exit to DOS", kBack}};
    uint16_t choice = 0;
    do {
        // Drawn on each pass so that a setting changed in a submenu shows at once.
        screen_.DrawStatusLine(StatusText());
        ClearMenu(list_);
        for (const auto& m : kMain) AddMenuItem(list_, {m.caption, m.value});
        // Passing the last choice back in keeps the selection on the entry just used.
        choice = RunMenu(choice);
        switch (choice) {
        case 1: ChooseDevice(); break;
        case 2: ChooseRate(); break;
        case 3: ChoosePort(); break;
        case 4: ChooseIrq(); break;
        case 5: ChooseDma(); break;
        case 6: notes_.ShowNotes(); break;
        // Esc arrives here as well as "Exit to DOS"; "Run the demo" instead ends the loop and
        // returns to the caller.
        case kBack:
            screen_.SetTextMode();
            screen_.runtime().Halt(1);
        default: break;
        }
    } while (choice != 0);
}

}  // namespace pel::setup
