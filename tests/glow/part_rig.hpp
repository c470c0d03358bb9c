// A drive for one test of a shipped effect part: the part's program file and
// the real player PELUMBRI.002 copied from the show directory, a small song
// written by the test, and a PC to run them with scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../effect_runtime/test_pc.hpp"
#include "../player_song/modwriter.hpp"
#include "keys.hpp"

namespace pel::fx::testing {

namespace fs = std::filesystem;

constexpr double kFrameHz = 25'175'000.0 / (449.0 * 800.0);  // 70.086

// A song of `orders` plays of one pattern at speed 6 (7.68 s each): a looped
// sample started on the first row, and sync command 8xx (counter xx) at the
// (order, row) places given, 0-based.
inline std::string SyncSong(int orders, std::vector<std::array<int, 3>> marks = {}) {
    using namespace pel::player::test;
    ModFile f;
    f.songLength = uint8_t(orders);
    ModSample s;
    s.data.assign(2000, 0);
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = int8_t((i / 8) % 2 ? 40 : -40);
    s.loopStartWords = 0;
    s.loopLengthWords = 1000;
    f.samples.push_back(s);
    for (int o = 0; o < orders; ++o) {
        f.orders[size_t(o)] = uint8_t(o);
        std::vector<ModNote> p = EmptyPattern(4);
        if (o == 0) p[0] = ModNote{1, 428, 0, 0};
        for (auto [order, row, counter] : marks)
            if (order == o) p[size_t(row * 4 + 1)] = ModNote{0, 0, 0x8, uint8_t(counter)};
        f.patterns.push_back(p);
    }
    std::vector<uint8_t> bytes = WriteMod(f);
    return std::string(bytes.begin(), bytes.end());
}

class PartRig {
public:
    // A drive of its own for each test (the tests run in parallel).
    explicit PartRig(const std::string& program) : program_(program) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(PEL_TEST_DRIVE) / "parts" / (std::string(info->test_suite_name()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : {"PELUMBRI.002", program.c_str()}) fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
        PcConfig cfg;
        cfg.showDir = dir.string();
        cfg.clock = "1993-12-31T13:05:59";
        pc = std::make_unique<TestPc>(cfg);
        pc->consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    }
    ~PartRig() { fs::remove_all(dir); }

    // A shipped file (such as the part's own song) onto the drive.
    void copyFromShow(const std::string& name) { fs::copy_file(fs::path(PEL_SHOW_DIR) / name, dir / name); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Key presses at virtual times, in the --keys syntax.
    void keys(const std::string& script) {
        script_ = std::make_unique<KeyScript>(pc->machine(), pc->keyboard());
        std::string err;
        ASSERT_TRUE(script_->load(script, err)) << err;
    }
    // Allows `seconds` of virtual time from now.
    void limit(double seconds) {
        pc->machine().setStopTime(pc->machine().now() + Time(seconds * double(kPicosPerSecond)), 124);
    }
    // The part alone, as DOS would start it.
    int runAlone() { return timed([&] { return pc->run(program_); }); }
    // The part as the player's child, the song on the silent device.
    int runWithPlayer(const std::string& options = "", const std::string& song = "SONG.MOD") {
        return timed([&] { return pc->run("PELUMBRI.002", " /nb " + song + " /d:Silence " + options + " /sh:" + program_); });
    }

    Machine& m() { return pc->machine(); }
    fs::path dir;
    std::unique_ptr<TestPc> pc;
    std::string out;
    double seconds = 0;  // virtual time of the last run

private:
    template <class F>
    int timed(F run) {
        Time t0 = m().now();
        int code = run();
        seconds = double(m().now() - t0) / double(kPicosPerSecond);
        return code;
    }
    std::string program_;
    std::unique_ptr<KeyScript> script_;
};

// The DOS time of day in seconds against the CMOS clock's, which started at
// 13:05:59 with the machine.
inline double DosClockLag(Machine& m) {
    Regs t;
    t.ah = 0x2C;
    m.Int(0x21, t);
    double dos = t.ch * 3600.0 + t.cl * 60.0 + t.dh + t.dl / 100.0;
    double cmos = 13 * 3600.0 + 5 * 60.0 + 59 + double(m.now()) / double(kPicosPerSecond);
    return cmos - dos;
}

}  // namespace pel::fx::testing
