/*
 * Turns a timed key script into press and release events and plays them into the keyboard model on
 * the virtual clock. ParseKeyScript splits the text at commas, resolves key names to scan codes
 * and returns the events sorted by time. KeyScript holds such a sorted list, with next_ as the
 * index of the first event not yet played, and keeps one machine timer armed for that event. When
 * the timer fires, the due events go to the keyboard and the timer is set for the next one; adding
 * events drops the played ones, merges the rest and arms the timer again.
 */
#include "keys.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "keyboard.hpp"

namespace pel {

namespace {

struct KeyName {
    const char* name;
    uint8_t scan;
    bool extended;
};

// Names are in lower case because LookUp lowers its input before comparing. The extended flag is
// part of a key's identity: "up" and "kp8" share 0x48, and "enter" and "kpenter" share 0x1C, so
// the scan code alone does not tell them apart. Comma and slash need names because the script
// syntax uses those characters itself.
constexpr KeyName kNames[] = {
    {"enter", 0x1C, false},     {"return", 0x1C, false},    {"esc", 0x01, false},        {"escape", 0x01, false},
    {"space", 0x39, false},     {"tab", 0x0F, false},       {"backspace", 0x0E, false},  {"bksp", 0x0E, false},
    {"up", 0x48, true},         {"down", 0x50, true},       {"left", 0x4B, true},        {"right", 0x4D, true},
    {"pgup", 0x49, true},       {"pageup", 0x49, true},     {"pgdn", 0x51, true},        {"pagedown", 0x51, true},
    {"home", 0x47, true},       {"end", 0x4F, true},        {"ins", 0x52, true},         {"insert", 0x52, true},
    {"del", 0x53, true},        {"delete", 0x53, true},     {"f1", 0x3B, false},         {"f2", 0x3C, false},
    {"f3", 0x3D, false},        {"f4", 0x3E, false},        {"f5", 0x3F, false},         {"f6", 0x40, false},
    {"f7", 0x41, false},        {"f8", 0x42, false},        {"f9", 0x43, false},         {"f10", 0x44, false},
    {"f11", 0x57, false},       {"f12", 0x58, false},       {"ctrl", 0x1D, false},       {"shift", 0x2A, false},
    {"rshift", 0x36, false},    {"alt", 0x38, false},       {"capslock", 0x3A, false},   {"numlock", 0x45, false},
    {"scrolllock", 0x46, false}, {"break", Keyboard::kBreakScan, true}, {"pause", Keyboard::kPauseScan, true},
    {"minus", 0x0C, false},     {"equals", 0x0D, false},    {"lbracket", 0x1A, false},   {"rbracket", 0x1B, false},
    {"semicolon", 0x27, false}, {"quote", 0x28, false},     {"backquote", 0x29, false},  {"backslash", 0x2B, false},
    {"comma", 0x33, false},     {"period", 0x34, false},    {"dot", 0x34, false},        {"slash", 0x35, false},
    {"kpenter", 0x1C, true},    {"kpstar", 0x37, false},    {"kpminus", 0x4A, false},    {"kpplus", 0x4E, false},
    {"kp0", 0x52, false},       {"kp1", 0x4F, false},       {"kp2", 0x50, false},        {"kp3", 0x51, false},
    {"kp4", 0x4B, false},       {"kp5", 0x4C, false},       {"kp6", 0x4D, false},        {"kp7", 0x47, false},
    {"kp8", 0x48, false},       {"kp9", 0x49, false},       {"kpdot", 0x53, false},
};

// Scan codes of a to z and 0 to 9 on the US layout.
constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit's value, so 0 comes first although its key sits after 9: its code 0x0B
// follows 0x0A for 9.
constexpr uint8_t kDigits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

std::string Lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 0x7F.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks and tabs, not line breaks, so a newline next to a key name stays in it and the
// name is not found.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Single letters and digits go through the two arrays, longer names through a linear search of
// kNames. On failure scan and extended keep their old values.
bool LookUp(const std::string& name, uint8_t& scan, bool& extended) {
    std::string n = Lower(name);
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') {
        scan = kLetters[n[0] - 'a'];
        extended = false;
        return true;
    }
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') {
        scan = kDigits[n[0] - '0'];
        extended = false;
        return true;
    }
    for (const KeyName& k : kNames)
        if (n == k.name) {
            scan = k.scan;
            extended = k.extended;
            return true;
        }
    return false;
}

// Virtual seconds: a plain non-negative decimal number.
bool ParseSeconds(const std::string& text, Time& out) {
    std::string t = Trim(text);
    // The character filter keeps out forms strtod would accept, such as signs, exponents, hex,
    // "inf" and "nan". The end check below then catches what passes the filter but is no number,
    // such as "." or "1.2.3".
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (!end || *end || !std::isfinite(v) || v > kMaxHostSeconds) return false;
    out = Time(std::llround(v * double(kPicosPerSecond)));
    return true;
}

}  // namespace

// Builds the events in a local vector and hands them to out at the very end, so a bad item leaves
// out as it was. Parsing stops at the first error.
bool ParseKeyScript(const std::string& script, std::vector<KeyEvent>& out, std::string& err) {
    std::vector<KeyEvent> events;
    if (Trim(script).empty()) {  // no keys at all
        out.clear();
        return true;
    }
    size_t pos = 0;
    // The <= lets a trailing comma produce one last empty item, which is accepted once an event
    // exists: "1:a," is fine, while "," and "1:a,,2:b" are errors.
    while (pos <= script.size()) {
        size_t comma = script.find(',', pos);
        std::string item = Trim(script.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? script.size() + 1 : comma + 1;
        if (item.empty()) {
            if (comma == std::string::npos && !events.empty()) break;
            err = "key script: empty item (items are TIME:KEY[/HOLD], separated by commas)";
            return false;
        }
        // Sets the message and returns false, so a caller can report and leave in one statement.
        auto bad = [&](const std::string& why) {
            err = "key script item '" + item + "': " + why;
            return false;
        };
        size_t colon = item.find(':');
        if (colon == std::string::npos) return bad("expected TIME:KEY[/HOLD]");
        Time at = 0, hold = kPicosPerSecond / 10;
        if (!ParseSeconds(item.substr(0, colon), at)) return bad("TIME must be a number of seconds");
        std::string key = item.substr(colon + 1);
        size_t slash = key.find('/');
        if (slash != std::string::npos) {
            // The test for zero also refuses a hold so short that it rounds to 0 ps. Without it
            // the press and the release would fall on the same instant.
            if (!ParseSeconds(key.substr(slash + 1), hold) || hold == 0)
                return bad("HOLD must be a positive number of seconds");
            key = key.substr(0, slash);
        }
        key = Trim(key);
        // Modifiers: Ctrl+, Shift+, Alt+ in front of the key.
        std::vector<KeyEvent> mods;
        // Peels modifiers off the front: "Ctrl+Alt+Del" leaves two entries in mods and "Del" as
        // the key. A plus at the very end stops the loop, so "Ctrl+" is looked up whole and
        // reported as an unknown key.
        for (;;) {
            size_t plus = key.find('+');
            if (plus == std::string::npos || plus + 1 == key.size()) break;
            std::string mod = Lower(Trim(key.substr(0, plus)));
            uint8_t sc;
            if (mod == "ctrl") sc = 0x1D;
            else if (mod == "shift") sc = 0x2A;
            else if (mod == "alt") sc = 0x38;
            else return bad("unknown modifier '" + key.substr(0, plus) + "' (Ctrl, Shift or Alt)");
            mods.push_back({at, sc, false, true});
            key = Trim(key.substr(plus + 1));
        }
        KeyEvent k{at, 0, false, true};
        if (key.empty() || !LookUp(key, k.scan, k.extended)) return bad("unknown key '" + key + "'");
        // Modifiers go down before the key and come up after it, in reverse order. "1:Ctrl+C"
        // gives Ctrl down and C down at 1 s, then C up and Ctrl up at 1.1 s.
        for (const KeyEvent& m : mods) events.push_back(m);
        events.push_back(k);
        k.at = at + hold;
        k.down = false;
        events.push_back(k);
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) events.push_back({at + hold, it->scan, false, false});
    }
    // Holds may overlap: "1:a/2,2:b" has b pressed and released while a is down. The sort must be
    // stable, since a modifier and its key share one time and their order would otherwise be lost.
    std::stable_sort(events.begin(), events.end(), [](const KeyEvent& a, const KeyEvent& b) { return a.at < b.at; });
    out = std::move(events);
    return true;
}

// The timer's callback captures this, so the object must stay at one address while registered;
// copying is deleted for that reason.
KeyScript::KeyScript(Machine& m, Keyboard& kb, std::vector<KeyEvent> events)
    : m_(m), kb_(kb), timer_([this] { fire(); }) {
    m_.addTimer(&timer_);
    add(events);
}

// The machine must still exist here, and the timer has to be unregistered before its storage goes
// away.
KeyScript::~KeyScript() { m_.removeTimer(&timer_); }

bool KeyScript::load(const std::string& script, std::string& err) {
    std::vector<KeyEvent> events;
    if (!ParseKeyScript(script, events, err)) return false;
    add(events);
    return true;
}

// Erasing the played prefix keeps the list from growing with each script and makes index 0 the
// next event again. Old events precede new ones at equal times, because they come first in the
// vector and the sort is stable.
void KeyScript::add(const std::vector<KeyEvent>& events) {
    events_.erase(events_.begin(), events_.begin() + ptrdiff_t(next_));
    next_ = 0;
    events_.insert(events_.end(), events.begin(), events.end());
    std::stable_sort(events_.begin(), events_.end(), [](const KeyEvent& a, const KeyEvent& b) { return a.at < b.at; });
    rearm();
}

void KeyScript::fire() {
    // Plays everything due, not just one event, because a key with modifiers puts several events
    // on the same instant.
    while (next_ < events_.size() && events_[next_].at <= m_.now()) {
        const KeyEvent& e = events_[next_++];
        if (e.down) kb_.keyDown(e.scan, e.extended);
        else kb_.keyUp(e.scan, e.extended);
    }
    rearm();
}

void KeyScript::rearm() {
    // An event added with a time already past is clamped to now, so it plays at once instead of
    // arming the timer in the past.
    if (next_ < events_.size()) m_.arm(timer_, std::max(events_[next_].at, m_.now()));
    else m_.disarm(timer_);
}

}  // namespace pel
