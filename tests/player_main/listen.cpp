// LISTEN.EXE: keeps the resident player's music going for a while and tells
// what the music did.  Command tail: a decimal number of seconds (default
// 10).  It finds the player through the multiplex query, suspends its
// background polling, polls it until that many seconds of BIOS ticks have
// passed, prints the tick counter and every non-zero sync counter, resumes
// the background polling and ends.  Without a player: "no player", exit 2.
// It also prints the largest free block of conventional memory at its start
// ("Free=" bytes): what a part run beside the player and its song gets.
#include <string>

#include "pelumbria/program.hpp"
#include "resident_interface.hpp"
#include "runtime.hpp"

namespace {
using namespace pel;

uint8_t Listen(Cpu& cpu) {
    rt::Runtime rt(cpu, 0x800, 0x400);
    std::string tail = rt.CommandTail();
    uint32_t seconds = 10;
    size_t i = 0;
    while (i < tail.size() && tail[i] == ' ') ++i;
    if (i < tail.size() && tail[i] >= '0' && tail[i] <= '9') {
        seconds = 0;
        while (i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && seconds < 100000)
            seconds = seconds * 10 + uint32_t(tail[i++] - '0');
    }

    Regs q;
    q.ax = 0x5A54;
    q.bx = 0x5472;
    q.cx = 0x6163;
    cpu.Int(0x2F, q);
    if (!(q.ax == 0 && q.bx == (0x5472 ^ kHandshakeMask1) && q.cx == (0x6163 ^ kHandshakeMask2))) {
        rt.WriteLn("no player");
        rt.Halt(2);
    }
    FarPtr sync = FarPtr::fromDword(cpu.rd32(FarPtr(q.es, uint16_t(q.di - 4))));
    FarPtr entry = FarPtr::fromDword(cpu.rd32(sync + 0x121));
    auto service = [&](uint16_t code) {
        Regs r;
        uint16_t args[1] = {code};
        cpu.FarCall(entry, r, args);
    };

    Regs m;
    m.ah = 0x48;
    m.bx = 0xFFFF;
    cpu.Int(0x21, m);
    const uint32_t freeBytes = uint32_t(m.bx) * 16;

    // BIOS ticks: 18.2 a second (1,193,182 / 65,536 Hz).
    uint64_t ticks = uint64_t(seconds) * 1193182 / 65536;
    service(1);
    uint32_t start = cpu.rd32(0x40, 0x6C);
    for (;;) {
        for (int k = 0; k < 4; ++k) service(2);
        uint32_t now = cpu.rd32(0x40, 0x6C);
        if (now < start) now += 0x1800B0;  // past midnight
        if (now - start >= ticks) break;
        cpu.Idle();
    }
    rt.WriteLn("TickCount=" + std::to_string(cpu.rd32(sync + 0x125)));
    rt.WriteLn("Free=" + std::to_string(freeBytes));
    static const char* hex = "0123456789ABCDEF";
    for (uint16_t n = 0; n < 256; ++n) {
        uint8_t v = cpu.rd8(sync + n);
        if (v) rt.WriteLn(std::string("Sync ") + hex[n >> 4] + hex[n & 15] + "=" + std::to_string(v));
    }
    service(0);
    rt.Halt(0);
}
}  // namespace

PELUMBRIA_PROGRAM(Listen, 0x800, 0x400, 0x80, 0x80);
