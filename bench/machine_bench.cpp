// How far ahead of real time the machine runs headless: virtual seconds per
// wall second for a program spinning on port reads, one halting until IRQ0 at
// 1 kHz, and one making DOS calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "pc.hpp"

namespace {

using pel::Pc;
using pel::PcConfig;
using pel::Regs;

PcConfig Config() {
    PcConfig c;
    c.showDir = std::filesystem::current_path().string();
    c.clock = std::string("2026-01-01T00:00:00");
    return c;
}

// Reports the ratio of virtual to wall time over the whole run.
template <typename Body>
void Measure(benchmark::State& state, Pc& pc, Body body) {
    double virt = 0, wall = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pel::Time v0 = pc.machine().now();
        body();
        virt += double(pc.machine().now() - v0) / double(pel::kPicosPerSecond);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["virtual_s_per_wall_s"] = wall > 0 ? virt / wall : 0;
}

void BM_PortSpin(benchmark::State& state) {
    Pc pc(Config());
    pel::Machine& m = pc.machine();
    Measure(state, pc, [&] {
        for (int i = 0; i < 100000; ++i) benchmark::DoNotOptimize(m.in8(0x61));
    });
}
BENCHMARK(BM_PortSpin)->Unit(benchmark::kMillisecond);

void BM_IdleOnIrq0At1kHz(benchmark::State& state) {
    Pc pc(Config());
    pel::Machine& m = pc.machine();
    uint64_t ticks = 0;
    pel::FarPtr isr = m.RegisterCallback([&](Regs&, std::span<const uint16_t>) {
        ++ticks;
        m.out8(0x20, 0x20);
    }, "bench timer");
    pel::SetVector(m, 8, isr);
    m.out8(0x43, 0x34);  // channel 0, lobyte/hibyte, mode 2
    m.out8(0x40, uint8_t(1193));
    m.out8(0x40, uint8_t(1193 >> 8));
    m.Sti();
    Measure(state, pc, [&] {
        uint64_t until = ticks + 1000;
        while (ticks < until) m.Idle();
    });
}
BENCHMARK(BM_IdleOnIrq0At1kHz)->Unit(benchmark::kMillisecond);

void BM_DosCalls(benchmark::State& state) {
    Pc pc(Config());
    pel::Machine& m = pc.machine();
    Measure(state, pc, [&] {
        for (int i = 0; i < 20000; ++i) {
            Regs r;
            r.ah = 0x2C;  // get time
            m.Int(0x21, r);
            benchmark::DoNotOptimize(r.cx);
        }
    });
}
BENCHMARK(BM_DosCalls)->Unit(benchmark::kMillisecond);

}  // namespace
