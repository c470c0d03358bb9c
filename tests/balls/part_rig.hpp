// What the balls and glass-ball tests share: a drive of their own with the
// stage, the parts, the player and a song, a run on the PC with scripted keys,
// and reading back the unchained pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keys.hpp"
#include "modwriter.hpp"
#include "../../machine/dos/dos.hpp"  // the kernel (runtime/ has a dos.hpp too)
#include "pc.hpp"
#include "vga/vga.hpp"

namespace pel::balls::testing {

namespace fs = std::filesystem;

constexpr uint16_t kVgaSeg = 0xA000;

// A four-channel song of `patterns` 64-row patterns played in order, a looped
// tone on the first row and sync marks 8xx at (order, row, counter).
struct Mark {
    int order, row, counter;
};
inline std::vector<uint8_t> MarkSong(int patterns, const std::vector<Mark>& marks) {
    player::test::ModFile f;
    f.songLength = uint8_t(patterns);
    for (int p = 0; p < patterns; ++p) {
        f.orders[size_t(p)] = uint8_t(p);
        f.patterns.push_back(player::test::EmptyPattern(4));
    }
    f.patterns[0][0] = {1, 428, 0, 0};
    // each mark in a channel of its own (1 to 3), so marks may share a row
    for (size_t i = 0; i < marks.size(); ++i) {
        const Mark& m = marks[i];
        f.patterns[size_t(m.order - 1)][size_t((m.row - 1) * 4 + 1 + int(i % 3))] = {0, 0, 8, uint8_t(m.counter)};
    }
    player::test::ModSample s;
    s.data.assign(2000, 20);
    s.loopStartWords = 0;
    s.loopLengthWords = 1000;
    f.samples.push_back(s);
    return player::test::WriteMod(f);
}

class PartRig : public ::testing::Test {
protected:
    PartRig()
        : dir(fs::path(PEL_TEST_DRIVE) / "balls" /
              ("d_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : {"PELUMBRI.002", "PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010"})
            if (fs::exists(fs::path(PEL_SHOW_DIR) / f)) fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
        fs::copy_file(fs::path(PEL_TEST_DRIVE) / "balls" / "STAGE.EXE", dir / "STAGE.EXE");
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           std::streamsize(bytes.size()));
    }
    // Runs a program with a key script (e.g. "20:Esc"); stops after `limit`
    // seconds of machine time with exit code 124.
    int run(const std::string& program, const std::string& tail, const std::string& keys, double limit) {
        PcConfig cfg;
        cfg.showDir = dir.string();
        return runWith(cfg, program, tail, limit, keys);
    }
    int runWith(const PcConfig& cfg, const std::string& program, const std::string& tail, double limit,
                const std::string& keys = "") {
        pc = std::make_unique<Pc>(cfg);
        pc->machine().setStopTime(Time(limit * double(kPicosPerSecond)), 124);
        pc->consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
        std::vector<KeyEvent> events;
        std::string err;
        if (!keys.empty() && !ParseKeyScript(keys, events, err)) ADD_FAILURE() << err;
        KeyScript script(pc->machine(), pc->keyboard(), events);
        pc->dos().processObserver = [this](const Dos::ProcessEvent& e) {
            if (!e.started) ended.push_back({e.name, e.code, seconds()});
        };
        return pc->run(program, tail);
    }
    double seconds() const { return double(pc->machine().now()) / double(kPicosPerSecond); }
    // Pixel (x, y) of the 320-wide picture whose first row starts at `offset`.
    uint8_t pixel(uint16_t offset, int x, int y) const {
        return pc->vga().plane(x % 4, uint16_t(offset + 80 * y + x / 4));
    }
    uint16_t startAddress() const { return uint16_t(pc->vga().crtc(0x0C) << 8 | pc->vga().crtc(0x0D)); }
    bool keyBufferEmpty() { return pc->machine().peek8(0x41A) == pc->machine().peek8(0x41C); }

    struct Ended {
        std::string name;
        uint8_t code;
        double at;  // machine seconds
    };
    const Ended* endOf(const std::string& name) const {
        for (const Ended& e : ended)
            if (e.name == name) return &e;
        return nullptr;
    }

    fs::path dir;
    std::string out;
    std::vector<Ended> ended;
    std::unique_ptr<Pc> pc;
};

}  // namespace pel::balls::testing
