// The bouncing balls and the glass ball one after the other under the real
// sequencer and player with the show's song PELUMBRI.008, with no key: each
// part ends on its own sync mark, and the glass ball leaves the screen as the
// spinning logo takes it over.
#include <gtest/gtest.h>

#include "effect_runtime.hpp"
#include "part_rig.hpp"
#include "scene_data.hpp"

namespace pel::glass {
namespace {

class Sequence : public balls::testing::PartRig {};

TEST_F(Sequence, BallsThenGlassBallFollowTheSongsMarks) {
    ASSERT_TRUE(balls::testing::fs::exists(dir / "PELUMBRI.008")) << "the show's song is not built";
    for (const char* machine : {"", "umb=128"}) {
        ended.clear();
        out.clear();
        // the stage sets the unchained screen the maze flight would leave, then
        // runs the sequencer; parts the drive lacks are skipped
        PcConfig cfg;
        cfg.showDir = dir.string();
        if (*machine) {
            ASSERT_EQ(cfg.apply(machine), "");
        }
        ASSERT_EQ(runWith(cfg, "PELUMBRI.002", " /nb pelumbri.008 /d:Silence /sh:STAGE.EXE PELUMBRI.007", 120), 0)
            << machine << pc->lastFault() << out;
        const Ended* balls = endOf("PELUMBRI.009");
        const Ended* glass = endOf("PELUMBRI.010");
        ASSERT_TRUE(balls && glass) << machine;
        EXPECT_EQ(balls->code, 0);
        EXPECT_EQ(glass->code, 0);
        // the balls leave after mark 0, some twenty seconds into the song; the
        // glass ball flies from mark 1 to mark 6, more than half a minute
        EXPECT_GT(balls->at, 18) << machine;
        EXPECT_GT(glass->at - balls->at, 30) << machine;

        // what the logo takes over: the clean picture on every page, colours
        // 128-255 of the balls' palette with the six sky shades dissolved to
        // black, the start address on a drawing page, all planes enabled
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < 200; ++y)
                for (int x = p; x < 320; x += 4)
                    for (uint16_t page : fx::kVideoPage)
                        ASSERT_EQ(pixel(page, x, y), scene::Picture[y * 320 + x]) << machine << " " << page;
        for (int c = 128; c < 256; ++c)
            for (int k = 0; k < 3; ++k) {
                const int want = c >= 147 && c <= 152 ? 0 : scene::BallsTargetPalette[3 * c + k];
                ASSERT_EQ(pc->vga().dac(c, k), want) << machine << " colour " << c;
            }
        const uint16_t start = startAddress();
        EXPECT_TRUE(start == 0 || start == 0x3E80 || start == 0x7D00) << start;
        EXPECT_EQ(pc->vga().seq(2) & 0x0F, 0x0F);
        EXPECT_EQ(pc->vga().gc(8), 0xFF);
    }
}

}  // namespace
}  // namespace pel::glass
