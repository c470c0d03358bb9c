// An effect part's frame in the unchained 320 x 200 mode, headless: the frame
// timer on IRQ0 locked to the retrace, and each frame every pixel of the back
// page written once, plane by plane (a byte at a time, or a row at a time),
// a quarter page moved by latched copies, 256 colours written through
// 3C8h/3C9h and the page shown.  Reported as virtual seconds per wall second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "frame_timer.hpp"
#include "palette.hpp"
#include "pc.hpp"
#include "unchained.hpp"
#include "vga/vga.hpp"

namespace {

using namespace pel;

void ModeXFrames(benchmark::State& state, bool byRows) {
    PcConfig cfg;
    cfg.showDir = std::string(".");
    Pc pc(cfg);
    pc.consoleSink = nullptr;
    // Headless with no capture: no frame is drawn.
    pc.vga().wantFrame = [](uint64_t, Time, Time) { return false; };
    Cpu& cpu = pc.machine();
    fx::SetUnchainedMode(cpu);
    fx::FrameTimer timer(cpu);
    timer.StartFrameTimer(0);
    uint8_t palette[768];
    uint8_t row[fx::kRowBytes];
    int frame = 0;
    double virt = 0, wall = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Time v0 = pc.machine().now();
        uint16_t page = fx::kVideoPage[frame & 1];
        for (uint8_t p = 0; p < 4; ++p) {
            fx::SelectWritePlanes(cpu, uint8_t(1 << p));
            for (int y = 0; y < 200; ++y) {
                uint16_t at = uint16_t(page + y * fx::kRowBytes);
                for (int x = 0; x < fx::kRowBytes; ++x) row[x] = uint8_t(x * 4 + p + y + frame);
                if (byRows) {
                    cpu.writeBlock(FarPtr(fx::kVideoSeg, at), row, sizeof row);
                } else {
                    for (int x = 0; x < fx::kRowBytes; ++x) cpu.wr8(fx::kVideoSeg, uint16_t(at + x), row[x]);
                }
            }
        }
        fx::LatchedCopy(cpu, fx::kVideoPage[2], page, fx::kPageBytes / 4);
        for (int i = 0; i < 768; ++i) palette[i] = uint8_t((i + frame) & 63);
        fx::SetPaletteBlock(cpu, 0, 256, palette);
        fx::ShowPage(cpu, page);
        timer.WaitNextFrame();
        ++frame;
        virt += double(pc.machine().now() - v0) / double(kPicosPerSecond);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    timer.StopFrameTimer();
    state.counters["virtual_s_per_wall_s"] = wall > 0 ? virt / wall : 0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
}

void BM_ModeXFrameByBytes(benchmark::State& state) { ModeXFrames(state, false); }
void BM_ModeXFrameByRows(benchmark::State& state) { ModeXFrames(state, true); }
BENCHMARK(BM_ModeXFrameByBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModeXFrameByRows)->Unit(benchmark::kMicrosecond);

}  // namespace
