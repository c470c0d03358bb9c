/*
 * Reads the notes into a list of lines, paints them into text memory below the setup screen and
 * scrolls the display down to them and back. LoadNotes has to run before ShowNotes, which paints
 * the stored lines anew on each visit. During browsing the interrupt handler leaves scan codes in
 * one shared byte, and the frame loop takes them out and turns them into speed and position.
 */
#include "notes.hpp"

#include "textfile.hpp"

namespace pel::setup {

namespace {
void NotFound(rt::Runtime& rt) {
    rt.WriteLn("Pelumbria.Nfo not found, aborting...");
    rt.WriteLn("Get the full version of this demo!");
    rt.Halt(1);
}
}  // namespace

Notes::Notes(Screen& screen) : screen_(screen), rt_(screen.runtime()), cpu_(screen.cpu()) {}

void Notes::LoadNotes() {
    rt::TextFile file(rt_);
    file.Reset("pelumbri.nfo");
    if (rt_.IoResult() != 0) NotFound(rt_);
    lines_.clear();
    lines_.emplace_back(" Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit");
    lines_.emplace_back(" ");
    // Lines beyond what the list holds are left unread.
    do {
        // The two heading lines count towards kMaxLines, so at most 198 lines come from the file;
        // an empty file still adds one blank line.
        rt::PString<255> line;
        file.ReadLine(line);
        lines_.emplace_back(line.view());
    } while (!file.Eof() && !rt_.ioFailed() && count() < kMaxLines);
    // Taken before Close, which does nothing while an error is unread.
    bool failed = rt_.IoResult() != 0;
    file.Close();
    if (failed) NotFound(rt_);
    scrollPos_ = 800;
}

void Notes::PaintNotesLine(int row, std::string_view text) {
    // The first non-blank character's column picks the colour.
    size_t first = text.find_first_not_of(' ');
    uint8_t colour = 0;
    if (first != std::string_view::npos) {
        // Columns count from 1. Nine blanks before "Key: x" give i = 10, yellow; the colon is
        // still yellow and the rest cyan.
        size_t i = first + 1;
        if (i == 2) colour = 0x08;
        else if (text[first] == '-') colour = 0x0A;
        else if (i == 10) colour = 0x0E;
        else if (i == 17) colour = 0x0F;
        else colour = 0x03;
    }
    bool yellow = colour == 0x0E;
    // Rows count from 1: row 51 starts at byte 8000, and row 204 ends at 32640, just inside the 32
    // KB of text memory.
    uint16_t off = uint16_t((row - 1) * 160);
    size_t c = 0;
    for (; c < text.size() && c < 80; ++c) {
        uint8_t attr = (first == std::string_view::npos || c < first) ? 0 : colour;
        cpu_.wr8(kTextSeg, uint16_t(off + 2 * c), uint8_t(text[c]));
        cpu_.wr8(kTextSeg, uint16_t(off + 2 * c + 1), attr);
        if (yellow && c >= first && (text[c] == '-' || text[c] == ':')) {
            colour = 0x03;  // after the key, its value in cyan
            yellow = false;
        }
    }
    for (; c < 80; ++c) {
        cpu_.wr8(kTextSeg, uint16_t(off + 2 * c), ' ');
        cpu_.wr8(kTextSeg, uint16_t(off + 2 * c + 1), colour);
    }
}

void Notes::NotesKeyHandler() {
    uint8_t code = cpu_.in8(0x60);
    // A make code is kept until a frame has taken it, so a key pressed and
    // released within one frame still acts; releases and prefixes are ignored.
    if (!(code & 0x80)) notesKeyCode_ = code;
    uint8_t ctl = cpu_.in8(0x61);
    cpu_.out8(0x61, uint8_t(ctl | 0x80));
    cpu_.out8(0x61, ctl);
    // Without this end-of-interrupt the controller would deliver no further keyboard interrupts.
    cpu_.out8(0x20, 0x20);
}

void Notes::ShowNotes() {
    screen_.SetTypematic(0, 0);
    FarPtr oldKeyboard = GetVector(cpu_, 9);
    FarPtr handler = cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { NotesKeyHandler(); },
                                           "NotesKeyHandler");
    SetVector(cpu_, 9, handler);
    // Put the BIOS handler back whichever way the program leaves.
    int restore = rt_.AddExitProc([this, oldKeyboard] { SetVector(cpu_, 9, oldKeyboard); });

    screen_.ClearPage(kPage1);
    for (int k = 1; k <= count() && k <= kPaintable; ++k) PaintNotesLine(k + 50, lines_[size_t(k - 1)].view());

    auto show = [this](int p) { screen_.SetScroll(p); };
    // Scroll in: accelerate, glide, brake.
    int16_t v = 0;
    int p = 0;
    // Each show waits for a frame, which sets the pace. v counts sevenths of a scan line per
    // frame, so the first six steps stand still; v ends at 78 with p at 407.
    do { show(p); ++v; p += v / 7; } while (p < 400);
    do { show(p); p += v / 7; } while (p < scrollPos_ - 400);
    // Braking may pass the target or run out of speed before it; the show that follows lands
    // exactly.
    do { show(p); --v; p += v / 7; } while (p < scrollPos_ && v != 0);
    show(scrollPos_);

    v = 0;
    int hold = 0;
    uint8_t key = 0;
    do {
        if (hold > 0 || notesKeyCode_ != 0) {
            if (notesKeyCode_ != 0) {
                key = notesKeyCode_;
                notesKeyCode_ = 0;
                // Three frames bridge the gap between repeated codes, about 30 a second against
                // some 70 frames.
                hold = 3;
            }
            switch (key) {
            case 0x48: if (v > -48) --v; break;
            case 0x50: if (v < 48) ++v; break;
            case 0x49: v = int16_t(v - 3); break;
            case 0x51: v = int16_t(v + 3); break;
            default: break;
            }
            --hold;
        } else if (v > 0) {
            v = int16_t(v - 5);
        } else if (v < 0) {
            // Friction can leave v swinging between 3 and -2, which moves nothing because v / 8 is
            // then 0.
            v = int16_t(v + 5);
        }
        // v counts eighths of a scan line, so the arrows' limit of 48 means 6 lines per frame.
        scrollPos_ = int16_t(scrollPos_ + v / 8);
        if (scrollPos_ < 800) scrollPos_ = 800;
        else if (scrollPos_ > UpperLimit()) scrollPos_ = UpperLimit();
        show(scrollPos_);
    } while (key != 0x1C && key != 0x01);

    // Scroll out, the mirror of the way in.
    v = 0;
    p = scrollPos_;
    do { show(p); --v; p += v / 7; } while (p > scrollPos_ - 400);
    do { show(p); p += v / 7; } while (p > 400);
    do { show(p); ++v; p += v / 7; } while (p > 0 && v != 0);
    show(0);

    // The vector goes back before the callback is released, so that no key can reach a released
    // handler.
    SetVector(cpu_, 9, oldKeyboard);
    rt_.RemoveExitProc(restore);
    cpu_.ReleaseCallback(handler);
    screen_.SetTypematic(1, 12);
}

}  // namespace pel::setup
