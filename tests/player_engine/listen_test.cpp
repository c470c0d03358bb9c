// A module played through the player with the silent device while
// LISTEN.EXE polls it: the tick count follows the silent device's 50 Hz
// clock, the sync counters count the 8xx cells played, and the song loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "modwriter.hpp"
#include "pc.hpp"

namespace pel::player::test {
namespace {

namespace fs = std::filesystem;

struct Listened {
    int code = 0;
    std::string out;
    long ticks = -1;
    std::map<int, int> sync;
};

Listened Listen(const std::string& name, const std::vector<uint8_t>& module, int seconds) {
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "player_engine" / ("listen_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", dir / "PELUMBRI.002");
    fs::copy_file(fs::path(PEL_TESTS_DIR) / "LISTEN.EXE", dir / "LISTEN.EXE");
    std::ofstream(dir / "SONG.MOD", std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    PcConfig c;
    c.showDir = dir.string();
    c.clock = "2026-01-01T12:00:00";
    Listened r;
    {
        Pc pc(c);
        pc.consoleSink = [&](const uint8_t* p, size_t n) { r.out.append(reinterpret_cast<const char*>(p), n); };
        r.code = pc.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:LISTEN.EXE " + std::to_string(seconds));
    }
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("TickCount=(\\d+)"))) r.ticks = std::stol(m[1]);
    static const std::regex syncLine("Sync ([0-9A-F]{2})=(\\d+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), syncLine), end; it != end; ++it)
        r.sync[std::stoi((*it)[1], nullptr, 16)] = std::stoi((*it)[2]);
    fs::remove_all(dir);
    return r;
}

// One pattern at speed 1 (50 rows a second): 810 on rows 1, 17, 33 and 49,
// 8FF on row 64; it loops from its end to its start.
std::vector<uint8_t> SyncSong() {
    ModFile f;
    f.songLength = 1;
    f.restart = 0;
    f.patterns.push_back(EmptyPattern(4));
    auto put = [&](int row, int ch, uint8_t fx, uint8_t param) {
        f.patterns[0][size_t(row * 4 + ch - 1)] = ModNote{0, 0, fx, param};
    };
    put(0, 1, 0xF, 0x01);
    for (int row : {0, 16, 32, 48}) put(row, 2, 8, 0x10);
    put(63, 3, 8, 0xFF);
    ModSample s;
    s.data.assign(2000, 20);
    s.loopStartWords = 0;
    s.loopLengthWords = 1000;
    f.samples.push_back(s);
    f.patterns[0][0].instrument = 1;
    f.patterns[0][0].period = 428;
    return WriteMod(f);
}

TEST(ListenThroughThePlayer, TicksFollowTheSilentClockAndSyncCountersCountCells) {
    // 2 s: 100 rows = one pass (4 x 810, one 8FF) and rows 1-36 again (3 x 810).
    Listened a = Listen("two", SyncSong(), 2);
    ASSERT_EQ(a.code, 0) << a.out;
    EXPECT_NEAR(a.ticks, 100, 3) << a.out;
    EXPECT_EQ(a.sync, (std::map<int, int>{{0x10, 7}, {0xFF, 1}})) << a.out;
    // 5 s: 250 rows = three passes and rows 1-58 (16 x 810, three 8FF).
    Listened b = Listen("five", SyncSong(), 5);
    ASSERT_EQ(b.code, 0) << b.out;
    EXPECT_NEAR(b.ticks, 250, 3) << b.out;
    EXPECT_EQ(b.sync, (std::map<int, int>{{0x10, 16}, {0xFF, 3}})) << b.out;
    EXPECT_NEAR(b.ticks - a.ticks, 150, 4) << a.ticks << " " << b.ticks;
}

}  // namespace
}  // namespace pel::player::test
