// A stand-in for the resident player, registered from the test body: a
// multiplex handler answering the installation query, a ResidentInfo and a
// SyncBlock in machine memory, and a service entry whose poll runs a scripted
// "engine" (by default one tick per poll).
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "resident_interface.hpp"
#include "player_link.hpp"
#include "test_pc.hpp"

namespace pel::fx::testing {

struct FakePlayer {
    static constexpr uint16_t kSeg = 0x8000;
    static constexpr FarPtr kInfo{kSeg, 0x0000};   // ChainSlot, SyncBlockPtr, Name
    static constexpr FarPtr kName{kSeg, 0x0008};
    static constexpr FarPtr kBlock{kSeg, 0x0100};

    explicit FakePlayer(Machine& m) : m_(m) {
        m_.fillBlock(FarPtr(kSeg, 0), 0, 0x400);
        m_.wr32(kInfo + 4, kBlock.dword());
        const std::string name = "DemoZT v1.3a (beta)";
        m_.wr8(kName, uint8_t(name.size()));
        m_.writeBlock(kName + 1, name.data(), name.size());
        service = m_.RegisterCallback([this](Regs& r, std::span<const uint16_t> args) { Service(r, args); },
                                      "fake PlayerService");
        m_.wr32(kBlock + syncblock::kServiceEntry, service.dword());
        previous = GetVector(m_, 0x2F);
        SetVector(m_, 0x2F, m_.RegisterCallback([this](Regs& r, std::span<const uint16_t>) { Multiplex(r); },
                                                "fake MultiplexHandler"));
    }

    void Multiplex(Regs& r) {
        if (r.ax == kQueryAx && r.bx == kQueryBx && r.cx == kQueryCx) {
            r.ax = replyAx;
            r.bx = uint16_t(r.bx ^ mask1);
            r.cx = uint16_t(r.cx ^ mask2);
            r.es = kName.seg;
            r.di = kName.off;
        } else if (m_.isCallback(previous)) {
            m_.CallInterrupt(previous, r);
        }
    }

    void Service(Regs& r, std::span<const uint16_t> args) {
        argWords.push_back(args.size());
        entryEsSi.push_back(FarPtr(r.es, r.si));
        uint16_t code = args.empty() ? 0xFFFF : args[0];
        codes.push_back(code);
        vector8.push_back(GetVector(m_, 8));
        if (code == service::kPoll) {
            ++polls;
            if (onPoll) onPoll(*this);
            else Tick();
        }
        r.ax = 0;
    }

    // One engine tick: TickCount + 1, and the marks scripted for that tick.
    void Tick() {
        uint32_t t = ticks() + 1;
        m_.wr32(kBlock + syncblock::kTickCount, t);
        for (auto& [at, n] : marks)
            if (at == t) counter(n) = uint8_t(counter(n) + 1);
    }

    uint32_t ticks() { return m_.rd32(kBlock + syncblock::kTickCount); }
    uint8_t& counter(uint16_t n) { return m_.ram()[(kBlock + n).linear()]; }
    uint8_t field(uint16_t off) { return m_.rd8(kBlock + off); }
    size_t count(uint16_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    Machine& m_;
    FarPtr service;
    FarPtr previous;
    uint16_t replyAx = 0;
    uint16_t mask1 = kHandshakeMask1;
    uint16_t mask2 = kHandshakeMask2;
    std::vector<uint16_t> codes;
    std::vector<size_t> argWords;
    std::vector<FarPtr> entryEsSi;
    std::vector<FarPtr> vector8;  // vector 8 at each service call
    std::vector<std::pair<uint32_t, uint16_t>> marks;  // (tick, counter)
    std::function<void(FakePlayer&)> onPoll;
    int polls = 0;
};

// A multiplex vector that answers nothing, when the BIOS has not set one.
inline void EnsureMultiplexVector(Machine& m) {
    if (!m.isCallback(GetVector(m, 0x2F)))
        SetVector(m, 0x2F, m.RegisterCallback([](Regs&, std::span<const uint16_t>) {}, "test int 2Fh"));
}

}  // namespace pel::fx::testing
