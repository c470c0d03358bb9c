// The test part started by the real player PELUMBRI.002 as its child, while a
// song plays on the silent device: it finds the player, takes IRQ0 and gives
// it back with the clock restored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "effect_runtime.hpp"
#include "test_pc.hpp"

namespace pel::fx {
namespace {

namespace fs = std::filesystem;


// A four-channel module of one silent pattern, played twice, with sync
// command 8xx (counter xx) at the rows given.
std::string SyncModule(std::initializer_list<std::pair<int, int>> rowCounter) {
    std::string m(1084 + 1024, '\0');
    std::memcpy(m.data(), "sync", 4);
    m[950] = 2;  // orders: 0, 0
    std::memcpy(m.data() + 1080, "M.K.", 4);
    for (auto [row, counter] : rowCounter) {
        m[size_t(1084 + row * 16 + 2)] = 0x08;
        m[size_t(1084 + row * 16 + 3)] = char(counter);
    }
    return m;
}

class WithPlayer : public ::testing::Test {
protected:
    WithPlayer() : dir(fs::path(PEL_TEST_DRIVE) / "effects" / "d_player") {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", dir / "PELUMBRI.002");
        fs::copy_file(fs::path(PEL_TEST_DRIVE) / "effects" / "FXPART.EXE", dir / "FXPART.EXE");
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    long field(char tag) const {
        size_t at = out.find(std::string("[") + tag);
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 2));
    }
    fs::path dir;
    std::string out;
};

TEST_F(WithPlayer, RunsAsThePlayersChildAndGivesIrq0Back) {
    write("SONG.MOD", SyncModule({}));
    PcConfig cfg;
    cfg.showDir = dir.string();
    cfg.clock = "1993-12-31T13:05:59";
    testing::TestPc pc(cfg);
    pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    Machine& m = pc.machine();
    FarPtr bios8 = GetVector(m, 8);
    ASSERT_EQ(pc.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:FXPART.EXE v s:150 f:140"), 0)
        << pc.lastFault() << out;
    EXPECT_EQ(field('p'), 1) << out;
    EXPECT_EQ(field('w'), 140);
    EXPECT_GE(field('f'), 140);
    EXPECT_LE(field('f'), 141);
    EXPECT_GE(field('s'), 139);
    EXPECT_GE(field('T'), field('t'));

    // IRQ0 back, and the DOS clock follows the CMOS clock again.
    EXPECT_EQ(GetVector(m, 8), bios8);
    Regs t;
    t.ah = 0x2C;
    m.Int(0x21, t);
    double dos = t.ch * 3600.0 + t.cl * 60.0 + t.dh + t.dl / 100.0;
    double cmos = 13 * 3600.0 + 5 * 60.0 + 59 + double(m.now()) / double(kPicosPerSecond);
    EXPECT_NEAR(dos, cmos, 1.1);
}

}  // namespace
}  // namespace pel::fx
