// The fire: its random generator, sparks, spreading heat and drawing on the
// machine's VGA, and the whole part's countdown with and without the player
// and with keys, ending in text mode with the PC given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../effect_runtime/fake_player.hpp"
#include "fire.hpp"
#include "../glow/part_rig.hpp"
#include "vga/vga.hpp"

namespace pel::fx::fire {
namespace {

using testing::PartRig;

TEST(Fire, NextRandomFollowsItsSequence) {
    // From 348Bh, 7F34h, 32BFh: s0 := rol2(s0 + A137h), s1 := ror1(s1 + 63F7h + s0),
    // s2 := s2 + 784Ah - s1, result (s0 xor s2) + s1.  The first worked by hand:
    // s0 = 570Bh, s1 = 1D1Bh, s2 = 8DEEh, result F800h.
    const uint16_t expected[] = {0xF800, 0x652F, 0xC66E, 0x0FB5, 0xC8F4, 0xC381};
    RandomState a, b;
    for (uint16_t want : expected) EXPECT_EQ(NextRandom(a), want);
    EXPECT_EQ(NextRandom(b), expected[0]);  // each state its own sequence
}

struct FireRig {
    FireRig() : rig("PELUMBRI.015"), part(rig.m()) { part.SetFireVideo(); }
    Vga& vga() { return rig.pc->vga(); }
    uint8_t Pixel(int x, int y) { return vga().plane(x % 4, uint16_t(80 * y + x / 4)); }
    PartRig rig;
    FireCreditsPart part;
};

TEST(Fire, VideoSetUpHeatTableAndGradient) {
    FireRig f;
    const std::pair<int, int> heat[] = {{0, 0}, {1, 1}, {62, 62}, {63, 63}, {64, 63}, {200, 63}, {255, 63}};
    for (auto [v, colour] : heat) EXPECT_EQ(f.part.HeatToColour[v], colour) << v;
    // The gradient's anchors, in all four colour groups of the DAC.
    const std::pair<int, std::array<int, 3>> anchors[] = {
        {0, {0, 0, 0}}, {1, {0, 1, 1}}, {5, {0, 9, 12}}, {6, {15, 6, 8}}, {11, {55, 1, 1}},
        {12, {63, 0, 0}}, {13, {63, 0, 0}}, {25, {63, 39, 0}}, {63, {63, 63, 63}}};
    for (auto [i, rgb] : anchors)
        for (int g = 0; g < 4; ++g)
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(f.vga().dac(64 * g + i, ch), rgb[size_t(ch)]) << i;
    for (int i = 14; i < 63; ++i) EXPECT_GE(FireGradient[3 * i + 1], FireGradient[3 * (i - 1) + 1]) << i;
    int set = 0;
    for (int p = 0; p < 4; ++p)
        for (uint32_t o = 0; o < 0x10000; ++o) set += f.vga().plane(p, uint16_t(o)) != 0;
    EXPECT_EQ(set, 0);
    EXPECT_EQ(f.vga().seq(4), 0x06);  // unchained
}

TEST(Fire, SpreadHeatFromTheCellsTwoRowsBelow) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint16_t>> source;  // flat index, heat
        std::vector<std::pair<int, uint16_t>> target;  // every other target cell 0
        uint16_t uniform = 0;                          // every source cell, before `source`
    };
    const int j = 30 * 80 + 40;  // a hot cell in the middle
    const int edge = 30 * 80;    // a hot cell in column 0
    const Case cases[] = {
        {"one hot cell warms the eight cells around the one two rows above it, cooled by 1",
         {{j, 240}},
         {{j - 160 - 81, 29}, {j - 160 - 80, 29}, {j - 160 - 79, 29}, {j - 160 - 1, 29},
          {j - 160 + 1, 29}, {j - 160 + 79, 29}, {j - 160 + 80, 29}, {j - 160 + 81, 29}}},
        {"column 0 reaches column 79 of the row above through the flat indices",
         {{edge, 240}},
         {{edge - 160 - 81, 29}, {edge - 160 - 80, 29}, {edge - 160 - 79, 29}, {edge - 160 - 1, 29},
          {edge - 160 + 1, 29}, {edge - 160 + 79, 29}, {edge - 160 + 80, 29}, {edge - 160 + 81, 29}}},
        {"heat that averages to less than 1 dies out", {{j, 15}}, {}},
        {"two cells sum before the shift", {{j, 8}, {j + 2, 8}},
         {{j + 1 - 160, 1}, {j - 79 - 160, 1}, {j + 81 - 160, 1}}},
        {"cells hotter than the fire makes sum in full", {{j, 60000}, {j + 2, 60000}},
         {{j - 81 - 160, 7499}, {j - 80 - 160, 7499}, {j - 79 - 160, 14999}, {j - 78 - 160, 7499},
          {j - 77 - 160, 7499}, {j - 1 - 160, 7499}, {j + 1 - 160, 14999}, {j + 3 - 160, 7499},
          {j + 79 - 160, 7499}, {j + 80 - 160, 7499}, {j + 81 - 160, 14999}, {j + 82 - 160, 7499},
          {j + 83 - 160, 7499}}},
    };
    for (const Case& c : cases) {
        FireRig f;
        uint16_t* s = f.part.Source();
        for (auto [at, v] : c.source) s[at] = v;
        f.part.SpreadHeat();
        std::vector<uint16_t> want(kSpreadCells, 0);
        for (auto [at, v] : c.target) want[size_t(at)] = v;
        EXPECT_EQ(std::vector<uint16_t>(f.part.Newest(), f.part.Newest() + kSpreadCells), want) << c.what;
    }
    // Even heat only cools, in every cell up to row 56; rows 57 on stay as they were.
    FireRig f;
    std::fill(f.part.Source(), f.part.Source() + kGridCells, 100);
    f.part.SpreadHeat();
    for (int k = 0; k < kSpreadCells; ++k) ASSERT_EQ(f.part.Newest()[k], 99) << k;
    for (int k = kSpreadCells; k < kGridCells; ++k) ASSERT_EQ(f.part.Newest()[k], 0) << k;
}

TEST(Fire, SeedSparksTriesFewerColumnsAsTheCountdownRunsDown) {
    const std::pair<uint16_t, int> cases[] = {{130, 80}, {100, 50}, {60, 10}, {51, 1}, {50, 0}, {20, 0}};
    for (auto [countdown, tries] : cases) {
        FireRig f;
        f.part.EndCountdown = countdown;
        f.part.ScriptPos = 2;  // inside a page: the final burn is not taken here
        f.part.SeedSparks();
        RandomState r;
        std::vector<uint16_t> row(80, 0);
        for (int i = 0; i < tries; ++i)
            if (uint8_t c = uint8_t(NextRandom(r)); c < 80) row[c] = 255;
        const uint16_t* s = f.part.Source();
        EXPECT_EQ(std::vector<uint16_t>(s + 54 * 80, s + 55 * 80), row) << countdown;
        EXPECT_EQ(std::count(s, s + kGridCells, 255), std::count(row.begin(), row.end(), 255)) << countdown;
        EXPECT_EQ(f.part.random.s0, r.s0) << countdown;  // exactly `tries` numbers drawn
    }
}

TEST(Fire, DrawFireKeepsTextOnlyInTheTextRows) {
    FireRig f;
    uint16_t* g = f.part.Newest();
    for (int k = 0; k < kGridCells; ++k) g[k] = uint16_t(k % 97);
    g[1 * 80 + 0] = 0x0146;  // only the low byte is the heat: 46h shows as white
    // Text bits in both text lines, as the credits type them.
    for (int y : {92, 107, 124, 139})
        for (uint16_t o = 0; o < 80; ++o)
            for (int p = 0; p < 4; ++p) f.vga().setPlane(p, uint16_t(80 * y + o), 0x80);
    f.part.DrawFire();
    for (int y = 0; y < 200; ++y) {
        const bool text = y == 92 || y == 107 || y == 124 || y == 139;
        for (int x = 0; x < 320; ++x) {
            const uint8_t px = f.Pixel(x, y);
            const uint16_t heat = g[(y / 4 + 1) * 80 + x / 4];
            ASSERT_EQ(px & 0x3F, f.part.HeatToColour[heat & 0xFF]) << x << "," << y;
            ASSERT_EQ(px & 0xC0, text ? 0x80 : 0) << x << "," << y;  // no fast row carries text
        }
    }
    EXPECT_EQ(f.Pixel(0, 0), 63);
    // After a burn the next drawing wipes the text layer everywhere.
    f.part.ClearTextLayer = 1;
    f.part.DrawFire();
    EXPECT_EQ(f.part.ClearTextLayer, 0);
    for (int y : {92, 107, 124, 139})
        for (int x = 0; x < 320; ++x) ASSERT_EQ(f.Pixel(x, y) & 0xC0, 0) << x << "," << y;
    EXPECT_EQ(f.vga().gc(8), 0xFF);
}

// ---- the whole part ----

TEST(FirePart, CountdownAndKeys) {
    // Mark 41h at row 10 of the song: 1.2 s of music at speed 6.
    const double mark = 1.2;
    const double pass = 3 / testing::kFrameHz;
    struct Case {
        const char* what;
        bool player;
        const char* keys;
        int code;
        double endFrom, endTo;  // virtual seconds of the run
        double slack = 0.3;     // the player's start and end around the part
    };
    const Case cases[] = {
        {"without a player the fire burns until a key", false, "", 124, 20, 20},
        {"one key stops the sparks, the end 50 passes later", false, "2:Space", 0, 2 + 50 * pass, 2 + 52 * pass},
        // the key is seen at the end of the pass under way, and ends that pass
        {"a second key ends at once", false, "2:Space,3:Space", 0, 3, 3 + pass, 0.002},
        {"the end mark starts the countdown of 130 passes", true, "", 0, mark + 130 * pass, mark + 136 * pass},
        {"a key at about 100 leaves 20: 50 passes from the mark", true, "2.5:Space", 0, mark + 50 * pass,
         mark + 56 * pass},
        {"a second key then ends at once", true, "2.5:Space,2.9:Space", 0, 2.9, 2.9 + 2 * pass},
    };
    for (const Case& c : cases) {
        PartRig rig("PELUMBRI.015");
        rig.write("SONG.MOD", testing::SyncSong(2, {{0, 10, 0x41}}));
        if (*c.keys) rig.keys(c.keys);
        rig.limit(20);
        const int code = c.player ? rig.runWithPlayer("/v:128") : rig.runAlone();
        EXPECT_EQ(code, c.code) << c.what << rig.pc->lastFault();
        EXPECT_GE(rig.seconds, c.endFrom) << c.what;
        EXPECT_LE(rig.seconds, c.endTo + c.slack) << c.what;
    }
}

TEST(FirePart, EndsInTextModeWithThePcGivenBack) {
    PartRig rig("PELUMBRI.015");
    rig.write("SONG.MOD", testing::SyncSong(2, {{0, 10, 0x41}}));
    FarPtr bios8 = GetVector(rig.m(), 8);
    ASSERT_EQ(rig.runWithPlayer("/v:128"), 0) << rig.pc->lastFault() << rig.out;
    EXPECT_EQ(rig.m().rd8(FarPtr(0x40, 0x49)), 3);  // BIOS video mode
    EXPECT_EQ(rig.pc->vga().seq(4) & 0x08, 0);      // no longer unchained 256 colours
    EXPECT_EQ(GetVector(rig.m(), 8), bios8);
    EXPECT_NEAR(testing::DosClockLag(rig.m()), 0, 1.1);
    // The BIOS clock ticks at 18.2 Hz again.
    uint32_t ticks = rig.m().rd32(FarPtr(0x40, 0x6C));
    Time end = rig.m().now() + kPicosPerSecond;
    while (rig.m().now() < end) rig.m().Idle();
    uint32_t passed = rig.m().rd32(FarPtr(0x40, 0x6C)) - ticks;
    EXPECT_GE(passed, 18u);
    EXPECT_LE(passed, 19u);
}

TEST(FirePart, UnderAPlayerItsBackgroundWorkIsSuspendedAndResumedAtTheEnd) {
    // The part run in this process under a stand-in player, ended by two keys.
    PartRig rig("PELUMBRI.015");
    testing::FakePlayer fake(rig.m());
    const FarPtr bios8 = GetVector(rig.m(), 8);
    rig.keys("1:Space,1.5:Space");
    FireCreditsPart part(rig.m());
    EXPECT_EQ(part.FireCreditsMain(), 0);
    ASSERT_GE(fake.codes.size(), 2u);
    EXPECT_EQ(fake.codes.front(), service::kSuspendBackground);
    EXPECT_EQ(fake.codes.back(), service::kResumeBackground);
    EXPECT_EQ(fake.count(service::kResumeBackground), 1u);
    // resumed once the frame timer had given IRQ0 back
    EXPECT_EQ(fake.vector8.back(), bios8);
    EXPECT_GT(fake.count(service::kPoll), 15u * 30);  // 15 polls a pass, 23 passes a second for 1.5 s
}

TEST(FirePart, WithItsOwnSongEndsOnTheEndMark) {
    // The finale's song plays mark 41h (189.5 s in) after the credits have
    // run through; the part then ends on its own, 130 passes later.
    PartRig rig("PELUMBRI.015");
    rig.copyFromShow("PELUMBRI.014");
    rig.limit(300);
    ASSERT_EQ(rig.runWithPlayer("/v:128", "pelumbri.014"), 0) << rig.pc->lastFault() << rig.out;
    EXPECT_GE(rig.seconds, 189 + 130 * 3 / testing::kFrameHz);
    EXPECT_LE(rig.seconds, 260);
    EXPECT_EQ(rig.m().rd8(FarPtr(0x40, 0x49)), 3);
}

}  // namespace
}  // namespace pel::fx::fire
