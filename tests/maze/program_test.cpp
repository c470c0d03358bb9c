// PELUMBRI.006 as the show runs it: the real player plays a song on the
// silent device and starts HANDOVER.EXE, which leaves the screen as the
// picture part does and runs the maze flight.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "maze_data.hpp"
#include "part_rig.hpp"
#include "modwriter.hpp"
#include "pc.hpp"
#include "keyboard.hpp"
#include "vga/vga.hpp"

namespace pel::fx::maze {
namespace {

namespace fs = std::filesystem;
using player::test::ModFile;
using player::test::ModNote;
using player::test::ModSample;

// A four-channel song of one pattern, a looped tone on its first row: it
// plays for as long as a part runs.
std::vector<uint8_t> Song() {
    ModFile f;
    ModSample s;
    for (int i = 0; i < 64; ++i) s.data.push_back(int8_t(i < 32 ? 40 : -40));
    s.loopStartWords = 0;
    s.loopLengthWords = 32;
    f.samples.push_back(s);
    f.patterns.push_back(player::test::EmptyPattern(4));
    f.patterns[0][0] = ModNote{1, 428, 0, 0};
    return player::test::WriteMod(f);
}

// The picture HANDOVER.EXE leaves on every page, in 8-bit components.
uint32_t HandedOverRgb(int x, int y) {
    const uint32_t v = uint32_t(9 * ((x / 40 + y / 25) & 7));
    const uint32_t c = v << 2 | v >> 4;  // the DAC's 6 bits widened to 8
    return c << 16 | c << 8 | c;
}

class MazeProgram : public ::testing::Test {
protected:
    MazeProgram()
        : dir(fs::path(PEL_TEST_DRIVE) / "maze" /
              ("d_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : {"PELUMBRI.002", "PELUMBRI.005", "PELUMBRI.006"})
            fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
        fs::copy_file(fs::path(PEL_TEST_DRIVE) / "maze" / "HANDOVER.EXE", dir / "HANDOVER.EXE");
        const auto song = Song();
        std::ofstream(dir / "SONG.MOD", std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                               std::streamsize(song.size()));
    }

    // Runs the player with `song` and HANDOVER.EXE, or with `alone`
    // HANDOVER.EXE without the player; `onFrame` sees every frame.
    int Run(const std::function<void(Pc&, const VgaFrame&)>& onFrame = {}, bool alone = false,
            const std::string& song = "SONG") {
        PcConfig cfg;
        cfg.showDir = dir.string();
        Pc pc(cfg);
        pc.machine().setStopTime(80 * kPicosPerSecond, 124);
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
        pc.vga().onFrame = [&](const VgaFrame& f) {
            if (onFrame) onFrame(pc, f);
        };
        const int code = alone ? pc.run("HANDOVER.EXE") : pc.run("PELUMBRI.002", " " + song + " /d:Silence /sh:HANDOVER.EXE");
        for (int p = 0; p < 4; ++p)
            for (int o = 0; o < 0x10000; ++o) video[p][size_t(o)] = pc.vga().plane(p, uint16_t(o));
        endTime = double(pc.machine().now()) / double(kPicosPerSecond);
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k) dac[3 * c + k] = pc.vga().dac(c, k);
        startAddress = uint16_t(pc.vga().crtc(0x0C) << 8 | pc.vga().crtc(0x0D));
        return code;
    }

    fs::path dir;
    std::string out;
    double endTime = 0;
    uint8_t dac[768] = {};
    uint16_t startAddress = 0;
    std::vector<uint8_t> video[4] = {std::vector<uint8_t>(0x10000), std::vector<uint8_t>(0x10000),
                                     std::vector<uint8_t>(0x10000), std::vector<uint8_t>(0x10000)};
};

// With its own song the flight runs to its last keyframe, 2,875 ticks of 50
// a second after the time origin, and ends with exit code 0, its last frame
// on one of the three rotating pages and the backdrop's colours switched.
TEST_F(MazeProgram, EndsAtTheLastKeyframe) {
    ASSERT_EQ(Run({}, false, "PELUMBRI.005"), 0);
    EXPECT_NE(out.find("[x00][k0]"), std::string::npos) << out;
    EXPECT_GT(endTime, 2875 / 50.0);
    EXPECT_LT(endTime, 2875 / 50.0 + 5);
    EXPECT_TRUE(startAddress == 0x0000 || startAddress == 0x3E80 || startAddress == 0x7D00) << startAddress;
    for (int g = 0; g < 16; ++g) {
        const uint8_t* c = dac + 48 * g;
        EXPECT_EQ(c[0], 0);
        EXPECT_EQ(c[1], g & 1 ? 34 : 0) << g;
        EXPECT_EQ(c[2], 0);
        for (int i = 3; i < 48; ++i) EXPECT_EQ(dac[48 * g + i], MazePalette[48 * g + i]);
    }
}

// The backdrop's colours switch once, in the first pass that reads the
// player's TickCount at 1,970 or more: the switch is seen while the count
// still stands at 1,970, and a colour put back after it stays.
TEST_F(MazeProgram, TheBackdropSwitchesOnceAtTick1970) {
    parts::testing::PartRun r(dir);
    auto switched = [&] {
        for (int g = 1; g < 16; g += 2)
            if (r.dac(16 * g, 1) != 34) return false;
        return true;
    };
    uint32_t lastTickBefore = 0, tickAt = 0;
    bool restored = false;
    r.probe = [&](parts::testing::PartRun& pr) {
        if (!pr.playerFound()) return;
        if (!tickAt) {
            if (!switched()) {
                lastTickBefore = pr.tickCount();
                return;
            }
            tickAt = pr.tickCount();
            // Colour 16 back to the maze palette's: a second switch would show.
            pr.machine().out8(0x3C8, 16);  // DAC write index
            for (int k = 0; k < 3; ++k) pr.machine().out8(0x3C9, MazePalette[48 + k]);
            restored = true;
        }
    };
    ASSERT_EQ(r.Run("PELUMBRI.002", " PELUMBRI.005 /d:Silence /sh:HANDOVER.EXE"), 0) << r.out;
    ASSERT_NE(tickAt, 0u) << "no switch";
    EXPECT_EQ(tickAt, 1970u);
    EXPECT_LT(lastTickBefore, 1970u);
    ASSERT_TRUE(restored);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.dac(16, k), MazePalette[48 + k]) << "switched again";
}

// A key ends the flight at once; the key is taken, the exit code is 0, and
// before the music's turn the backdrop colours are still the palette's.
TEST_F(MazeProgram, EndsOnAKeyAndTakesIt) {
    bool pressed = false;
    ASSERT_EQ(Run([&](Pc& pc, const VgaFrame& f) {
                  if (!pressed && f.time > 10 * kPicosPerSecond) {
                      pc.keyboard().keyDown(0x01);
                      pc.keyboard().keyUp(0x01);
                      pressed = true;
                  }
              }),
              0);
    EXPECT_NE(out.find("[x00][k0]"), std::string::npos) << out;
    EXPECT_LT(endTime, 12);
    EXPECT_EQ(0, std::memcmp(dac, MazePalette, 768));
}

// The maze takes the handed-over screen without a visible change: every
// frame is the posterised picture until the first frame of the flight.
TEST_F(MazeProgram, TakesTheScreenOverUnchanged) {
    int handedOver = 0;
    bool flightSeen = false;
    uint8_t top = 0, bottom = 0;
    ASSERT_EQ(Run([&](Pc& pc, const VgaFrame& f) {
                  if (flightSeen || f.width != 320) return;
                  bool same = true;
                  for (int y = 0; y < 200 && same; y += 3)
                      for (int x = 0; x < 320 && same; x += 3) same = f.rgb(x, y * f.height / 200) == HandedOverRgb(x, y);
                  if (same) {
                      ++handedOver;
                  } else if (handedOver) {
                      flightSeen = true;
                      // The flight's first frame: ceiling on the top row, floor on the bottom one.
                      top = f.pixels[160];
                      bottom = f.pixels[size_t((f.height - 1) * f.width + 160)];
                      pc.keyboard().keyDown(0x01);
                      pc.keyboard().keyUp(0x01);
                  }
              }),
              0);
    EXPECT_GT(handedOver, 0);
    EXPECT_TRUE(flightSeen);
    EXPECT_EQ(top, 0x1B);
    EXPECT_EQ(bottom, 0x77);
}

// Without a player the tick counter reads 0: the view at time 0 is drawn
// twice (pages 1 and 2, the second shown), nothing follows, and a key ends
// the program.
TEST_F(MazeProgram, WithoutAPlayerShowsTimeZeroUntilAKey) {
    bool pressed = false;
    ASSERT_EQ(Run(
                  [&](Pc& pc, const VgaFrame& f) {
                      if (!pressed && f.time > 3 * kPicosPerSecond) {
                          pc.keyboard().keyDown(0x39);
                          pc.keyboard().keyUp(0x39);
                          pressed = true;
                      }
                  },
                  true),
              0);
    EXPECT_TRUE(pressed);
    EXPECT_NE(out.find("[x00][k0]"), std::string::npos) << out;
    EXPECT_EQ(startAddress, 0x7D00);
    for (int p = 0; p < 4; ++p) {
        EXPECT_TRUE(std::equal(video[p].begin() + 0x3E80, video[p].begin() + 0x7D00, video[p].begin() + 0x7D00)) << p;
        // Page 0 keeps the handed-over picture (below the BIOS text line of
        // HANDOVER.EXE's report).
        for (int o = 80 * 40; o < 16000; ++o)
            ASSERT_EQ(video[p][size_t(o)], uint8_t(((((o % 80) * 4 + p) / 40 + o / 80 / 25) & 7) << 5)) << p << " " << o;
    }
}

}  // namespace
}  // namespace pel::fx::maze
