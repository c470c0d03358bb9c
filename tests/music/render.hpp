// A module played by the real player on the machine, as the response file
// plays it (Sound Blaster, DMA-SB-Mono, 20000 Hz), with LISTEN.EXE as the
// part: what LISTEN prints and every byte the card plays.
#pragma once

#include <string>
#include <vector>

#include "pc.hpp"
#include "songs.hpp"
#include "soundblaster/soundblaster.hpp"

namespace pel::music::test {

struct Played {
    int code = -1;
    std::string out;             // LISTEN's output
    std::vector<uint8_t> sound;  // unsigned 8-bit mono at 20000 Hz
};

// Plays `module` (as the file `name`) at player volume `volume` for
// `seconds` of LISTEN's time, in a directory of its own under `tag`.
inline Played PlayModule(const std::vector<uint8_t>& module, const std::string& name, const std::string& volume,
                         int seconds, const std::string& tag, const std::string& machine = "") {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "music" / tag;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", dir / "PELUMBRI.002");
    fs::copy_file(fs::path(PEL_TESTS_DIR) / "LISTEN.EXE", dir / "LISTEN.EXE");
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    PcConfig c;
    c.showDir = dir.string();
    c.clock = "2026-01-01T12:00:00";
    Played r;
    if (!machine.empty() && !c.apply(machine).empty()) return r;
    struct Sink : AudioSink {
        std::vector<uint8_t>* to;
        void played(Time, const AudioFormat&, bool, const uint8_t* data, size_t n) override {
            to->insert(to->end(), data, data + n);
        }
    } sink;
    sink.to = &r.sound;
    {
        Pc pc(c);
        pc.consoleSink = [&](const uint8_t* p, size_t n) { r.out.append(reinterpret_cast<const char*>(p), n); };
        if (pc.soundBlaster()) pc.soundBlaster()->addSink(&sink);
        r.code = pc.run("PELUMBRI.002", " /d:DMA-SB-Mono /port:544 /irq:7 /dma:1 /f:20000 /nobf /v:" + volume + " " +
                                            name + " /sh:LISTEN.EXE " + std::to_string(seconds));
        if (pc.soundBlaster()) pc.soundBlaster()->removeSink(&sink);
    }
    fs::remove_all(dir);
    return r;
}

}  // namespace pel::music::test
