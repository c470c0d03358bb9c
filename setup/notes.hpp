// The notes viewer: PELUMBRI.NFO loaded at start, painted below the setup
// screen and browsed with a velocity-and-friction scroll driven by its own
// keyboard interrupt handler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pstring.hpp"
#include "screen.hpp"

namespace pel::setup {

class Notes {
public:
    static constexpr int kMaxLines = 200;
    static constexpr int kPaintable = 154;  // text memory ends inside row 204

    explicit Notes(Screen& screen);

    // Reads the notes file; a missing or unreadable file ends the program.
    void LoadNotes();
    void ShowNotes();
    void PaintNotesLine(int row, std::string_view text);

    int count() const { return int(lines_.size()); }
    int scrollPos() const { return scrollPos_; }

private:
    void NotesKeyHandler();
    // The last painted line in the bottom row (lines beyond text memory are
    // read but not painted).  With fewer lines than a screen the limits
    // would cross: keep the first page.
    int UpperLimit() const { return std::max(800, (std::min(count(), kPaintable) + 25) * 16); }

    Screen& screen_;
    rt::Runtime& rt_;
    Cpu& cpu_;
    std::vector<rt::PString<80>> lines_;
    int scrollPos_ = 800;
    volatile uint8_t notesKeyCode_ = 0;
};

}  // namespace pel::setup
