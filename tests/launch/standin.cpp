// A stand-in for a child of the launch chain.  It logs its own name, its
// command tail, whether the response file exists and how much memory it got
// to LOG.TXT, then ends as the file <EXT>.DO asks: a digit is the exit code,
// 'B' ends through int 23h as Ctrl-Break would.  The setup's stand-in also
// writes the response file when it ends with 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "pelumbria/program.hpp"

namespace {

using pel::Cpu;
using pel::FarPtr;
using pel::Regs;

struct Ctx {
    Cpu& cpu;
    uint16_t psp;
    uint16_t work;  // scratch segment after the PSP
};

void Str(Ctx& c, const std::string& s) {
    c.cpu.writeBlock(FarPtr(c.work, 0), s.data(), s.size());
    c.cpu.wr8(c.work, uint16_t(s.size()), 0);
}

int Open(Ctx& c, const std::string& name, uint8_t mode) {
    Str(c, name);
    Regs r;
    r.ah = 0x3D;
    r.al = mode;
    r.ds = c.work;
    r.dx = 0;
    c.cpu.Int(0x21, r);
    return r.cf() ? -1 : r.ax;
}

int Create(Ctx& c, const std::string& name) {
    Str(c, name);
    Regs r;
    r.ah = 0x3C;
    r.cx = 0;
    r.ds = c.work;
    r.dx = 0;
    c.cpu.Int(0x21, r);
    return r.cf() ? -1 : r.ax;
}

void Close(Ctx& c, int h) {
    Regs r;
    r.ah = 0x3E;
    r.bx = uint16_t(h);
    c.cpu.Int(0x21, r);
}

void Write(Ctx& c, int h, const std::string& s) {
    c.cpu.writeBlock(FarPtr(c.work, 0x200), s.data(), s.size());
    Regs r;
    r.ah = 0x40;
    r.bx = uint16_t(h);
    r.cx = uint16_t(s.size());
    r.ds = c.work;
    r.dx = 0x200;
    c.cpu.Int(0x21, r);
}

std::string ReadAll(Ctx& c, int h) {
    Regs r;
    r.ah = 0x3F;
    r.bx = uint16_t(h);
    r.cx = 64;
    r.ds = c.work;
    r.dx = 0x200;
    c.cpu.Int(0x21, r);
    std::string s(r.cf() ? 0 : r.ax, '\0');
    c.cpu.readBlock(FarPtr(c.work, 0x200), s.data(), s.size());
    return s;
}

// The program's own name: the full path after the environment strings.
std::string OwnName(Ctx& c) {
    uint16_t env = c.cpu.rd16(c.psp, 0x2C);
    uint16_t off = 0;
    while (c.cpu.rd8(env, off) || c.cpu.rd8(env, uint16_t(off + 1))) ++off;
    off = uint16_t(off + 4);  // the double zero, then the word count
    std::string path;
    while (uint8_t ch = c.cpu.rd8(env, off++)) path += char(ch);
    return path;
}

uint8_t StandIn(Cpu& cpu) {
    Regs r;
    r.ah = 0x62;
    cpu.Int(0x21, r);
    Ctx c{cpu, r.bx, uint16_t(r.bx + 0x10)};

    std::string path = OwnName(c);
    std::string ext = path.substr(path.rfind('.') + 1);
    uint8_t tailLen = cpu.rd8(c.psp, 0x80);
    std::string tail(tailLen, '\0');
    cpu.readBlock(FarPtr(c.psp, 0x81), tail.data(), tailLen);

    int zto = Open(c, "PELUMBRI.ZTO", 0);
    if (zto >= 0) Close(c, zto);
    Regs m;
    m.ah = 0x48;
    m.bx = 0xFFFF;
    cpu.Int(0x21, m);  // fails: BX is the largest block left
    char line[160];
    std::snprintf(line, sizeof line, "%s tail=[%s] zto=%d block=%u free=%u\r\n", ext.c_str(), tail.c_str(),
                  zto >= 0 ? 1 : 0, unsigned(cpu.rd16(c.psp, 2) - c.psp), unsigned(m.bx));

    int log = Open(c, "LOG.TXT", 2);
    if (log < 0) log = Create(c, "LOG.TXT");
    Regs s;
    s.ax = 0x4202;
    s.bx = uint16_t(log);
    cpu.Int(0x21, s);
    Write(c, log, line);
    Close(c, log);

    std::string todo;
    int h = Open(c, ext + ".DO", 0);
    if (h >= 0) {
        todo = ReadAll(c, h);
        Close(c, h);
    }
    char what = todo.empty() ? '0' : todo[0];
    if (what == 'B') {
        Regs b;
        cpu.Int(0x23, b);  // the default handler ends us with type 1
    }
    uint8_t code = (what >= '0' && what <= '9') ? uint8_t(what - '0') : 0;
    if (code == 0 && ext == "001") {
        int z = Create(c, "PELUMBRI.ZTO");
        Write(c, z, "; response\r\n");
        Close(c, z);
    }
    return code;
}

}  // namespace

PELUMBRIA_PROGRAM(StandIn, 4096, 2048, 0, 0xFFFF);
