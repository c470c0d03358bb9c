// The configuration files: ZT.CFG and the one named after the program's own
// file, each read from the program's directory and from the current one.
// Sections of "key=value" lines set the player's settings; nothing in them
// is ever reported.
#pragma once

#include <cstdint>
#include <string_view>

#include "pstring.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "textfile.hpp"

namespace pel::player {

// Removes 00h, 09h, 20h and FFh from both ends.
void TrimBlanks(rt::PString<255>& s);
// The beginning is not longer than the whole text and equals its start
// (letters a to z compared as upper case).
bool IsPrefixOf(std::string_view whole, std::string_view beginning);
// Where a value ends: before the first ";", or before an earlier ":" or "#"
// when the text holds a ";" at all; the text's end otherwise.
size_t ValueEnd(std::string_view v);

class ConfigReader {
public:
    ConfigReader(rt::Runtime& rt, Settings& s) : rt_(rt), s_(s) {}

    void ConfigFiles();
    void ReadConfigFile(std::string_view name);

    // Value readers on the current line; each returns whether it wrote.
    bool ConfigString(rt::PString<255>& dest);
    bool ConfigNumber(int32_t& dest);
    bool ConfigWord(uint16_t& dest);
    bool ConfigByte(uint8_t& dest);
    bool ConfigBool(bool& dest);
    template <size_t N>
    bool ConfigString(rt::PString<N>& dest) {
        rt::PString<255> v;
        ConfigString(v);
        dest = v;
        return true;
    }
    bool ConfigPath(rt::PString<79>& dest);

    rt::PString<255> ConfigLine;

private:
    using Handler = void (ConfigReader::*)();
    bool NextLine(rt::TextFile& f);  // false at the end of the file
    void SkipToSection(rt::TextFile& f);
    void ReadSection(rt::TextFile& f, Handler h);
    void SBlasterSection();
    void SBProSection();
    void PlayModSection();
    void DacSection();
    void MiscSection();
    void ScreenSection() {}

    rt::Runtime& rt_;
    Settings& s_;
};

}  // namespace pel::player
