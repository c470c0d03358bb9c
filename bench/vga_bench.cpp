// Scan-out speed: frames a wall second for a mode 13h program that changes
// the palette at a split line every frame, and for a text screen.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>

#include "pc.hpp"
#include "vga/vga.hpp"

namespace {

std::unique_ptr<pel::Pc> MakePc() {
    pel::PcConfig cfg;
    cfg.showDir = std::string(".");
    auto pc = std::make_unique<pel::Pc>(cfg);
    pc->consoleSink = nullptr;
    return pc;
}

void SetMode(pel::Cpu& cpu, uint8_t mode) {
    pel::Regs r;
    r.ax = mode;
    cpu.Int(0x10, r);
}

// As a split-screen part does it: line compare at 200, and at the split the
// colours 0-15 change; the program finds the split by counting line starts
// through input status bit 0 after the retrace.
void BM_Mode13hPaletteAtSplit(benchmark::State& state) {
    auto pc = MakePc();
    pel::Cpu& cpu = pc->machine();
    SetMode(cpu, 0x13);
    for (int i = 0; i < 64000; ++i) cpu.wr8(0xA000, uint16_t(i), uint8_t(i));
    cpu.out16(0x3D4, 0xC818);  // line compare 200
    uint64_t first = pc->vga().framesShown();
    int phase = 0;
    for (auto _ : state) {
        while (cpu.in8(0x3DA) & 8) {
        }
        while (!(cpu.in8(0x3DA) & 8)) {
        }
        int lines = -1;
        bool prev = true;
        while (lines < 200) {
            bool cur = cpu.in8(0x3DA) & 1;
            if (prev && !cur) ++lines;
            prev = cur;
        }
        cpu.out8(0x3C8, 0);
        for (int i = 0; i < 48; ++i) cpu.out8(0x3C9, uint8_t((i + phase) & 63));
        ++phase;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(pc->vga().framesShown() - first), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mode13hPaletteAtSplit)->Unit(benchmark::kMicrosecond);

// The same split done as the effect parts do it, with a timer interrupt: at
// the end of each frame's display channel 0 of the 8253 is set to interrupt
// at line 200 of the next frame, and the IRQ0 handler writes the colours.
// The program only idles, so this measures the machine and the scan-out.
void PaletteAtSplitByTimer(benchmark::State& state, bool drawEachFrame) {
    auto pc = MakePc();
    pel::Cpu& cpu = pc->machine();
    SetMode(cpu, 0x13);
    for (int i = 0; i < 64000; ++i) cpu.wr8(0xA000, uint16_t(i), uint8_t(i));
    cpu.out16(0x3D4, 0xC818);
    int phase = 0;
    pel::FarPtr old = pel::GetVector(cpu, 8);
    pel::FarPtr isr = cpu.RegisterCallback(
        [&cpu, &phase](pel::Regs&, std::span<const uint16_t>) {
            cpu.out8(0x3C8, 0);
            for (int i = 0; i < 48; ++i) cpu.out8(0x3C9, uint8_t((i + phase) & 63));
            ++phase;
            cpu.out8(0x20, 0x20);
        },
        "split");
    pel::SetVector(cpu, 8, isr);
    // From the end of line 399 to line 200 of the next frame: 249 lines.
    const uint16_t count = uint16_t(249.0 * 800 / 25175000 * 1193182);
    uint64_t first = pc->vga().framesShown();
    for (auto _ : state) {
        uint64_t n = pc->vga().framesShown();
        while (pc->vga().framesShown() == n) cpu.Idle();
        cpu.out8(0x43, 0x30);
        cpu.out8(0x40, uint8_t(count));
        cpu.out8(0x40, uint8_t(count >> 8));
        // One pixel drawn a frame: every line is scanned out afresh.
        if (drawEachFrame) cpu.wr8(0xA000, uint16_t(phase), uint8_t(phase));
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(pc->vga().framesShown() - first), benchmark::Counter::kIsRate);
    state.counters["splits"] = double(phase);
    pel::SetVector(cpu, 8, old);
}
void BM_Mode13hPaletteAtSplitByTimer(benchmark::State& state) { PaletteAtSplitByTimer(state, false); }
void BM_Mode13hPaletteAtSplitDrawing(benchmark::State& state) { PaletteAtSplitByTimer(state, true); }
BENCHMARK(BM_Mode13hPaletteAtSplitByTimer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode13hPaletteAtSplitDrawing)->Unit(benchmark::kMicrosecond);

// A full text screen with a blinking cursor; the program only waits, or
// writes one character a frame.
void TextFrames(benchmark::State& state, bool writeEachFrame);
void BM_TextModeFrames(benchmark::State& state) { TextFrames(state, false); }
void BM_TextModeWriting(benchmark::State& state) { TextFrames(state, true); }
void TextFrames(benchmark::State& state, bool writeEachFrame) {
    auto pc = MakePc();
    pel::Cpu& cpu = pc->machine();
    SetMode(cpu, 0x03);
    for (int i = 0; i < 2000; ++i) cpu.wr16(0xB800, uint16_t(i * 2), uint16_t(0x1F00 | (0x20 + i % 96)));
    uint64_t first = pc->vga().framesShown();
    for (auto _ : state) {
        uint64_t n = pc->vga().framesShown();
        while (pc->vga().framesShown() == n) cpu.Idle();
        if (writeEachFrame) cpu.wr8(0xB800, uint16_t((n % 2000) * 2), uint8_t(n));
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(pc->vga().framesShown() - first), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextModeFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextModeWriting)->Unit(benchmark::kMicrosecond);

}  // namespace
