#include "song/dosfile.hpp"

#include <algorithm>
#include <vector>

namespace pel::player {

bool DosStream::Open(std::string_view path) {
    Close();
    size_t n = std::min<size_t>(path.size(), 127);
    cpu_.writeBlock(scratch_, path.data(), n);
    cpu_.wr8(scratch_ + int(n), 0);
    Regs r;
    r.ax = 0x3D00;
    r.ds = scratch_.seg;
    r.dx = scratch_.off;
    cpu_.Int(0x21, r);
    if (r.cf()) return false;
    handle_ = r.ax;
    open_ = true;
    // The file's size, then back to its start.
    Regs s;
    s.ax = 0x4202;
    s.bx = handle_;
    cpu_.Int(0x21, s);
    size_ = s.cf() ? 0 : (uint32_t(s.dx) << 16) | s.ax;
    pos_ = size_;
    Seek(0);
    return true;
}

void DosStream::Close() {
    if (!open_) return;
    Regs r;
    r.ah = 0x3E;
    r.bx = handle_;
    cpu_.Int(0x21, r);
    open_ = false;
}

int32_t DosStream::Read(FarPtr dst, uint16_t n) {
    if (!open_) return -1;
    if (n == 0) return 0;
    Regs r;
    r.ah = 0x3F;
    r.bx = handle_;
    r.cx = n;
    r.ds = dst.seg;
    r.dx = dst.off;
    cpu_.Int(0x21, r);
    if (r.cf()) return -1;
    uint16_t got = std::min<uint16_t>(r.ax, n);
    pos_ += got;
    return got;
}

bool DosStream::Seek(uint32_t pos) {
    if (!open_) return false;
    Regs r;
    r.ax = 0x4200;
    r.bx = handle_;
    r.cx = uint16_t(pos >> 16);
    r.dx = uint16_t(pos);
    cpu_.Int(0x21, r);
    if (r.cf()) return false;
    pos_ = (uint32_t(r.dx) << 16) | r.ax;
    return true;
}

namespace {
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

uint8_t CurrentDrive(Cpu& cpu) {
    Regs r;
    r.ah = 0x19;
    cpu.Int(0x21, r);
    return r.al;  // 0 = A:
}

// The current directory of drive `drive` (0 = A:) without drive or leading
// backslash, or empty.
std::string CurrentDir(Cpu& cpu, FarPtr scratch, uint8_t drive) {
    cpu.fillBlock(scratch, 0, 64);
    Regs r;
    r.ah = 0x47;
    r.dl = uint8_t(drive + 1);
    r.ds = scratch.seg;
    r.si = scratch.off;
    cpu.Int(0x21, r);
    if (r.cf()) return {};
    std::string s;
    for (int i = 0; i < 64; ++i) {
        char c = char(cpu.rd8(scratch + i));
        if (c == 0) break;
        s += c;
    }
    return s;
}
}  // namespace

std::string ExpandSongPath(Cpu& cpu, FarPtr scratch, std::string_view name) {
    std::string in;
    for (char c : name) in += c == '/' ? '\\' : Upper(c);
    uint8_t drive;
    size_t pos = 0;
    if (in.size() >= 2 && in[1] == ':' && in[0] >= 'A' && in[0] <= 'Z') {
        drive = uint8_t(in[0] - 'A');
        pos = 2;
    } else {
        drive = CurrentDrive(cpu);
    }
    std::string rest = in.substr(pos);
    std::vector<std::string> parts;
    auto push = [&](const std::string& p) {
        if (p.empty() || p == ".") return;
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
            return;
        }
        parts.push_back(p);
    };
    auto addAll = [&](const std::string& s) {
        size_t b = 0;
        while (b <= s.size()) {
            size_t e = s.find('\\', b);
            if (e == std::string::npos) e = s.size();
            push(s.substr(b, e - b));
            b = e + 1;
        }
    };
    if (rest.empty() || rest[0] != '\\') addAll(CurrentDir(cpu, scratch, drive));
    bool trailing = rest.empty() || rest.back() == '\\' || rest == "." || rest == ".." ||
                    (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\\.") == 0) ||
                    (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "\\..") == 0);
    addAll(rest);
    std::string out;
    out += char('A' + drive);
    out += ":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        out += parts[i];
        if (i + 1 < parts.size()) out += '\\';
    }
    if (trailing && !parts.empty()) out += '\\';
    return out;
}

void SplitSongPath(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
    size_t cut = path.find_last_of("\\:");
    size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    dir = std::string(path.substr(0, std::min<size_t>(start, 67)));
    std::string_view file = path.substr(start);
    size_t dot = file.find('.');
    name = std::string(file.substr(0, std::min<size_t>(dot == std::string_view::npos ? file.size() : dot, 8)));
    ext = dot == std::string_view::npos ? std::string() : std::string(file.substr(dot, 4));
}

}  // namespace pel::player
