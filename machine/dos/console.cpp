// The console: int 21h functions 01h-0Ch, the CON device that the file side
// reads and writes for handles 0-2, and Ctrl-Break.  Keys come from the BIOS
// (int 16h); output goes to consoleSink byte for byte.
#include <algorithm>

#include "dos.hpp"

namespace pel {

namespace {
constexpr uint32_t kBreakFlag = 0x471;  // BIOS data: bit 7 set by Ctrl-Break
constexpr uint32_t kKbdHead = 0x41A, kKbdTail = 0x41C, kKbdStart = 0x480, kKbdEnd = 0x482;
constexpr size_t kLineMax = 127;        // characters of a cooked line before its CR
}  // namespace

void Dos::consoleOut(const uint8_t* d, size_t n) {
    if (consoleSink && n) consoleSink(d, n);
}

void Dos::consoleWrite(const uint8_t* d, size_t n) {
    checkBreak();
    consoleOut(d, n);
}

bool Dos::takeBreak() {
    auto rd16 = [&](uint32_t a) { return uint16_t(m_.peek8(a) | (m_.peek8(a + 1) << 8)); };
    uint16_t start = rd16(kKbdStart), end = rd16(kKbdEnd);
    if (start == 0 || end <= start) start = 0x1E, end = 0x3E;
    uint16_t head = rd16(kKbdHead), tail = rd16(kKbdTail);
    auto dropHead = [&] {
        head = uint16_t(head + 2);
        if (head >= end) head = start;
        m_.poke8(kKbdHead, uint8_t(head));
        m_.poke8(kKbdHead + 1, uint8_t(head >> 8));
    };
    bool keyWaits = head != tail && head >= start && head < end;
    uint8_t flag = m_.peek8(kBreakFlag);
    if (flag & 0x80) {
        m_.poke8(kBreakFlag, uint8_t(flag & 0x7F));
        // The BIOS put a 0000h key behind the Ctrl-Break: it is taken with it.
        if (keyWaits && rd16(0x400u + head) == 0) dropHead();
        return true;
    }
    if (keyWaits && m_.peek8(0x400u + head) == 0x03) {  // Ctrl-C waiting
        dropHead();
        return true;
    }
    return false;
}

void Dos::checkBreak() {
    if (!takeBreak()) return;
    static const uint8_t echo[] = {'^', 'C', '\r', '\n'};
    consoleOut(echo, sizeof echo);
    Regs b;
    m_.Int(0x23, b);
    // A handler that returns with CF set asks DOS to end the program.
    if (b.cf()) terminate(0, endtype::kBreak);
}

bool Dos::keyReady(uint16_t& key) {
    Regs k;
    k.ah = 0x01;
    m_.Int(0x16, k);
    if (k.zf()) return false;
    key = k.ax;
    return true;
}

uint16_t Dos::readKey() {
    for (;;) {
        checkBreak();
        Regs k;
        k.ah = 0x00;
        m_.Int(0x16, k);
        if (k.ax != 0 && k.al != 0x03) return k.ax;
        // Ctrl-C, or the empty key the BIOS stuffs for Ctrl-Break.
        m_.poke8(kBreakFlag, uint8_t(m_.peek8(kBreakFlag) | 0x80));
        checkBreak();
    }
}

void Dos::echoChar(uint8_t c) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 7) {
        uint8_t two[] = {'^', uint8_t(c + 0x40)};
        consoleOut(two, 2);
    } else {
        consoleOut(&c, 1);
    }
}

std::string Dos::readLine(size_t maxChars, bool ctrlZEnds, bool echoLf, bool& eof) {
    std::string line;
    std::vector<uint8_t> widths;
    eof = false;
    for (;;) {
        uint16_t key = readKey();
        uint8_t c = uint8_t(key);
        if (c == 0) continue;  // extended keys do not edit here
        if (c == '\r') {
            consoleOut(reinterpret_cast<const uint8_t*>("\r\n"), echoLf ? 2 : 1);
            return line;
        }
        if (c == 0x08) {
            if (!line.empty()) {
                for (uint8_t i = 0; i < widths.back(); ++i) consoleOut(reinterpret_cast<const uint8_t*>("\b \b"), 3);
                line.pop_back();
                widths.pop_back();
            }
            continue;
        }
        if (c == 0x1B) {  // Esc cancels the line
            consoleOut(reinterpret_cast<const uint8_t*>("\\\r\n"), 3);
            line.clear();
            widths.clear();
            continue;
        }
        if (c == 0x1A && ctrlZEnds) {
            consoleOut(reinterpret_cast<const uint8_t*>("^Z\r\n"), 4);
            eof = true;
            return line;
        }
        if (line.size() >= maxChars) {
            uint8_t bell = 7;
            consoleOut(&bell, 1);
            continue;
        }
        line += char(c);
        widths.push_back(c < 0x20 && c != '\t' ? 2 : 1);
        echoChar(c);
    }
}

size_t Dos::consoleReadCooked(uint8_t* buf, size_t n) {
    if (n == 0) return 0;
    if (lineRest_.empty() && !lineEof_) {
        bool eof = false;
        std::string line = readLine(kLineMax, true, true, eof);
        lineRest_ = eof ? line : line + "\r\n";
        lineEof_ = eof;
    }
    size_t k = std::min(n, lineRest_.size());
    std::copy(lineRest_.begin(), lineRest_.begin() + long(k), buf);
    lineRest_.erase(0, k);
    if (k == 0 && lineEof_) lineEof_ = false;  // end of file, once
    return k;
}

void Dos::consoleFunction(Regs& r) {
    // A character read: an extended key gives 00h, then its scan code.
    auto getChar = [&](bool checked) -> uint8_t {
        if (pendingScan_ >= 0) {
            uint8_t s = uint8_t(pendingScan_);
            pendingScan_ = -1;
            return s;
        }
        uint16_t key;
        if (checked) {
            key = readKey();
        } else {
            Regs k;
            k.ah = 0x00;
            m_.Int(0x16, k);
            key = k.ax;
        }
        if (uint8_t(key) == 0) pendingScan_ = key >> 8;
        return uint8_t(key);
    };
    switch (r.ah) {
    case 0x01: {
        uint8_t c = getChar(true);
        if (c) echoChar(c);
        r.al = c;
        break;
    }
    case 0x02: {
        uint8_t c = r.dl;
        consoleOut(&c, 1);
        r.al = c;
        break;
    }
    case 0x06:
        if (r.dl == 0xFF) {
            uint16_t key;
            if (pendingScan_ >= 0 || keyReady(key)) {
                r.al = getChar(false);
                r.setZf(false);
            } else {
                r.al = 0;
                r.setZf(true);
            }
        } else {
            uint8_t c = r.dl;
            consoleOut(&c, 1);
            r.al = c;
        }
        break;
    case 0x07: r.al = getChar(false); break;
    case 0x08: r.al = getChar(true); break;
    case 0x09: {
        std::vector<uint8_t> s;
        for (uint32_t i = 0; i < 0x10000; ++i) {
            uint8_t c = m_.rd8(FarPtr(r.ds, uint16_t(r.dx + i)));
            if (c == '$') break;
            s.push_back(c);
        }
        consoleOut(s.data(), s.size());
        r.al = '$';
        break;
    }
    case 0x0A: {
        FarPtr b(r.ds, r.dx);
        uint8_t max = m_.rd8(b);
        if (max == 0) break;
        bool eof = false;
        std::string line = readLine(size_t(max - 1), false, false, eof);
        m_.wr8(b + 1, uint8_t(line.size()));
        m_.writeBlock(b + 2, line.data(), line.size());
        m_.wr8(b + 2 + int(line.size()), 0x0D);
        break;
    }
    case 0x0B: {
        uint16_t key;
        r.al = (pendingScan_ >= 0 || keyReady(key)) ? 0xFF : 0x00;
        break;
    }
    case 0x0C: {
        lineRest_.clear();
        lineEof_ = false;
        pendingScan_ = -1;
        uint16_t key;
        while (keyReady(key)) {
            Regs k;
            k.ah = 0x00;
            m_.Int(0x16, k);
        }
        uint8_t fn = r.al;
        if (fn == 0x01 || fn == 0x06 || fn == 0x07 || fn == 0x08 || fn == 0x0A) {
            r.ah = fn;
            if (fn == 0x01 || fn == 0x08 || fn == 0x0A) checkBreak();
            consoleFunction(r);
            r.ah = 0x0C;
        } else {
            r.al = 0;
        }
        break;
    }
    default: break;
    }
}

}  // namespace pel
