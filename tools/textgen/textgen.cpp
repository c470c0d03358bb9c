// Build-time text tools for the shipped set:
//   textgen screen IN.txt OUT.cpp   the setup screen asset as a 4000-byte table
//   textgen cp437 IN.txt OUT        a UTF-8 text as code page 437 with CR LF
//   textgen sizes DIR FILE          writes the sizes of the shipped files in DIR
//                                   into FILE's size table, in place
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Unicode code points of code page 437's bytes 80h-FFh.
const char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Never returning lets callers skip any recovery: in ToCp437 the last branch leaves cp and len
// unset, which is sound only because control stops here. The exit status is 1, while main keeps 2
// for bad usage.
[[noreturn]] void Fail(const std::string& why) {
    std::cerr << "textgen: " << why << "\n";
    std::exit(1);
}

// One line of UTF-8 as code page 437 bytes.
std::string ToCp437(const std::string& utf8, const std::string& where) {
    std::string out;
    // The step is the length of the sequence just decoded, so i rests on a lead byte at the top of
    // each pass.
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        char32_t cp;
        int len;
        // The high bits of the lead byte give the length, and its low bits start the code point.
        // For E2 95 90 that is 2, then 95h, then 2550h, found at kHigh index 77 and written as
        // CDh.
        if (c < 0x80) cp = c, len = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, len = 4;
        else Fail(where + ": bad UTF-8");
        // Must come before the loop below, which reads len - 1 further bytes.
        if (i + size_t(len) > utf8.size()) Fail(where + ": cut UTF-8 sequence");
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + size_t(k)] & 0x3F);
        i += size_t(len);
        // ASCII, control codes included, passes through unchanged. The pictures the code page
        // shows for 01h-1Fh are not in kHigh, so U+263A, for one, ends the run.
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k)
            if (kHigh[k] == cp) found = k;
        if (found < 0) Fail(where + ": character U+" + std::to_string(unsigned(cp)) + " is not in code page 437");
        out += char(0x80 + found);
    }
    return out;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // CR LF and LF files give the same lines. Blank lines stay in the list, so callers can
        // count line numbers from it.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Everything is checked and built in memory before the output is opened, so bad input leaves an
// earlier output as it was. Sections may come in any order, since the legend is consulted only
// after the last line.
int Screen(const std::string& in, const std::string& out) {
    std::vector<std::string> chars, attrs;
    std::map<char, int> legend;
    std::string section;
    int n = 0;
    for (const std::string& line : ReadLines(in)) {
        ++n;
        std::string where = in + ":" + std::to_string(n);
        // This holds inside sections too: no row or legend line can begin with '#', nor with '[',
        // which starts a section.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        if (section == "[chars]" || section == "[attributes]") {
            // Rows end with a bar so trailing blanks stay visible.
            if (line.back() != '|') Fail(where + ": a row must end with '|'");
            // Conversion comes before the width check because a box-drawing character is three
            // bytes in UTF-8 but one column on screen.
            std::string row = ToCp437(line.substr(0, line.size() - 1), where);
            if (row.size() != 80) Fail(where + ": a row must hold 80 characters");
            (section == "[chars]" ? chars : attrs).push_back(row);
        } else if (section == "[legend]") {
            unsigned v = 0;
            char letter = 0;
            // %c does not skip blanks, so a space can be a legend letter. "A 1F" maps A to 31; a
            // repeated letter keeps its last value.
            if (std::sscanf(line.c_str(), "%c %x", &letter, &v) != 2 || v > 255) Fail(where + ": bad legend line");
            legend[letter] = int(v);
        } else {
            Fail(where + ": text outside a section");
        }
    }
    if (chars.size() != 25 || attrs.size() != 25) Fail(in + ": 25 character and 25 attribute rows needed");
    std::ostringstream src;
    // A const at namespace scope is private to its source file unless declared extern first, hence
    // the declaration ahead of the definition.
    src << "// Generated from " << std::filesystem::path(in).filename().string() << " by textgen.\n"
        << "#include <cstdint>\nnamespace pel::setup {\nextern const uint8_t kSetupScreen[4000];\n"
        << "const uint8_t kSetupScreen[4000] = {\n";
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            auto it = legend.find(attrs[size_t(r)][size_t(c)]);
            if (it == legend.end()) Fail(in + ": attribute letter without a legend in row " + std::to_string(r));
            // Each cell is a character byte, then its attribute, so row 1, column 2 starts at
            // offset 164. The uint8_t cast keeps bytes from 80h up from turning negative where
            // char is signed.
            src << unsigned(uint8_t(chars[size_t(r)][size_t(c)])) << ',' << it->second << ',';
        }
        src << '\n';
    }
    src << "};\n}  // namespace pel::setup\n";
    std::ofstream(out, std::ios::binary) << src.str();
    return 0;
}

int Cp437(const std::string& in, const std::string& out) {
    std::string text;
    int n = 0;
    // The last line gets CR LF even if the input lacked a final newline.
    for (const std::string& line : ReadLines(in)) text += ToCp437(line, in + ":" + std::to_string(++n)) + "\r\n";
    std::ofstream(out, std::ios::binary) << text;
    return 0;
}

int Sizes(const std::string& dir, const std::string& file) {
    // The 15 letters and the closing zero fill 16 bytes, and the zero is part of the search. The
    // sizes follow directly, in kNames order.
    static const char kMarker[16] = "PELUMBRIA:SIZES";
    static const char* const kNames[17] = {
        "PELUMBRI.NFO", "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.003", "PELUMBRI.004",
        "PELUMBRI.005", "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010",
        "PELUMBRI.011", "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.014", "PELUMBRI.015"};
    // Opening for both reading and writing requires an existing file and does not truncate it.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) Fail("cannot open " + file);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = data.find(std::string(kMarker, sizeof kMarker));
    if (at == std::string::npos || data.find(std::string(kMarker, sizeof kMarker), at + 1) != std::string::npos)
        Fail(file + ": no single size table found");
    for (int i = 0; i < 17; ++i) {
        std::error_code ec;
        auto size = std::filesystem::file_size(std::filesystem::path(dir) / kNames[i], ec);
        // A file whose size cannot be read is recorded as -1 instead of stopping the run.
        int32_t v = ec ? -1 : int32_t(size);
        // Stored low byte first whatever the host: 70000 becomes 70 11 01 00. The bytes are
        // overwritten, so FILE keeps its length.
        for (int b = 0; b < 4; ++b) data[at + 16 + size_t(4 * i + b)] = char(uint32_t(v) >> (8 * b));
    }
    // A stream that has been read needs a seek before it is written, and the data goes back from
    // the start.
    f.seekp(0);
    f.write(data.data(), std::streamsize(data.size()));
    return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "screen") == 0) return Screen(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "cp437") == 0) return Cp437(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "sizes") == 0) return Sizes(argv[2], argv[3]);
    std::cerr << "usage: textgen screen IN OUT | cp437 IN OUT | sizes DIR FILE\n";
    return 2;
}
