// RESTEST.EXE: a child program that looks at the resident player from the
// outside.  The command tail picks what it does; it reports on standard
// output.
//   probe    (also with an empty tail) the multiplex reply, the name, the SyncBlock pointer
//   svc      PlayerService codes 0-3 and an unknown one, the tick vector
//   hook     asks for background polling, lets three BIOS ticks pass and
//            ends without taking it back
//   vectors  the vectors it was started with
//   chain    a near-miss query goes on to the previous handler untouched
//   fault    the critical-error and divide-error handlers of the runtime
//   write    a text file written, read back, and a missing one opened
//   mem      the largest free DOS block, in KB
//   again    starts a second copy of the player and reports its exit code
#include <string>

#include "dos.hpp"
#include "pelumbria/program.hpp"
#include "resident_interface.hpp"
#include "runtime.hpp"
#include "textfile.hpp"

namespace {
using namespace pel;

std::string hex4(uint16_t v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (int i = 3; i >= 0; --i) s += d[(v >> (4 * i)) & 15];
    return s;
}
std::string ptr(FarPtr p) { return hex4(p.seg) + ":" + hex4(p.off); }

struct Found {
    bool ok = false;
    FarPtr name, sync;
    Regs reply;
};

Found detect(Cpu& cpu) {
    Found f;
    Regs r;
    r.ax = 0x5A54;
    r.bx = 0x5472;
    r.cx = 0x6163;
    cpu.Int(0x2F, r);
    f.reply = r;
    f.ok = r.ax == 0 && r.bx == (0x5472 ^ kHandshakeMask1) && r.cx == (0x6163 ^ kHandshakeMask2);
    if (f.ok) {
        f.name = FarPtr(r.es, r.di);
        f.sync = FarPtr::fromDword(cpu.rd32(FarPtr(r.es, uint16_t(r.di - 4))));
    }
    return f;
}

uint16_t service(Cpu& cpu, FarPtr sync, uint16_t code) {
    FarPtr entry = FarPtr::fromDword(cpu.rd32(sync + 0x121));
    Regs r;
    r.ax = 0x1234;
    r.bx = 0x5678;
    uint16_t args[1] = {code};
    cpu.FarCall(entry, r, args);
    return r.ax;
}

uint8_t Main(Cpu& cpu) {
    rt::Runtime rt(cpu, 0x1000, 0x400);
    std::string tail = rt.CommandTail();
    while (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
    std::string mode = tail.substr(0, tail.find(' '));

    if (mode == "vectors") {
        for (size_t i = 0; i < rt::kSavedVectors.size(); ++i) {
            std::string line = hex4(rt::kSavedVectors[i]);
            line[0] = 'V';
            line.erase(1, 1);
            line += '=';
            line += ptr(rt.savedVector(i));
            rt.WriteLn(line);
        }
        rt.WriteLn("V1C=" + ptr(GetVector(cpu, 0x1C)));
        rt.WriteLn("V2F=" + ptr(GetVector(cpu, 0x2F)));
        rt.Halt(0);
    }
    if (mode == "fault") {
        // The critical-error handler fails the call; a divide error ends the
        // program with a run-time error.
        Regs r;
        r.ax = 0x0000;
        cpu.Int(0x24, r);
        rt.WriteLn("critical " + std::to_string(r.al));
        cpu.Int(0x00, r);
        rt.WriteLn("not reached");
        rt.Halt(0);
    }
    if (mode == "write") {
        rt::TextFile f(rt);
        f.Rewrite("OUT.TXT");
        f.WriteLn("first line");
        f.Write(std::string(600, 'x'));
        f.WriteLn();
        f.Close();
        uint16_t e = rt.IoResult();
        rt.WriteLn("write " + std::to_string(e));
        f.Reset("OUT.TXT");
        rt::PString<255> line;
        f.ReadLine(line);
        rt.WriteLn("read [" + line.str() + "] " + std::to_string(rt.IoResult()));
        f.Close();
        f.Reset("NOSUCH.TXT");
        rt.WriteLn("missing " + std::to_string(rt.IoResult()));
        rt.Halt(0);
    }
    if (mode == "mem") {
        uint16_t paras = 0xFFFF, seg = 0;
        rt::dos::Alloc(rt, paras, seg);
        rt.WriteLn("largest " + std::to_string(uint32_t(paras) * 16 / 1024) + "K");
        rt.Halt(0);
    }
    if (mode == "again") {
        uint16_t code = 0;
        uint16_t err = rt::dos::Exec(rt, "PELUMBRI.002", " x", code);
        rt.WriteLn("again err=" + std::to_string(err) + " code=" + std::to_string(code & 0xFF));
        rt.Halt(0);
    }
    Found f = detect(cpu);
    if (mode == "chain") {
        Regs r;
        r.ax = 0x5A54;
        r.bx = 0x5473;
        r.cx = 0x6163;
        r.es = 0x1111;
        r.di = 0x2222;
        cpu.Int(0x2F, r);
        bool same = r.ax == 0x5A54 && r.bx == 0x5473 && r.cx == 0x6163 && r.es == 0x1111 && r.di == 0x2222;
        rt.WriteLn(std::string("chain ") + (same ? "untouched" : "changed"));
        rt.Halt(0);
    }
    if (!f.ok) {
        rt.WriteLn("no player");
        rt.Halt(2);
    }
    if (mode == "probe" || mode.empty()) {
        uint8_t n = cpu.rd8(f.name);
        std::string name(n, ' ');
        cpu.readBlock(f.name + 1, name.data(), n);
        rt.WriteLn("name=" + name);
        FarPtr entry = FarPtr::fromDword(cpu.rd32(f.sync + 0x121));
        bool zero = true;
        for (uint16_t i = 0; i < 768; ++i)
            if ((i < 0x121 || i > 0x124) && cpu.rd8(f.sync + i)) zero = false;
        rt.WriteLn(std::string("entry ") + (entry == FarPtr() ? "null" : "set") + " rest " +
                   (zero ? "zero" : "dirty"));
        rt.Halt(0);
    }
    if (mode == "svc") {
        FarPtr v0 = GetVector(cpu, 0x1C);
        uint16_t a0 = service(cpu, f.sync, 0);
        FarPtr v1 = GetVector(cpu, 0x1C);
        uint16_t a1 = service(cpu, f.sync, 0);
        FarPtr v2 = GetVector(cpu, 0x1C);
        uint16_t a2 = service(cpu, f.sync, 1);
        FarPtr v3 = GetVector(cpu, 0x1C);
        uint16_t a3 = service(cpu, f.sync, 1);
        FarPtr v4 = GetVector(cpu, 0x1C);
        uint16_t a4 = service(cpu, f.sync, 2);
        uint16_t a5 = service(cpu, f.sync, 3);
        uint16_t a6 = service(cpu, f.sync, 7);
        FarPtr v5 = GetVector(cpu, 0x1C);
        rt.WriteLn(std::string("hook ") + (v1 == v0 ? "no" : "yes") + " again " + (v2 == v1 ? "same" : "moved") +
                   " unhook " + (v3 == v0 ? "yes" : "no") + " twice " + (v4 == v0 ? "same" : "moved") +
                   " other " + (v5 == v0 ? "same" : "moved"));
        rt.WriteLn("ax " + std::to_string(a0 | a1 | a2 | a3 | a4 | a5 | a6));
        rt.Halt(0);
    }
    if (mode == "hook") {
        service(cpu, f.sync, 0);
        rt.WriteLn("hooked " + ptr(GetVector(cpu, 0x1C)));
        // Let the poller run on a few BIOS ticks.
        uint32_t start = cpu.rd32(0x40, 0x6C);
        while (cpu.rd32(0x40, 0x6C) - start < 3) cpu.Idle();
        rt.Halt(0);
    }
    rt.WriteLn("unknown mode");
    rt.Halt(3);
}
}  // namespace

PELUMBRIA_PROGRAM(Main, 0x1000, 0x400, 0x100, 0x100);
