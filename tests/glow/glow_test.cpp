// The palette-animated picture: the palette script frame by frame, the row
// copy and the page switch on the machine's VGA, and the whole part run alone
// and under the real player, ending after its last frame or on a key, with
// the posterised screen it hands to the maze flight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../machine/dos/dos.hpp"  // the kernel's process events
#include "../stars/part_rig.hpp"
#include "band_picture.hpp"
#include "modfile.hpp"
#include "part_rig.hpp"
#include "vga/vga.hpp"

namespace pel::fx::glow {
namespace {

using testing::PartRig;
namespace fs = std::filesystem;

// A colour of every group on a ramp entry, or grey (entry -1).
struct Window {
    int firstColour, count, firstEntry;  // colours c..c+count-1 on entries e, e+4, ...
};

std::vector<uint8_t> Expected(std::initializer_list<Window> windows) {
    std::vector<uint8_t> pal(GreyPalette(), GreyPalette() + kPaletteBytes);
    for (const Window& w : windows)
        for (int i = 0; i < w.count; ++i)
            for (int k = 0; k < 8; ++k)
                std::memcpy(&pal[size_t(3 * (32 * k + w.firstColour + i))],
                            RampTable() + k * kRampRowBytes + 3 * (w.firstEntry + 4 * i), 3);
    return pal;
}

// Row y (0-199) of the page at `page`, 320 pixels.
std::vector<uint8_t> Row(Vga& vga, uint16_t page, int y) {
    std::vector<uint8_t> row(320);
    for (int x = 0; x < 320; ++x) row[size_t(x)] = vga.plane(x % 4, uint16_t(page + 80 * y + x / 4));
    return row;
}
std::vector<uint8_t> Row(PartRig& rig, uint16_t page, int y) { return Row(rig.pc->vga(), page, y); }
std::vector<uint8_t> BandRow(const uint8_t* band, int r) { return {band + 320 * r, band + 320 * (r + 1)}; }
std::vector<uint8_t> PictureRow(int y, uint8_t mask) {
    std::vector<uint8_t> row(BandPicture + 320 * y, BandPicture + 320 * (y + 1));
    for (uint8_t& v : row) v &= mask;
    return row;
}

uint16_t StartAddress(PartRig& rig) {
    return uint16_t(rig.pc->vga().crtc(0x0C) << 8 | rig.pc->vga().crtc(0x0D));
}

TEST(BandPicture, TablesKeepTheirLayouts) {
    // Palettes and ramps hold 6-bit components only.
    for (size_t i = kGreyPalette; i < kTableBytes; ++i) ASSERT_LE(BandTables[i], 63) << i;
    // The row copy never reaches row 85: it must be the same in both bands.
    EXPECT_EQ(BandRow(BandImageA(), 0), BandRow(BandImageB(), 0));
    for (int x = 0; x < 320; ++x) EXPECT_EQ(BandImageA()[x] & 0x1F, 0) << x;
    // The ramps end exactly on their group's grey.
    for (int k = 0; k < 8; ++k)
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(RampTable()[k * kRampRowBytes + 3 * 127 + ch], 9 * k);
}

TEST(BandPicture, RampsRiseFromTheirGreyAndTheColourPictureIsAsBrightAsTheGrey) {
    for (int k = 0; k < 8; ++k) {
        // Entry 0 lies within 3 units of the group's grey in every component,
        // so a text row glows up out of the picture instead of switching on.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_LE(std::abs(RampTable()[k * kRampRowBytes + ch] - 9 * k), 3) << "group " << k << " component " << ch;
        // ... and no step of the rise jumps: the first eight entries climb by
        // at most 3 units each.
        for (int e = 1; e < 8; ++e)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_LE(std::abs(RampTable()[k * kRampRowBytes + 3 * e + ch] -
                                   RampTable()[k * kRampRowBytes + 3 * (e - 1) + ch]),
                          3)
                    << "group " << k << " entry " << e;
    }
    // The mean brightness of the shown rows under each palette: the switch
    // to the colour picture must not darken or brighten the screen.
    auto mean = [](const uint8_t* pal) {
        double sum = 0;
        for (int i = 320 * 8; i < 320 * 192; ++i) {
            const uint8_t* c = pal + 3 * BandPicture[i];
            sum += 0.30 * c[0] + 0.59 * c[1] + 0.11 * c[2];
        }
        return sum / (320 * 184);
    };
    const double grey = mean(GreyPalette()), colour = mean(PicturePalette());
    EXPECT_NEAR(colour / grey, 1.0, 0.10) << "grey " << grey << ", colour " << colour;
}

TEST(BandPicture, ScriptFrameByFrame) {
    PartRig rig("PELUMBRI.004");
    BandPicturePart part(rig.m());
    SetUnchainedMode(rig.m());
    part.LoadBandPicture();
    // The fade-in ends one below the grey picture's every non-zero component.
    for (size_t i = 0; i < kPaletteBytes; ++i)
        ASSERT_EQ(part.WorkingPalette[i], GreyPalette()[i] ? GreyPalette()[i] - 1 : 0) << i;
    ASSERT_EQ(Row(rig, kVideoPage[0], 114), BandRow(BandImageA(), 29));
    ASSERT_EQ(Row(rig, kVideoPage[1], 114), BandRow(BandImageB(), 29));

    struct Case {
        uint16_t frame;
        std::vector<uint8_t> palette;
    };
    const Case cases[] = {
        {0, Expected({{30, 1, 0}})},
        {4, Expected({{29, 2, 0}})},                 // 29 on entry 0, 30 on entry 4
        {127, Expected({{1, 30, 11}})},              // 1 on entry 11 ... 30 on entry 127
        {128, Expected({{1, 28, 12}, {29, 2, 0}})},  // 28 on 120, 29 on 0, 30 on 4
        {250, Expected({{1, 30, 10}})},              // the second wave over every colour
        {300, Expected({{1, 17, 60}})},              // colours above 17 done
        {370, Expected({})},
    };
    size_t next = 0;
    for (uint16_t f = 0; f < kFrames; ++f) {
        part.BandFrame = f;
        part.BandPaletteScript();
        // Colour 32k is its group's grey in every palette the loop writes.
        for (int k = 0; k < 8; ++k)
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(part.WorkingPalette[3 * 32 * k + ch], 9 * k) << f;
        if (next < std::size(cases) && cases[next].frame == f) {
            EXPECT_EQ(std::vector<uint8_t>(part.WorkingPalette, part.WorkingPalette + kPaletteBytes),
                      cases[next].palette)
                << "frame " << f;
            ++next;
        }
        switch (f) {
        case 128:
            // Row 114 of band B over band A on the shown page; row 113 not yet.
            EXPECT_EQ(Row(rig, kVideoPage[0], 114), BandRow(BandImageB(), 29));
            EXPECT_EQ(Row(rig, kVideoPage[0], 113), BandRow(BandImageA(), 28));
            break;
        case 243:
            // Band B has replaced band A completely; the rest of page 0 is grey.
            for (int r = 0; r < 30; ++r) EXPECT_EQ(Row(rig, kVideoPage[0], 85 + r), BandRow(BandImageB(), r)) << r;
            EXPECT_EQ(Row(rig, kVideoPage[0], 84), PictureRow(84, 0xE0));
            EXPECT_EQ(Row(rig, kVideoPage[0], 115), PictureRow(115, 0xE0));
            break;
        case 387: EXPECT_EQ(StartAddress(rig), 0x0000); break;
        case 388: EXPECT_EQ(StartAddress(rig), 0xBB80); break;
        case 389: {
            // The picture palette after one step toward grey at threshold 8.
            std::vector<uint8_t> pic(PicturePalette(), PicturePalette() + kPaletteBytes);
            FadeTowardPalette(256, GreyPalette(), pic.data(), 8);
            EXPECT_EQ(std::vector<uint8_t>(part.WorkingPalette, part.WorkingPalette + kPaletteBytes), pic);
            break;
        }
        case 645:
            EXPECT_EQ(std::vector<uint8_t>(part.WorkingPalette, part.WorkingPalette + kPaletteBytes), Expected({}));
            break;
        }
    }
    EXPECT_EQ(next, std::size(cases));
}

// Every byte of every plane holds only a grey group, and the page the part
// ends on shows the picture's grey groups.
void ExpectPosterised(Vga& vga, uint16_t shownPage) {
    int coloured = 0;
    for (int p = 0; p < 4; ++p)
        for (uint32_t o = 0; o < 0x10000; ++o) coloured += (vga.plane(p, uint16_t(o)) & 0x1F) != 0;
    EXPECT_EQ(coloured, 0);
    EXPECT_EQ(uint16_t(vga.crtc(0x0C) << 8 | vga.crtc(0x0D)), shownPage);
    for (int y : {8, 60, 85, 100, 114, 191}) EXPECT_EQ(Row(vga, shownPage, y), PictureRow(y, 0xE0)) << y;
    EXPECT_EQ(Row(vga, shownPage, 7), std::vector<uint8_t>(320, 0));
}
void ExpectPosterised(PartRig& rig, uint16_t shownPage) { ExpectPosterised(rig.pc->vga(), shownPage); }

// The DAC's 256 colours.
std::vector<uint8_t> Dac(PartRig& rig) {
    std::vector<uint8_t> d(kPaletteBytes);
    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 3; ++ch) d[size_t(3 * i + ch)] = rig.pc->vga().dac(i, ch);
    return d;
}

TEST(BandPicture, RunsItsFramesAloneAndHandsOverThePosterisedPicture) {
    PartRig rig("PELUMBRI.004");
    FarPtr bios8 = GetVector(rig.m(), 8);
    ASSERT_EQ(rig.runAlone(), 0) << rig.pc->lastFault();
    // 64 frames of fade-in, two to measure the frame, then the 800 frames.
    EXPECT_GE(rig.seconds * testing::kFrameHz, 64 + 800);
    EXPECT_LE(rig.seconds * testing::kFrameHz, 64 + 800 + 6);
    ExpectPosterised(rig, 0xBB80);
    EXPECT_EQ(Dac(rig), Expected({}));  // the last palette written: grey
    EXPECT_EQ(GetVector(rig.m(), 8), bios8);
    EXPECT_NEAR(testing::DosClockLag(rig.m()), 0, 1.1);
}

TEST(BandPicture, AKeyInTheFadeInEndsTheFirstPass) {
    PartRig rig("PELUMBRI.004");
    rig.keys("0.3:Space");
    ASSERT_EQ(rig.runAlone(), 0) << rig.pc->lastFault();
    EXPECT_LE(rig.seconds * testing::kFrameHz, 64 + 6);
    // Ended before frame 388: page 0 posterised, the frame-0 palette on the DAC.
    ExpectPosterised(rig, 0x0000);
    EXPECT_EQ(Dac(rig), Expected({{30, 1, 0}}));
    EXPECT_FALSE(KeyWaiting(rig.m()));  // the key was taken
}

// The part under the real player, the song's progress read from the
// player's TickCount every millisecond until the part ends: the ticks the
// song has played (carried over the part's zeroing at its time origin), and
// the longest time the song stood still after that origin.
struct MusicUnderThePart {
    MusicUnderThePart(const std::string& song, const std::vector<uint8_t>& bytes = {})
        : dir(parts::testing::PartDrive({"PELUMBRI.004"})) {
        if (bytes.empty()) fs::copy_file(fs::path(PEL_SHOW_DIR) / song, dir / song);
        else parts::testing::WriteFile(dir / song, bytes);
    }
    int Run(const std::string& options, const std::string& song) {
        parts::testing::PartRun r(dir);
        bios8 = GetVector(r.machine(), 8);
        r.pc().dos().processObserver = [&](const Dos::ProcessEvent& e) {
            if (!e.started && e.name == "PELUMBRI.004") partEnd = r.seconds();
        };
        r.probe = [&](parts::testing::PartRun& pr) {
            if (!pr.playerFound() || partEnd) return;
            const uint32_t t = pr.tickCount();
            if (t == last) {
                if (origin) longestStill = std::max(longestStill, pr.seconds() - lastChange);
                return;
            }
            if (t < last) origin = true;  // the part's time origin
            played += t > last ? t - last : t;
            last = t;
            lastChange = pr.seconds();
            if (pr.seconds() < partEndGuess - 10) playedTenBefore = played;
        };
        const int code = r.Run("PELUMBRI.002", " /nb " + song + " /d:Silence " + options + " /sh:PELUMBRI.004");
        out = r.out;
        ExpectPosterised(r.vga(), 0xBB80);
        EXPECT_EQ(GetVector(r.machine(), 8), bios8);
        // (this machine's clock starts at 20:15:00, 25,741 s after the 13:05:59
        // the lag is counted from)
        EXPECT_NEAR(testing::DosClockLag(r.machine()) + 25741, 0, 1.1);
        return code;
    }
    fs::path dir;
    std::string out;
    FarPtr bios8;
    double partEnd = 0, lastChange = 0, longestStill = 0;
    double partEndGuess = (64 + 800) / testing::kFrameHz + 0.5;  // set-up, fade-in, 800 frames
    bool origin = false;
    uint32_t last = 0, played = 0, playedTenBefore = 0;
};

TEST(BandPicture, UnderThePlayerStartsAfterTheFirstTicksAndKeepsTheMusicGoing) {
    MusicUnderThePart w("SONG.MOD", [] {
        const std::string s = testing::SyncSong(2);
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    ASSERT_EQ(w.Run("", "SONG"), 0) << w.out;
    // Set-up and fade-in, 25 ticks of music at 50 a second, then 800 frames.
    EXPECT_GE(w.partEnd, w.partEndGuess);
    EXPECT_LE(w.partEnd, (64 + 800 + 8) / testing::kFrameHz + 0.5 + 0.5);
    // From its time origin to its end the part keeps the song going at its
    // 50 ticks a second: never a tenth of a second without a tick.
    EXPECT_TRUE(w.origin);
    EXPECT_LT(w.longestStill, 0.1);
    EXPECT_GT(w.lastChange, w.partEnd - 0.1);
    EXPECT_NEAR(double(w.played - w.playedTenBefore), 50.0 * (w.partEnd - (w.partEndGuess - 10)), 10.0);
}

TEST(BandPicture, WithItsOwnSongTheMusicOutlastsThePart) {
    MusicUnderThePart w("PELUMBRI.003");
    ASSERT_EQ(w.Run("/v:80", "pelumbri.003"), 0) << w.out;
    EXPECT_GE(w.partEnd, w.partEndGuess);
    // The song plays on to the part's end and has not come to its own end
    // (nor started again) by then.
    std::ifstream in(w.dir / "PELUMBRI.003", std::ios::binary);
    const auto song = mod::ReadMod({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_TRUE(song);
    const mod::Timeline timeline = mod::SimulateTimeline(*song);
    EXPECT_TRUE(w.origin);
    EXPECT_LT(w.longestStill, 0.1);
    EXPECT_GT(w.lastChange, w.partEnd - 0.1);
    EXPECT_GT(w.played, 500u);
    EXPECT_LT(w.played, timeline.endTick);
}

}  // namespace
}  // namespace pel::fx::glow
