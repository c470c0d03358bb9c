// Find first/next (4Eh/4Fh) and FCB name parsing (29h).
//
// A search keeps its whole state in the DTA's first 21 bytes, as DOS does,
// so a find-next works after anything ran in between and two DTAs search
// independently:
//   00h  drive (3 = C:)          01h  template, 11 characters
//   0Ch  search attribute         0Dh  word: entries already returned
//   0Fh  word: directory (an index into the directories searched so far)
//   11h  dword: hash of the last name returned
// The entries of a directory come in a fixed order: "." and ".." (not in the
// root), then the names sorted.  A find-next continues after the last name
// returned (its name at 1Eh, checked against the hash), so deleting the found
// file between calls skips nothing; when that name is unusable it continues
// by count.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fs_impl.hpp"

namespace pel {

namespace {

constexpr uint8_t kDtaDrive = 3;
constexpr uint16_t kNoDir = 0xFFFF;
constexpr char kLabel[] = "PELUMBRIA  ";

struct Candidate {
    int rank = 2;  // 0 ".", 1 "..", 2 a name (so the dot entries come first)
    Name11 name{};
    uint8_t attr = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
    bool operator<(const Candidate& o) const { return rank != o.rank ? rank < o.rank : name < o.name; }
};

uint32_t NameHash(int rank, const Name11& n) {
    uint32_t h = 2166136261u ^ uint32_t(rank);
    for (char c : n) h = (h ^ uint8_t(c)) * 16777619u;
    return h | 1;  // never 0, the value of a fresh search
}

Name11 DotName(int dots) {
    Name11 n;
    n.fill(' ');
    for (int i = 0; i < dots; ++i) n[size_t(i)] = '.';
    return n;
}

void PutFound(Machine& m, FarPtr dta, const Candidate& c) {
    m.wr8(dta + 0x15, c.attr);
    m.wr16(dta + 0x16, c.time);
    m.wr16(dta + 0x18, c.date);
    m.wr32(dta + 0x1A, c.size);
    std::string name = c.rank == 2 ? DisplayName(c.name) : std::string(size_t(c.rank + 1), '.');
    if (c.attr == 0x08) {  // a volume label shows its 11 characters as 8.3
        name = DisplayName(c.name);
    }
    uint8_t buf[13] = {};
    std::memcpy(buf, name.data(), std::min<size_t>(name.size(), 12));
    m.writeBlock(dta + 0x1E, buf, 13);
    m.wr32(dta + 0x11, NameHash(c.rank, c.name));
}

std::vector<Candidate> Candidates(const std::vector<DirEntry>& entries, const std::vector<Name11>& dirs,
                                  const std::string& host, const Name11& pattern, uint8_t attr) {
    std::vector<Candidate> out;
    if (attr == 0x08) {
        Name11 label;
        std::memcpy(label.data(), kLabel, 11);
        if (dirs.empty() && MatchName(pattern, label)) {
            Candidate c;
            c.name = label;
            c.attr = 0x08;
            ToDosTime(0, c.time, c.date);
            out.push_back(c);
        }
        return out;
    }
    if ((attr & 0x10) && !dirs.empty()) {
        struct stat st {};
        stat(host.c_str(), &st);
        for (int dots = 1; dots <= 2; ++dots) {
            Candidate c;
            c.rank = dots - 1;
            c.name = DotName(dots);
            c.attr = 0x10;
            ToDosTime(st.st_mtime, c.time, c.date);
            if (MatchName(pattern, c.name)) out.push_back(c);
        }
    }
    for (const DirEntry& e : entries) {
        if (e.dir && !(attr & 0x10)) continue;
        if (!MatchName(pattern, e.name)) continue;
        Candidate c;
        c.name = e.name;
        c.attr = e.dir ? 0x10 : uint8_t(0x20 | (e.readOnly ? 1 : 0));
        c.size = e.size;
        ToDosTime(e.mtime, c.time, c.date);
        out.push_back(c);
    }
    return out;  // listDir sorts, the dot entries come first
}

}  // namespace

void FileSystem::Impl::findFirst(Regs& r, FarPtr dta) {
    std::string pattern;
    if (!readString(FarPtr(r.ds, r.dx), pattern)) return Fail(r, doserr::kPathNotFound);
    DosPath p;
    if (uint16_t err = parsePath(pattern, p)) return Fail(r, err);
    const uint8_t attr = r.cl;
    m.fillBlock(dta, 0, 0x2B);
    m.wr8(dta, kDtaDrive);
    m.wr16(dta + 0x0F, kNoDir);  // a failed search leaves nothing to go on with
    if (p.hasName && !p.wild && DeviceOf(p.name) != Dev::None) {
        // A device answers a search for its name, as DOS 3 and later do.
        Candidate c;
        std::memcpy(c.name.data(), p.name.data(), 8);
        std::memset(c.name.data() + 8, ' ', 3);
        c.attr = 0x40;
        ToDosTime(std::time(nullptr), c.time, c.date);
        m.writeBlock(dta + 1, p.name.data(), 11);
        PutFound(m, dta, c);
        r.ax = 0;
        return Ok(r);
    }
    std::string host;
    if (uint16_t err = hostDir(p.dirs, host)) return Fail(r, err);
    if (!p.hasName) return Fail(r, doserr::kNoMoreFiles);
    size_t id = std::find(searchDirs.begin(), searchDirs.end(), p.dirs) - searchDirs.begin();
    if (id == searchDirs.size()) {
        if (searchDirs.size() >= kNoDir) return Fail(r, doserr::kNoMoreFiles);
        searchDirs.push_back(p.dirs);
    }
    m.writeBlock(dta + 1, p.name.data(), 11);
    m.wr8(dta + 0x0C, attr);
    m.wr16(dta + 0x0F, uint16_t(id));
    std::vector<Candidate> list = Candidates(listDir(host, &p.name), p.dirs, host, p.name, attr);
    if (list.empty()) return Fail(r, p.wild ? doserr::kNoMoreFiles : doserr::kFileNotFound);
    m.wr16(dta + 0x0D, 1);
    PutFound(m, dta, list[0]);
    r.ax = 0;
    Ok(r);
}

void FileSystem::Impl::findNext(Regs& r, FarPtr dta) {
    const uint16_t id = m.rd16(dta + 0x0F);
    if (m.rd8(dta) != kDtaDrive || id >= searchDirs.size()) return Fail(r, doserr::kNoMoreFiles);
    const std::vector<Name11> dirs = searchDirs[id];
    std::string host;
    if (hostDir(dirs, host)) return Fail(r, doserr::kNoMoreFiles);
    Name11 pattern;
    m.readBlock(dta + 1, pattern.data(), 11);
    const uint8_t attr = m.rd8(dta + 0x0C);
    const uint16_t count = m.rd16(dta + 0x0D);
    std::vector<Candidate> list = Candidates(listDir(host, &pattern), dirs, host, pattern, attr);

    size_t next = count;
    // Where the last returned name stands now, if the DTA still holds it.
    char last[13];
    m.readBlock(dta + 0x1E, last, 13);
    last[12] = 0;
    Candidate prev;
    bool known = false;
    if (!std::strcmp(last, ".") || !std::strcmp(last, "..")) {
        prev.rank = int(std::strlen(last)) - 1;
        prev.name = DotName(prev.rank + 1);
        known = true;
    } else if (attr == 0x08) {
        std::string l(last);
        l.erase(std::remove(l.begin(), l.end(), '.'), l.end());
        prev.name.fill(' ');
        std::memcpy(prev.name.data(), l.data(), std::min<size_t>(l.size(), 11));
        known = true;
    } else {
        bool wild = false;
        known = last[0] && ParseComponent(last, prev.name, wild) && !wild;
    }
    if (known && NameHash(prev.rank, prev.name) == m.rd32(dta + 0x11))
        next = size_t(std::upper_bound(list.begin(), list.end(), prev) - list.begin());
    if (next >= list.size()) return Fail(r, doserr::kNoMoreFiles);
    m.wr16(dta + 0x0D, uint16_t(next + 1));
    PutFound(m, dta, list[next]);
    r.ax = 0;
    Ok(r);
}

// 29h: parse a file name at DS:SI into the FCB at ES:DI.
void FileSystem::Impl::parseFcbName(Regs& r) {
    const uint8_t flags = r.al;
    const FarPtr fcb(r.es, r.di);
    uint16_t si = r.si;
    auto at = [&](int d = 0) { return m.rd8(FarPtr(r.ds, uint16_t(si + d))); };
    auto upper = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; };
    auto terminator = [](uint8_t c) { return c < 0x21 || std::strchr(".\"/\\[]:|<>+=;,", c); };
    // Each scan stops after one pass over the segment, so a segment without
    // a terminator in it cannot keep the call going for ever.
    int budget = 0x10000;
    auto step = [&] {
        ++si;
        return --budget > 0;
    };

    while ((at() == ' ' || at() == '\t') && step()) {}
    if (flags & 1)
        while (at() && std::strchr(":.;,=+ \t", at()) && step()) {}
    bool badDrive = false;
    const uint8_t d0 = upper(at());
    if (d0 >= 'A' && d0 <= 'Z' && at(1) == ':') {
        const uint8_t drive = uint8_t(d0 - 'A' + 1);
        badDrive = drive != kDriveC + 1;
        m.wr8(fcb, drive);
        si += 2;
    } else if (!(flags & 2)) {
        m.wr8(fcb, 0);
    }
    // One field: characters up to a terminator, '*' filling the rest with
    // '?', characters past the field's length skipped.
    auto field = [&](uint16_t off, int len, bool keepIfAbsent, bool present) {
        char buf[8];
        std::memset(buf, ' ', 8);
        int idx = 0;
        bool any = false;
        while (!terminator(at())) {
            const uint8_t c = at();
            any = true;
            if (c == '*') {
                while (idx < len) buf[idx++] = '?';
            } else if (idx < len) {
                buf[idx++] = char(upper(c));
            }
            if (!step()) break;
        }
        if (any || present || !keepIfAbsent) m.writeBlock(fcb + off, buf, size_t(len));
    };
    field(1, 8, flags & 4, false);
    if (at() == '.') {
        ++si;
        field(9, 3, false, true);
    } else if (!(flags & 8)) {
        m.fillBlock(fcb + 9, ' ', 3);
    }
    uint8_t name[11];
    m.readBlock(fcb + 1, name, 11);
    r.si = si;
    r.al = badDrive ? 0xFF : (std::memchr(name, '?', 11) ? 1 : 0);
}

}  // namespace pel
