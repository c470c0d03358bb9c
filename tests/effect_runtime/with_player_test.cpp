// The test part started by the real player PELUMBRI.002 as its child, while a
// song plays on the silent device: it finds the player, takes IRQ0, keeps the
// music going by polling, follows its marks, and gives IRQ0 back with the
// clock restored.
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

constexpr double kFrameHz = 25'175'000.0 / (449.0 * 800.0);  // 70.086


// A four-channel module of one pattern, played twice: a looped sample started
// on the first row, and sync command 8xx (counter xx) at the rows given.
std::string SyncModule(std::initializer_list<std::pair<int, int>> rowCounter) {
    constexpr size_t kSampleWords = 1000;
    std::string m(1084 + 1024 + 2 * kSampleWords, '\0');
    std::memcpy(m.data(), "sync", 4);
    char* sample = m.data() + 20;  // instrument 1: length, volume 64, loop over all of it
    sample[22] = char(kSampleWords >> 8);
    sample[23] = char(kSampleWords & 0xFF);
    sample[25] = 64;
    sample[28] = char(kSampleWords >> 8);
    sample[29] = char(kSampleWords & 0xFF);
    m[950] = 2;  // orders: 0, 0
    m[1080] = 'M';  // the player's tag of a four-channel file: "M" and three zeros
    char* cell = m.data() + 1084;  // row 0, channel 1: instrument 1 at period 428
    cell[0] = 0x01;
    cell[1] = char(0xAC);
    cell[2] = 0x10;
    for (auto [row, counter] : rowCounter) {
        m[size_t(1084 + row * 16 + 4 + 2)] = 0x08;  // channel 2
        m[size_t(1084 + row * 16 + 4 + 3)] = char(counter);
    }
    m[1084 + 1024] = 20;  // delta-coded: a constant level
    return m;
}

class WithPlayer : public ::testing::Test {
protected:
    // A drive of its own for each test: the tests run in parallel.
    WithPlayer()
        : dir(fs::path(PEL_TEST_DRIVE) / "effects" /
              ("d_player_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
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

TEST_F(WithPlayer, PartKeepsTheMusicGoingAndFollowsItsMarks) {
    // Mark 2 at row 40 and mark 3 at row 50: the part asks for the jump to
    // row 41 of order 1 (1-based) and waits for mark 3.
    write("SONG.MOD", SyncModule({{40, 2}, {50, 3}}));
    PcConfig cfg;
    cfg.showDir = dir.string();
    cfg.clock = "1993-12-31T13:05:59";
    testing::TestPc pc(cfg);
    pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    Machine& m = pc.machine();
    FarPtr bios8 = GetVector(m, 8);
    ASSERT_EQ(pc.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:FXPART.EXE r m:2:1:41 s:150 f:280"), 0)
        << pc.lastFault() << out;

    EXPECT_EQ(field('p'), 1) << out;
    // The jump took the song to row 41 at its next row: mark 3 ten rows (60
    // ticks at speed 6) later, rather than some forty-five rows.
    EXPECT_GE(field('t'), 60) << out;
    EXPECT_LE(field('t'), 66) << out;
    // Four seconds of frames at the VGA's rate, fifty ticks a second all along.
    EXPECT_EQ(field('w'), 280);
    EXPECT_GE(field('f'), 280);
    EXPECT_LE(field('f'), 281);
    EXPECT_GE(field('s'), 279);
    EXPECT_NEAR(double(field('T') - field('t')), 280 / kFrameHz * 50, 3.0) << out;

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
