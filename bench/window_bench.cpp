// The real-time front-end's own CPU use at 70 frames a second: presenting one
// frame (palette conversion, texture upload, 4:3 scaling, present) in the
// SDL2 window, as a share of one core at the VGA's rate.  Without a display
// SDL's offscreen driver stands in (software rendering: an upper bound).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pc.hpp"
#include "vga/vga.hpp"
#include "window.hpp"

namespace {

void PresentFrames(benchmark::State& state, uint8_t mode) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    pel::PcConfig cfg;
    cfg.showDir = std::string(".");
    pel::Pc pc(cfg);
    pel::Cpu& cpu = pc.machine();
    pel::Regs r;
    r.ax = mode;
    cpu.Int(0x10, r);
    for (int i = 0; i < 2000; ++i) cpu.wr16(0xB800, uint16_t(i * 2), uint16_t(0x1F00 | (0x20 + i % 96)));
    for (int n = 0; n < 2; ++n) {
        uint64_t f = pc.vga().framesShown();
        while (pc.vga().framesShown() == f) cpu.Idle();
    }
    pel::Window w(pc.machine(), pc.keyboard());
    std::string err;
    if (!w.open(err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    const pel::VgaFrame& frame = pc.vga().lastFrame();
    for (auto _ : state) w.present(frame);
    // Seconds per frame x 70 frames x 100 per cent.
    state.counters["cpu_percent_at_70Hz"] =
        benchmark::Counter(double(state.iterations()) / 7000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WindowPresentText(benchmark::State& state) { PresentFrames(state, 0x03); }
void BM_WindowPresentMode13h(benchmark::State& state) { PresentFrames(state, 0x13); }
BENCHMARK(BM_WindowPresentText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowPresentMode13h)->Unit(benchmark::kMicrosecond);

}  // namespace
