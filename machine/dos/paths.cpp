// DOS names and paths over the host directory of drive C:.
//
// A program's path is made canonical at the DOS level first ("." dropped,
// ".." removing the previous component and stopping at the root), so no host
// ".." is ever formed.  Each component is then looked up among the visible
// entries of its host directory: host names that are valid 8.3 names (case
// folded), regular files and directories only, and symlinks only when their
// target lies within the root.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fs_impl.hpp"

namespace pel {

namespace {

// Bytes from 80h up are accepted. Zero has to fall in the first test, because strchr would find it
// as the terminator of the list.
bool IsNameChar(uint8_t c) {
    if (c <= 0x20 || c == 0x7F) return false;
    return !std::strchr("\"*+,./:;<=>?[\\]|", c);
}

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

}  // namespace

std::string DisplayName(const Name11& n) {
    std::string s;
    // The first blank ends a part, so "README  TXT" gives README.TXT and a name with a blank
    // extension gets no dot.
    for (int i = 0; i < 8 && n[size_t(i)] != ' '; ++i) s += n[size_t(i)];
    if (n[8] != ' ') {
        s += '.';
        for (int i = 8; i < 11 && n[size_t(i)] != ' '; ++i) s += n[size_t(i)];
    }
    return s;
}

bool ParseComponent(const std::string& s, Name11& out, bool& wild) {
    out.fill(' ');
    wild = false;
    int part = 0, idx = 0, baseChars = 0;
    bool starred = false;
    for (uint8_t c : s) {
        const int len = part == 0 ? 8 : 3;
        char* dst = out.data() + (part == 0 ? 0 : 8);
        if (c == '.') {
            if (part == 1) return false;
            // A dot only moves on to the extension, so "NAME." is accepted with a blank extension,
            // while a second dot is refused.
            part = 1, idx = 0, starred = false;
            continue;
        }
        if (c == '*') {
            // What follows a '*' in the same part is still checked but no longer stored: "a*b.c"
            // gives 'A', seven '?', then 'C' and two blanks.
            for (int i = idx; i < len; ++i) dst[i] = '?';
            idx = len, starred = true, wild = true;
            if (part == 0) ++baseChars;
            continue;
        }
        if (c == '?') {
            wild = true;
        } else if (!IsNameChar(c)) {
            return false;
        }
        if (part == 0) ++baseChars;
        // Characters beyond the part's length are checked and then dropped, so "longfilename"
        // becomes LONGFILE.
        if (!starred && idx < len) dst[idx] = char(Upper(c));
        ++idx;
    }
    return baseChars > 0;
}

bool HostNameIs83(const std::string& host, Name11& out) {
    size_t dot = host.find('.');
    size_t baseLen = dot == std::string::npos ? host.size() : dot;
    size_t extLen = dot == std::string::npos ? 0 : host.size() - dot - 1;
    // Lengths are tested here because ParseComponent would cut a long name instead of refusing it.
    // The empty base rule also keeps out ".", ".." and dot files.
    if (baseLen < 1 || baseLen > 8 || extLen > 3) return false;
    // "NAME." would fold to the same 8.3 form as "NAME", so the trailing dot is refused.
    if (dot != std::string::npos && extLen == 0) return false;
    for (size_t i = 0; i < host.size(); ++i)
        if (i != dot && !IsNameChar(uint8_t(host[i]))) return false;
    bool wild = false;
    return ParseComponent(host, out, wild) && !wild;
}

bool MatchName(const Name11& pattern, const Name11& name) {
    // A '?' also matches the blank padding, so the form of "*.*", eleven '?', matches names of any
    // length.
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

Dev DeviceOf(const Name11& n) {
    // Only the eight base characters count, so CON.TXT is the console too. The name must already
    // be in upper case.
    std::string base(n.data(), 8);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON") return Dev::Con;
    if (base == "NUL") return Dev::Nul;
    if (base == "AUX" || base == "COM1") return Dev::Aux;
    if (base == "PRN" || base == "LPT1") return Dev::Prn;
    return Dev::None;
}

void ToDosTime(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm {};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    // The year field counts from 1980, so earlier times become midnight on 1 January 1980.
    if (year < 1980) {
        time = 0, date = (1 << 5) | 1;
        return;
    }
    if (year > 2107) year = 2107;
    // The year has seven bits, hence the cap at 2107, and seconds are kept in steps of two. For
    // example, 15 June 1995 13:45:30 local time gives date 1ECFh and time 6DAFh.
    date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

time_t FromDosTime(uint16_t time, uint16_t date) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // With -1, mktime works out itself whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

bool FileSystem::Impl::readString(FarPtr p, std::string& s) {
    s.clear();
    // The 128th byte may only be the terminator. Without one the result is false and `s` holds the
    // bytes read so far.
    for (int i = 0; i < 128; ++i) {
        uint8_t c = m.rd8(p + i);
        if (c == 0) return true;
        s += char(c);
    }
    return false;
}

uint16_t FileSystem::Impl::parsePath(const std::string& in, DosPath& out) {
    out = DosPath{};
    std::string s = in;
    if (s.size() >= 2 && s[1] == ':') {
        if (Upper(uint8_t(s[0])) != 'C') return doserr::kPathNotFound;
        s = s.substr(2);
    }
    std::vector<Name11> comps;
    // A path without a leading separator starts at the current directory, also after a drive: with
    // \GAMES current, "C:SAVE" means \GAMES\SAVE.
    if (s.empty() || (s[0] != '\\' && s[0] != '/')) comps = cwd;
    std::vector<std::string> tokens;
    std::string cur;
    bool endsWithSep = false;
    for (char c : s) {
        if (c == '\\' || c == '/') {
            // Empty tokens are dropped, so doubled separators count as one.
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
            endsWithSep = true;
        } else {
            cur += c;
            endsWithSep = false;
        }
    }
    if (!cur.empty()) tokens.push_back(cur);
    bool lastIsName = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        const bool last = i + 1 == tokens.size();
        lastIsName = false;
        if (t == ".") continue;
        if (t == "..") {
            // This works on the names alone: "X\..\Y" becomes "Y" without a test whether X exists.
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        Name11 n;
        bool wild = false;
        if (!ParseComponent(t, n, wild)) return last && !endsWithSep ? doserr::kFileNotFound : doserr::kPathNotFound;
        if (wild && !(last && !endsWithSep)) return doserr::kPathNotFound;
        comps.push_back(n);
        lastIsName = last && !endsWithSep;
        if (lastIsName) out.wild = wild;
    }
    // A path ending in a separator, "." or ".." names a directory, so it stays wholly in `dirs`
    // with `hasName` false.
    if (lastIsName) {
        out.hasName = true;
        out.name = comps.back();
        comps.pop_back();
    }
    out.dirs = std::move(comps);
    return 0;
}

bool FileSystem::Impl::withinRoot(const std::string& hostPath) {
    char buf[PATH_MAX];
    // realpath fails for a path that does not exist, so a dangling symlink counts as outside.
    if (!realpath(hostPath.c_str(), buf)) return false;
    std::string real(buf);
    // The prefix must end at a separator, or a root of /srv/show would also admit /srv/show2. A
    // root of "/" already ends in one.
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            (root.back() == '/' || real[root.size()] == '/'));
}

std::vector<DirEntry> FileSystem::Impl::listDir(const std::string& dirPath, const Name11* pattern) {
    std::vector<DirEntry> out;
    DIR* d = opendir(dirPath.c_str());
    if (!d) return out;
    while (dirent* de = readdir(d)) {
        std::string host = de->d_name;
        DirEntry e;
        if (!HostNameIs83(host, e.name) || DeviceOf(e.name) != Dev::None) continue;
        if (pattern && !MatchName(*pattern, e.name)) continue;
        std::string full = dirPath + "/" + host;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (!withinRoot(full) || stat(full.c_str(), &st) != 0) continue;
        }
        if (S_ISDIR(st.st_mode)) {
            e.dir = true;
        } else if (!S_ISREG(st.st_mode)) {
            continue;
        }
        e.host = std::move(host);
        e.readOnly = !(st.st_mode & S_IWUSR);
        e.size = e.dir ? 0 : uint32_t(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
        e.mtime = st.st_mtime;
        out.push_back(std::move(e));
    }
    closedir(d);
    // Two host names folding to one DOS name: the upper-case one wins, else
    // the first in byte order; the other stays invisible.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        if (a.name != b.name) return a.name < b.name;
        bool ea = DisplayName(a.name) == a.host, eb = DisplayName(b.name) == b.host;
        if (ea != eb) return ea;
        return a.host < b.host;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const DirEntry& a, const DirEntry& b) { return a.name == b.name; }),
              out.end());
    return out;
}

bool FileSystem::Impl::lookup(const std::string& dirPath, const Name11& name, DirEntry& e) {
    for (DirEntry& x : listDir(dirPath, &name))
        if (x.name == name) {
            e = std::move(x);
            return true;
        }
    return false;
}

uint16_t FileSystem::Impl::hostDir(const std::vector<Name11>& dirs, std::string& host) {
    // Each step needs the host spelling found in the previous one, because host names keep their
    // case.
    host = root;
    for (const Name11& n : dirs) {
        DirEntry e;
        if (!lookup(host, n, e) || !e.dir) return doserr::kPathNotFound;
        host += "/" + e.host;
    }
    struct stat st {};
    // With no components the loop checks nothing, so this is what notices that the root itself is
    // gone.
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::kPathNotFound;
    return 0;
}

uint16_t FileSystem::Impl::resolveString(const std::string& s, Target& t) {
    t = Target{};
    if (s.empty()) return doserr::kFileNotFound;
    if (uint16_t err = parsePath(s, t.path)) return err;
    DosPath& p = t.path;
    // The root has no entry of its own, so it comes back with `hasName` and `found` both false.
    if (!p.hasName && !p.dirs.empty()) {  // "DIR\" or "DIR\..": the directory itself
        p.name = p.dirs.back();
        p.dirs.pop_back();
        p.hasName = true;
    }
    if (p.hasName && !p.wild) {
        // Devices answer to their name in any directory, with any extension.
        t.dev = DeviceOf(p.name);
        // This returns before the directory is looked up, so `hostDir` stays empty and the
        // directory in the path need not exist.
        if (t.dev != Dev::None) return 0;
    }
    if (uint16_t err = hostDir(p.dirs, t.hostDir)) return err;
    // For a wildcard name only the directory is resolved, and `found` stays false.
    if (p.hasName && !p.wild) t.found = lookup(t.hostDir, p.name, t.entry);
    return 0;
}

uint16_t FileSystem::Impl::resolve(FarPtr p, Target& t) {
    std::string s;
    if (!readString(p, s)) return doserr::kPathNotFound;
    return resolveString(s, t);
}

std::string FileSystem::Impl::fullDosPath(const std::vector<Name11>& dirs, const Name11* name) {
    std::string s = "C:";
    for (const Name11& d : dirs) {
        s += '\\';
        s += DisplayName(d);
    }
    if (name) {
        s += '\\';
        s += DisplayName(*name);
    }
    // The root alone needs its backslash; other paths end without one.
    if (s.size() == 2) s += "\\";
    return s;
}

}  // namespace pel
