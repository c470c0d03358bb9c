/*
 * Builds full DOS paths and cuts paths into directory, name and extension. ExpandPath works on
 * text alone, except that it asks DOS for the current drive or directory when the name lacks them;
 * nothing checks that the path exists.
 */
#include "paths.hpp"

#include <vector>

#include "dos.hpp"
#include "strings.hpp"

namespace pel::rt {

std::string ExpandPath(Cpu& cpu, FarPtr scratch, std::string_view name) {
    std::string s = UpperCase(name);
    for (char& c : s)
        if (c == '/') c = '\\';

    char drive;
    if (s.size() >= 2 && s[1] == ':' && s[0] >= 'A' && s[0] <= 'Z') {
        drive = s[0];
        s.erase(0, 2);
    } else {
        drive = char('A' + dos::GetCurrentDrive(cpu));
    }

    std::string path;  // without the drive, starting with "\"
    if (!s.empty() && s[0] == '\\') {
        path = s;
    } else {
        std::string cur;
        // Drive C gives 2 + 1 = 3, as DOS counts here. If the directory can't be read, the root
        // stands in for it.
        if (dos::GetCurrentDir(cpu, scratch, uint8_t(drive - 'A' + 1), cur)) cur.clear();
        path = "\\" + cur;
        if (path.back() != '\\') path += '\\';
        path += s;
    }

    // Resolve the components.
    bool trailing = path.back() == '\\';
    // With \A\B current on C, "c:..\x/y" becomes \A\B\..\X\Y; ".." removes B and the result is
    // C:\A\X\Y.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    std::string out(1, drive);
    out += ":\\";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out += parts[k];
    }
    // A bare root already ends in a backslash.
    if (trailing && !parts.empty()) out += '\\';
    return out;
}

std::string ExpandPath(Runtime& rt, std::string_view name) {
    return ExpandPath(rt.cpu(), rt.transfer(), name);
}

// "C:\MODS\A.B.C" gives "C:\MODS\", "A" and ".B.C".
PathParts SplitPath(std::string_view path) {
    PathParts p;
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == ':') cut = i + 1;
    p.dir = path.substr(0, cut);
    std::string_view rest = path.substr(cut);
    size_t dot = rest.find('.');
    p.name = rest.substr(0, dot);
    if (dot != std::string_view::npos) p.ext = rest.substr(dot);
    return p;
}

}  // namespace pel::rt
