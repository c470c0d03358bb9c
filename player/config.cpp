/*
 * Loads the player's settings from up to four text files, later ones overriding earlier ones value
 * by value. ConfigFiles picks the files, ReadConfigFile finds the sections in each, and
 * ReadSection calls a section's handler for its lines. Handlers and value readers get no text as
 * an argument: they work on the line that NextLine last put into ConfigLine, so it must stay
 * unchanged until the handler returns. A number or boolean that can't be understood leaves its
 * setting as it was.
 */
#include "config.hpp"

#include "paths.hpp"
#include "strings.hpp"

namespace pel::player {

namespace {
// The cast matters where char is signed: there an FFh byte is -1 and would not equal the int 0xFF.
bool isBlank(char c) { return c == 0x00 || c == 0x09 || c == 0x20 || c == char(0xFF); }

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
    return v;
}

// The text behind the line's first "=", or the whole line without one.
std::string_view afterEquals(std::string_view line) {
    size_t eq = line.find('=');
    return eq == std::string_view::npos ? line : line.substr(eq + 1);
}
}  // namespace

void TrimBlanks(rt::PString<255>& s) { s = trimmed(s.view()); }

// The argument order decides which side may be longer. Keys and boolean words are looked for at
// the start of the file's text, which may run on; a section header from the file is the beginning,
// so it may be cut short. An empty beginning matches everything.
bool IsPrefixOf(std::string_view whole, std::string_view beginning) {
    if (beginning.size() > whole.size()) return false;
    for (size_t i = 0; i < beginning.size(); ++i)
        if (rt::UpCase(whole[i]) != rt::UpCase(beginning[i])) return false;
    return true;
}

// "5 #x" holds no ";", so all 4 characters count; in "5 #x;y" the value ends at 2, before the "#".
size_t ValueEnd(std::string_view v) {
    size_t semi = v.find(';');
    if (semi == std::string_view::npos) return v.size();
    size_t other = v.substr(0, semi).find_first_of(":#");
    return other == std::string_view::npos ? semi : other;
}

// ---------------------------------------------------------------- files

void ConfigReader::ConfigFiles() {
    rt::PathParts own = rt::SplitPath(rt_.ProgramPath());
    // For a program file named ZT the pair below is already these two files. Otherwise the general
    // files are read first, so that the program's own can override them; in each pair the current
    // directory overrides the program's.
    if (own.name.view() != "ZT") {
        ReadConfigFile(std::string(own.dir.view()) + "ZT.CFG");
        ReadConfigFile("ZT.CFG");
    }
    std::string cfg = std::string(own.name.view()) + ".CFG";
    ReadConfigFile(std::string(own.dir.view()) + cfg);
    ReadConfigFile(cfg);
}

bool ConfigReader::NextLine(rt::TextFile& f) {
    if (f.Eof()) return false;
    f.ReadLine(ConfigLine);
    // Trimming here lets the callers test the first character for "[" or a comment mark even on an
    // indented line.
    TrimBlanks(ConfigLine);
    return true;
}

void ConfigReader::SkipToSection(rt::TextFile& f) {
    while (NextLine(f))
        if (!ConfigLine.empty() && ConfigLine[0] == '[') return;
}

// Stops at the next header and leaves it in ConfigLine, where ReadConfigFile picks it up; reading
// one line further would lose that section.
void ConfigReader::ReadSection(rt::TextFile& f, Handler h) {
    while (NextLine(f)) {
        if (ConfigLine.empty()) continue;
        char c = ConfigLine[0];
        if (c == '[') return;
        if (c == ';' || c == ':' || c == '#') continue;
        (this->*h)();
    }
}

void ConfigReader::ReadConfigFile(std::string_view name) {
    static constexpr struct {
        const char* name;
        Handler handler;
    } kSections[] = {
        {"[ZT-SBlaster]", &ConfigReader::SBlasterSection}, {"[ZT-SBPro]", &ConfigReader::SBProSection},
        {"[ZT-PlayMod]", &ConfigReader::PlayModSection},   {"[ZT-DAC]", &ConfigReader::DacSection},
        {"[ZT-Misc]", &ConfigReader::MiscSection},         {"[ZT-Screen]", &ConfigReader::ScreenSection},
    };
    rt::TextFile f(rt_);
    f.Reset(name.substr(0, 79));
    if (rt_.IoResult()) return;
    ConfigLine.clear();
    while (!f.Eof()) {
        SkipToSection(f);
        bool readOne = true;
        // An unknown header leaves readOne false, and the outer loop then skips to the next
        // header.
        while (readOne && !ConfigLine.empty() && ConfigLine[0] == '[' && !f.Eof()) {
            readOne = false;
            for (const auto& sec : kSections) {
                // After ReadSection the scan goes on with the header now in ConfigLine. If a file
                // holds SBlaster, DAC and SBPro in that order, the first pass reads SBlaster and
                // DAC; SBPro stands earlier in the table than DAC and needs a second pass. Headers
                // may be shortened: "[ZT-D" selects [ZT-DAC].
                if (IsPrefixOf(sec.name, ConfigLine.view())) {
                    ReadSection(f, sec.handler);
                    readOne = true;
                }
            }
        }
    }
    // A read error ends the file; the values read so far stay.
    rt_.IoResult();
    f.Close();
    // Taken so that a failed close isn't left pending for the check after the next Reset.
    rt_.IoResult();
}

// ---------------------------------------------------------------- values

bool ConfigReader::ConfigString(rt::PString<255>& dest) {
    // Quoted text keeps its blanks and comment marks, and a doubled quote stands for one. From
    // 'it''s' ;x the first round takes "it" and a quote, the second takes "s", and the rest is
    // dropped because it holds no further quote. dest is written in any case, so an empty value
    // clears it.
    std::string_view v = trimmed(afterEquals(ConfigLine.view()));
    rt::PString<255> r;
    while (!v.empty()) {
        if (v[0] == '\'') {
            v.remove_prefix(1);
            size_t close = v.find('\'');
            if (close == std::string_view::npos) {
                // Without a closing quote the rest of the line is the value, comment marks
                // included, up to 253 characters.
                r += v.substr(0, 253);
                v = {};
                break;
            }
            r += v.substr(0, close);
            if (close + 1 < v.size() && v[close + 1] == '\'') r += '\'';
            v = v.substr(close + 1);
            if (v.find('\'') == std::string_view::npos) v = {};
        } else {
            r = trimmed(v.substr(0, ValueEnd(v)));
            v = {};
        }
    }
    dest = r;
    return true;
}

bool ConfigReader::ConfigPath(rt::PString<79>& dest) {
    rt::PString<79> v;
    ConfigString(v);
    dest = rt::ExpandPath(rt_, v.view());
    return true;
}

bool ConfigReader::ConfigNumber(int32_t& dest) {
    std::string_view line = ConfigLine.view();
    size_t end = ValueEnd(line);
    size_t eq = line.find('=');
    size_t start = eq == std::string_view::npos ? 0 : eq + 1;
    // The end is sought in the whole line, so a comment mark before the "=" puts it ahead of
    // start. "Volume ; x=5" gives end 7 and start 11; without the test, end - start would wrap and
    // the commented 5 would be read.
    std::string_view v = start <= end ? trimmed(line.substr(start, end - start)) : std::string_view{};
    int32_t n = 0;
    if (v.size() > 3 && v[0] == '[') {
        size_t close = v.find(']');
        if (close == std::string_view::npos) return false;
        if (!rt::ParseNumber(v.substr(1, close - 1), n)) return false;
        // A bracketed number is a 20-bit address, and the four bytes there supply the value.
        // [74565] is 12345h, which gives segment 1000h and offset 2345h; higher bits are dropped.
        uint32_t a = uint32_t(n);
        FarPtr at(uint16_t(((a >> 16) & 0x0F) << 12), uint16_t(a));
        dest = int32_t(rt_.cpu().rd32(at));
        return true;
    }
    if (!rt::ParseNumber(v, n)) return false;
    dest = n;
    return true;
}

bool ConfigReader::ConfigWord(uint16_t& dest) {
    int32_t n;
    if (!ConfigNumber(n)) return false;
    // Keeps the low 16 bits: 70000 becomes 4464, -1 becomes FFFFh.
    dest = uint16_t(n);
    return true;
}

bool ConfigReader::ConfigByte(uint8_t& dest) {
    int32_t n;
    if (!ConfigNumber(n)) return false;
    // Keeps the low 8 bits: 300 becomes 44.
    dest = uint8_t(n);
    return true;
}

// A word only has to begin the value, so "Yes" is true through "Y" and "10" through "1". A value
// that starts with none of the words, such as "On", leaves dest unchanged.
bool ConfigReader::ConfigBool(bool& dest) {
    static constexpr const char* kTrue[] = {"S", "Y", "OUI", "DA", "POR", "TAMB", "ALSO", "TRUE", "VERD", "CIER", "1"};
    static constexpr const char* kFalse[] = {"N", "PAS", "TAMP", "FALS", "0"};
    rt::PString<255> v;
    ConfigString(v);
    for (const char* w : kTrue)
        if (IsPrefixOf(v.view(), w)) {
            dest = true;
            return true;
        }
    for (const char* w : kFalse)
        if (IsPrefixOf(v.view(), w)) {
            dest = false;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- sections
// Every key of the section is tested; each one that begins the line reads it.

#define PEL_KEY(name, reader, dest) \
    if (IsPrefixOf(line, name)) reader(dest)

void ConfigReader::SBlasterSection() {
    std::string_view line = ConfigLine.view();
    PEL_KEY("IRQ", ConfigWord, s_.IRQ);
    PEL_KEY("Port", ConfigWord, s_.Port);
    PEL_KEY("DMA", ConfigWord, s_.DMA);
    PEL_KEY("SbSplTimeout", ConfigWord, s_.SbSplTimeout);
    PEL_KEY("HiSpeedDMA", ConfigBool, s_.HiSpeedDMA);
}

void ConfigReader::SBProSection() {
    std::string_view line = ConfigLine.view();
    PEL_KEY("MasterVol", ConfigByte, s_.MasterVol);
    PEL_KEY("DACVol", ConfigByte, s_.DACVol);
    PEL_KEY("FMVol", ConfigByte, s_.FMVol);
    PEL_KEY("Filter", ConfigBool, s_.Filter);
}

// No key here begins another one. Adding a key such as "Filter" would also catch the lines for
// FilterOn, FilterOff, FilterIsOn and FilterChange.
void ConfigReader::PlayModSection() {
    std::string_view line = ConfigLine.view();
    PEL_KEY("PermitFade", ConfigBool, s_.PermitFade);
    PEL_KEY("FadeSpeed", ConfigWord, s_.FadeSpeed);
    PEL_KEY("LoopMod", ConfigBool, s_.LoopMod);
    PEL_KEY("ForceLoopMod", ConfigBool, s_.ForceLoopMod);
    PEL_KEY("ShellLoopMod", ConfigBool, s_.ShellLoopMod);
    PEL_KEY("SampleFreq", ConfigWord, s_.SampleFreq);
    PEL_KEY("TicksPerSec", ConfigWord, s_.TicksPerSec);
    PEL_KEY("ShellFreq", ConfigWord, s_.ShellFreq);
    PEL_KEY("MaxFreq", ConfigWord, s_.MaxFreq);
    PEL_KEY("Volume", ConfigByte, s_.Volume);
    PEL_KEY("Device", ConfigString, s_.Device);
    PEL_KEY("FilterOn", ConfigByte, s_.FilterOn);
    PEL_KEY("FilterOff", ConfigByte, s_.FilterOff);
    PEL_KEY("FilterIsOn", ConfigBool, s_.FilterIsOn);
    PEL_KEY("CanFallBack", ConfigBool, s_.CanFallBack);
    PEL_KEY("FilterChange", ConfigBool, s_.FilterChange);
    PEL_KEY("BassFilter", ConfigBool, s_.BassFilter);
    PEL_KEY("DMAOffset", ConfigWord, s_.DMAOffset);
    PEL_KEY("LowQuality", ConfigBool, s_.LowQuality);
}

// "Port" is also a key of the SBlaster section; here it goes to DacPort, so the handler alone
// keeps the two apart.
void ConfigReader::DacSection() {
    std::string_view line = ConfigLine.view();
    PEL_KEY("Port", ConfigWord, s_.DacPort);
    PEL_KEY("LPort", ConfigWord, s_.LPort);
    PEL_KEY("RPort", ConfigWord, s_.RPort);
}

void ConfigReader::MiscSection() {
    std::string_view line = ConfigLine.view();
    PEL_KEY("ShellPath", ConfigPath, s_.ShellPath);
    PEL_KEY("ShellParams", ConfigString, s_.ShellParams);
    PEL_KEY("Language", ConfigPath, s_.Language);
    PEL_KEY("ModPath", ConfigPath, s_.ModPath);
}

#undef PEL_KEY

}  // namespace pel::player
