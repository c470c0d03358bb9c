// Timed key presses for headless runs: "TIME:KEY[/HOLD],..." with TIME and
// HOLD in virtual seconds (hold 0.1 s unless given).  KEY is a key name
// (Enter, Esc, Space, Tab, Backspace, Up, Down, Left, Right, PgUp, PgDn, Home,
// End, Ins, Del, F1-F12, a letter, a digit, ...), optionally behind Ctrl+,
// Shift+ or Alt+ (Ctrl+Break too).  The presses drive the keyboard model, so
// a held key repeats at the keyboard's typematic rate.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine.hpp"

namespace pel {

class Keyboard;

struct KeyEvent {
    Time at = 0;          // virtual time
    uint8_t scan = 0;     // scan code set 1 make code
    bool extended = false;
    bool down = true;
};

// The largest virtual time, in seconds, the host takes for a key, a capture or
// the run's limit: well inside the clock's range (2^64 ps, about 1.8e7 s).
constexpr double kMaxHostSeconds = 1e7;

// Parses a script into key events in time order (an empty script has none);
// false with a message in `err`.
bool ParseKeyScript(const std::string& script, std::vector<KeyEvent>& out, std::string& err);

// Plays key events on the virtual clock.
class KeyScript {
public:
    KeyScript(Machine& m, Keyboard& kb, std::vector<KeyEvent> events = {});
    ~KeyScript();
    KeyScript(const KeyScript&) = delete;
    KeyScript& operator=(const KeyScript&) = delete;

    // Parses and adds a script; false with a message in `err` (nothing added).
    bool load(const std::string& script, std::string& err);
    void add(const std::vector<KeyEvent>& events);
    bool finished() const { return next_ >= events_.size(); }

private:
    void fire();
    void rearm();

    Machine& m_;
    Keyboard& kb_;
    std::vector<KeyEvent> events_;
    size_t next_ = 0;
    Timer timer_;
};

}  // namespace pel
