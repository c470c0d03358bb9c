// libFuzzer target: arbitrary bytes as a module file, loaded by the song on
// the PC with the player's memory manager.  One machine serves every input;
// after each load the song is destroyed and the heaps must be empty again, so
// a leak or a double free stops the run as well as a crash or a sanitizer
// report.  Built by `make fuzz-song`, not part of the test suite.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "memory/memory.hpp"
#include "pc.hpp"
#include "song/song.hpp"

namespace {

struct World {
    std::string dir;
    std::unique_ptr<pel::Pc> pc;
    std::unique_ptr<pel::player::Memory> mem;
    uint32_t mainFree = 0, upperFree = 0;

    World() {
        dir = std::filesystem::temp_directory_path() / ("pel_fuzz_song_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        pel::PcConfig cfg;
        cfg.showDir = dir;
        cfg.umbKB = 64;
        cfg.clock = "2020-01-01T00:00:00";
        pc = std::make_unique<pel::Pc>(cfg);
        pc->consoleSink = nullptr;
        pel::Cpu& cpu = pc->machine();
        // The player's block: 256 KB of conventional memory, heap behind a 4 KB image.
        pel::Regs r;
        r.ah = 0x48;
        r.bx = 0x4000;
        cpu.Int(0x21, r);
        if (r.cf()) std::abort();
        uint16_t seg = r.ax;
        mem = std::make_unique<pel::player::Memory>(cpu, seg, pel::FarPtr(uint16_t(seg + 0x100), 0),
                                                    pel::FarPtr(uint16_t(seg + 0x4000), 0));
        mem->InitMemoryPool();
        mem->GrabDosBlocks();
        mainFree = mem->MainHeap.FreeBytes();
        upperFree = mem->DosHeaps.FreeBytes();
    }
    ~World() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    const char* name = (size & 1) ? "F.WOW" : "F.MOD";
    {
        std::ofstream out(w.dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    {
        pel::player::Song song(*w.mem);
        song.LowQuality = (size & 2) != 0;
        song.Load(name);
        if (song.LoadStatus == 0 || song.LoadStatus > 6) std::abort();
        // What the engine does with a song: every cell, every instrument.
        if (song.LoadStatus <= 2) {
            pel::player::PatternCell c;
            for (uint16_t o = 1; o <= song.SongLength; ++o)
                for (uint16_t ch = 1; ch <= song.Channels; ++ch) song.SongCell(o, 64, ch, c);
            pel::player::SampleHeader h;
            for (uint16_t i = 0; i < 32; ++i) song.Instrument(i).GetHeader(h);
        }
    }
    if (w.mem->MainHeap.FreeBytes() != w.mainFree || w.mem->DosHeaps.FreeBytes() != w.upperFree) {
        std::fprintf(stderr, "memory not given back after a load\n");
        std::abort();
    }
    return 0;
}
