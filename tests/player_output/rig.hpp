// The player's output layer on a PC: the test body is the player program
// (the machine is its CPU), the heap is a DOS block, and a small engine
// stand-in renders numbered blocks of known slots, one per tick callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dma/dma.hpp"
#include "machine.hpp"
#include "memory/memory.hpp"
#include "output/devices.hpp"
#include "output/irqdma.hpp"
#include "output/output.hpp"
#include "pc.hpp"
#include "settings.hpp"
#include "soundblaster/soundblaster.hpp"
#include "uart/uart.hpp"

namespace outtest {

using namespace pel;
using namespace pel::player;

inline PcConfig Config(const std::string& model) {
    PcConfig c;
    c.extra["sb"] = model;
    return c;
}

// Everything the DSP played, in order.
struct Capture : AudioSink {
    std::vector<uint8_t> data;
    std::vector<AudioFormat> formats;
    void played(Time, const AudioFormat& f, bool, const uint8_t* d, size_t n) override {
        if (formats.empty() || !(formats.back() == f)) formats.push_back(f);
        data.insert(data.end(), d, d + n);
    }
};

// A Cpu that forwards to the machine and logs port writes; reads of chosen
// ports may be scripted.
class LogCpu : public Cpu {
public:
    explicit LogCpu(Machine& m) : m_(m) {}
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    std::vector<uint16_t> reads;
    uint16_t scriptedPort = 0xFFFF;
    std::deque<uint8_t> script;

    std::vector<uint8_t> writesTo(uint16_t port) const {
        std::vector<uint8_t> v;
        for (auto& w : writes)
            if (w.first == port) v.push_back(w.second);
        return v;
    }
    uint8_t rd8(FarPtr p) override { return m_.rd8(p); }
    void wr8(FarPtr p, uint8_t v) override { m_.wr8(p, v); }
    uint16_t rd16(FarPtr p) override { return m_.rd16(p); }
    void wr16(FarPtr p, uint16_t v) override { m_.wr16(p, v); }
    uint32_t rd32(FarPtr p) override { return m_.rd32(p); }
    void wr32(FarPtr p, uint32_t v) override { m_.wr32(p, v); }
    void readBlock(FarPtr p, void* d, size_t n) override { m_.readBlock(p, d, n); }
    void writeBlock(FarPtr p, const void* s, size_t n) override { m_.writeBlock(p, s, n); }
    void fillBlock(FarPtr p, uint8_t v, size_t n) override { m_.fillBlock(p, v, n); }
    void exchangeBlock(FarPtr p, void* b, size_t n) override { m_.exchangeBlock(p, b, n); }
    void copyBlock(FarPtr d, FarPtr s, size_t n) override { m_.copyBlock(d, s, n); }
    uint8_t in8(uint16_t port) override {
        reads.push_back(port);
        if (port == scriptedPort && !script.empty()) {
            uint8_t v = script.front();
            script.pop_front();
            m_.in8(port);
            return v;
        }
        return m_.in8(port);
    }
    uint16_t in16(uint16_t port) override { return m_.in16(port); }
    void out8(uint16_t port, uint8_t v) override {
        writes.push_back({port, v});
        m_.out8(port, v);
    }
    void out16(uint16_t port, uint16_t v) override { m_.out16(port, v); }
    void Int(uint8_t n, Regs& r) override { m_.Int(n, r); }
    void CallInterrupt(FarPtr h, Regs& r) override { m_.CallInterrupt(h, r); }
    void FarCall(FarPtr t, Regs& r, std::span<const uint16_t> a = {}) override { m_.FarCall(t, r, a); }
    FarPtr RegisterCallback(Callback fn, const char* name) override { return m_.RegisterCallback(fn, name); }
    void ReleaseCallback(FarPtr at) override { m_.ReleaseCallback(at); }
    void Cli() override { m_.Cli(); }
    void Sti() override { m_.Sti(); }
    uint16_t Pushf() override { return m_.Pushf(); }
    void Popf(uint16_t f) override { m_.Popf(f); }
    bool InterruptsEnabled() override { return m_.InterruptsEnabled(); }
    uint16_t Smsw() override { return m_.Smsw(); }
    void Idle() override { m_.Idle(); }

private:
    Machine& m_;
};

// A DOS block for the heap of `paras` paragraphs.
inline FarPtr DosBlock(Cpu& c, uint16_t paras) {
    Regs r;
    r.ah = 0x48;
    r.bx = paras;
    c.Int(0x21, r);
    if (r.cf()) throw std::runtime_error("no DOS block");
    return FarPtr(r.ax, 0);
}

// The reference mix of one frame (channel k to the left when k mod 4 is 0
// or 3), written out as the ring should hold it.
inline void RefFrame(const std::vector<int16_t>& slots, bool stereo, std::vector<uint8_t>& out) {
    uint16_t l = 0, r = 0;
    for (size_t k = 0; k < slots.size(); ++k) {
        if (k % 4 == 0 || k % 4 == 3) l = uint16_t(l + uint16_t(slots[k]));
        else r = uint16_t(r + uint16_t(slots[k]));
    }
    if (stereo) {
        out.push_back(uint8_t((l >> 8) ^ 0x80));
        out.push_back(uint8_t((r >> 8) ^ 0x80));
        return;
    }
    int32_t m = int32_t(int16_t(l)) + int32_t(int16_t(r));
    if (m > 32767) m = 32767;
    if (m < -32768) m = -32767;
    out.push_back(uint8_t((uint16_t(m) >> 8) ^ 0x80));
}

struct Rig {
    explicit Rig(const std::string& model = "sb16", bool logged = false) : Rig(Config(model), logged) {}
    explicit Rig(const PcConfig& config, bool logged = false)
        : pc(config), m(pc.machine()), log(m), cpu(logged ? static_cast<Cpu&>(log) : m), out(cpu, cfg) {
        RegisterSbDevices(out, sb);
        RegisterSilence(out, silent);
        FarPtr heap = DosBlock(m, 0x2400);
        mem = std::make_unique<Memory>(m, 0, heap, FarPtr(uint16_t(heap.seg + 0x2400), 0));
        out.InitOutputRing(*mem);
        m.addTimer(&alarm);
        if (pc.soundBlaster()) pc.soundBlaster()->addSink(&cap);
        m.Sti();
    }
    ~Rig() {
        if (pc.soundBlaster()) pc.soundBlaster()->removeSink(&cap);
        m.removeTimer(&alarm);
    }
    SoundDevice& device(const char* name) { return *out.FindDevice(name); }
    uint32_t ringLinear() const { return out.OutputRing.linear(); }
    std::vector<uint8_t> ring(uint32_t from = 0, uint32_t n = 0xFFFFFFFF) {
        if (n == 0xFFFFFFFF) n = out.RingSize - from;
        std::vector<uint8_t> v(n);
        m.readBlock(out.OutputRing + int(from), v.data(), n);
        return v;
    }
    // Runs the machine for `t`, polling the output every `step` and waiting
    // for interrupts in between.
    void run(Time t, Time step = 2000 * kMicrosecond) {
        Time end = m.now() + t;
        while (m.now() < end) {
            out.PollOutput();
            m.arm(alarm, std::min(m.now() + step, end));
            while (alarm.armed()) m.Idle();
        }
    }
    // What the card played up to now.
    const std::vector<uint8_t>& played() {
        pc.soundBlaster()->catchUp();
        return cap.data;
    }

    Capture cap;
    Timer alarm{[] {}};
    Pc pc;
    Machine& m;
    LogCpu log;
    Cpu& cpu;
    Settings cfg;
    Output out;
    SoundDevice sb[4];
    SoundDevice silent;
    std::unique_ptr<Memory> mem;
};

// The engine stand-in: one MixBlock in machine memory; each tick callback
// renders the next numbered block when the last one was taken, and records
// the ring bytes its first Frames - DMAOffset frames should become.
struct Source {
    Source(Rig& r, uint16_t frames, uint8_t channels, uint16_t rate, bool stereo)
        : rig(r), stereo(stereo) {
        block.Frames = frames;
        block.Channels = channels;
        block.Rate = rate;
        block.WordSlots = 1;
        block.Data = r.mem->HeapAlloc(uint16_t(frames * channels * 2));
        r.out.SetBlockSource([this]() -> MixBlock* { return block.Busy ? &block : nullptr; });
        r.out.SetTickCallback([this] { tick(); }, 75);
    }
    void tick() {
        if (block.Busy) return;
        std::vector<uint8_t> bytes;
        uint32_t keep = uint32_t(block.Frames) - rig.cfg.DMAOffset;
        for (uint16_t i = 0; i < block.Frames; ++i) {
            std::vector<int16_t> slots(block.Channels);
            for (uint8_t k = 0; k < block.Channels; ++k) {
                uint32_t x = (ticks * 7919u + i * 31u + k * 977u) * 2654435761u;
                slots[k] = int16_t(x >> 18);  // moderate levels, some sums overflow
                bytes.push_back(uint8_t(slots[k]));
                bytes.push_back(uint8_t(uint16_t(slots[k]) >> 8));
            }
            if (i < keep) RefFrame(slots, stereo, expected);
        }
        rig.m.writeBlock(block.Data, bytes.data(), bytes.size());
        ++ticks;
        block.Busy = 1;
    }
    Rig& rig;
    bool stereo;
    MixBlock block;
    uint32_t ticks = 0;
    std::vector<uint8_t> expected;
};

}  // namespace outtest
