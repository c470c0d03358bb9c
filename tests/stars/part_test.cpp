// PELUMBRI.012 on the machine: the band reveal on the music's marks, the
// flight, its end when the music stops new stars, a key, no player.
#include <gtest/gtest.h>

#include <array>

#include "part_rig.hpp"
#include "star_data.hpp"

namespace pel::parts::testing {
namespace {

constexpr uint16_t kPicturePage = 0xBB80;
constexpr uint8_t kSpaceScan = 0x39;

bool FlightPage(uint16_t start) { return start == 0x0000 || start == 0x3E80 || start == 0x7D00; }

// Pixels of the picture page that are not the picture's tone in the band of
// their row: rows 0-49 in colours E0h-E5h, 50-99 E8h-EDh, 100-149 F0h-F5h,
// 150-199 F8h-FDh.
int OutOfBand(PartRun& r) {
    int bad = 0;
    for (int y = 0; y < pel::stars::kPictureHeight; ++y)
        for (int x = 0; x < pel::stars::kPictureWidth; ++x) {
            const uint8_t tone = pel::stars::StarPicture[y * pel::stars::kPictureWidth + x];
            const uint8_t want = uint8_t(0xE0 + 8 * (y / 50) + tone);
            bad += tone > 5 || r.vga().plane(x % 4, uint16_t(kPicturePage + 80 * y + x / 4)) != want;
        }
    return bad;
}

// What a run of the part looked like, sample by sample.
struct StarsWatch {
    int bandsLit = 0;              // bands whose colours are up
    bool bandEarly = false;        // a band lit before its counter's mark
    bool sawCounter3Set = false;   // the value the test put there before the part
    bool counter3ZeroInReveal = true;
    bool startOffDuringReveal = false;
    bool pictureAgainInFlight = false;
    bool flightStarted = false;
    uint64_t flightFrame = 0;      // frame at which the start address left the picture
    int mostInk = 0;               // most non-zero bytes on a shown flight page
    uint64_t inkFrame = 0;
    bool counter2BeforeFlight = false;
    int pixelsOutOfBand = -1;      // picture pixels not in their row's band, seen at the first reveal

    void Sample(PartRun& r) {
        if (!r.playerFound()) return;
        if (pixelsOutOfBand < 0 && r.dacLit(0xE1)) pixelsOutOfBand = OutOfBand(r);
        if (r.counter(3) == 7) sawCounter3Set = true;
        const uint16_t start = r.startAddress();
        int lit = 0;
        while (lit < 4 && r.dacLit(0xE0 + 8 * lit + 1)) ++lit;
        if (lit > bandsLit) {
            // Band k shows at mark 5 (k = 0) or at mark 43h + k - 1.
            for (int k = bandsLit; k < lit; ++k)
                if (r.counter(k == 0 ? 5 : uint16_t(0x43 + k - 1)) == 0) bandEarly = true;
            bandsLit = lit;
        }
        if (bandsLit > 0 && !flightStarted) {
            if (r.counter(3) != 0) counter3ZeroInReveal = false;
            if (start != kPicturePage && !FlightPage(start)) startOffDuringReveal = true;
        }
        if (!flightStarted && FlightPage(start) && bandsLit == 4) {
            flightStarted = true;
            flightFrame = r.frames();
            counter2BeforeFlight = r.counter(2) != 0;
            if (r.counter(0x46) == 0) bandEarly = true;  // the flight starts at mark 46h
        } else if (flightStarted) {
            if (start == kPicturePage) pictureAgainInFlight = true;
            if (r.frames() >= inkFrame + 8) {
                inkFrame = r.frames();
                mostInk = std::max(mostInk, r.pageInk(start));
            }
        }
    }
};

// The end state every run leaves.
void ExpectCleanEnd(PartRun& r) {
    EXPECT_TRUE(r.videoMemoryClear());
    EXPECT_TRUE(FlightPage(r.startAddress())) << std::hex << r.startAddress();
    for (int band = 0; band < 4; ++band)
        for (int t = 0; t < 5; ++t)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(r.dac(0xE0 + 8 * band + 1 + t, c), pel::stars::BandColours[3 * t + c]);
    EXPECT_EQ(r.dac(0xE0, 0), 0);
    EXPECT_TRUE(r.keyBufferEmpty());
}

struct StarsRun {
    int code;
    StarsWatch w;
    uint64_t endFrame;
};

StarsRun RunUnderPlayer(std::initializer_list<Mark> marks, bool keyInReveal = false) {
    const fs::path dir = PartDrive({"PELUMBRI.012"});
    // Sixteen orders; the part jumps to order 15 when mark 4 has not been
    // played, which is never in this song.
    WriteFile(dir / "SONG.MOD", MarkSong(16, 15, marks));
    PartRun r(dir);
    r.SetUnchainedMode();
    StarsRun run{};
    bool poked = false, pressed = false;
    r.probe = [&](PartRun& pr) {
        if (pr.playerFound() && !poked) {
            pr.setCounter(3, 7);  // as if the music had played mark 3 before this part
            poked = true;
        }
        run.w.Sample(pr);
        if (keyInReveal && !pressed && run.w.bandsLit == 2) {
            pr.pressKey(kSpaceScan);
            pressed = true;
        }
    };
    run.code = r.Run("PELUMBRI.002", " /nb SONG /d:Silence /sh:PELUMBRI.012");
    EXPECT_EQ(run.code, 0) << r.pc().lastFault() << r.out;
    run.endFrame = r.frames();
    run.w.Sample(r);  // the state it ended in, in case no sample fell after its last pass began
    ExpectCleanEnd(r);
    EXPECT_EQ(r.counter(3), 0);
    return run;
}

TEST(Starfield, RevealsBandsOnTheMarksFliesAndEndsWhenTheMusicStopsNewStars) {
    // 805 at the jump target, the bands at 843-845, the flight at 846, and
    // no new stars from 802, four seconds later.
    StarsRun run = RunUnderPlayer({{0, 0x05}, {4, 0x43}, {8, 0x44}, {12, 0x45}, {16, 0x46}, {48, 0x02}});
    const StarsWatch& w = run.w;
    EXPECT_EQ(w.bandsLit, 4);
    EXPECT_FALSE(w.bandEarly);
    EXPECT_EQ(w.pixelsOutOfBand, 0);
    EXPECT_TRUE(w.sawCounter3Set);
    EXPECT_TRUE(w.counter3ZeroInReveal);
    EXPECT_FALSE(w.startOffDuringReveal);
    ASSERT_TRUE(w.flightStarted);
    EXPECT_FALSE(w.pictureAgainInFlight);
    EXPECT_FALSE(w.counter2BeforeFlight);
    EXPECT_GT(w.mostInk, 100);  // stars on the shown pages
    // 32 rows of flight (3.84 s, 269 frames) before mark 2, then the sky empties.
    EXPECT_GT(run.endFrame - w.flightFrame, 269u);
}

TEST(Starfield, MarkTwoBeforeTheFlightLetsOnlyTheFirstStarsFly) {
    StarsRun run = RunUnderPlayer({{0, 0x05}, {2, 0x02}, {4, 0x43}, {8, 0x44}, {12, 0x45}, {16, 0x46}});
    ASSERT_TRUE(run.w.flightStarted);
    EXPECT_TRUE(run.w.counter2BeforeFlight);
    EXPECT_GT(run.w.mostInk, 100);
    // Speed 1, 2, 3, ... a step: the deepest first star (7FFFh) is past after
    // 256 steps, and none comes back.
    EXPECT_LE(run.endFrame - run.w.flightFrame, 262u);
    EXPECT_GE(run.endFrame - run.w.flightFrame, 200u);
}

TEST(Starfield, AKeyDuringTheRevealEndsThePartAfterTheFirstFlightPass) {
    StarsRun run = RunUnderPlayer({{0, 0x05}, {4, 0x43}, {8, 0x44}, {12, 0x45}, {16, 0x46}}, true);
    EXPECT_EQ(run.w.bandsLit, 4) << run.endFrame;  // the reveal went on to its end
    EXPECT_FALSE(run.w.bandEarly);
    ASSERT_TRUE(run.w.flightStarted);
    EXPECT_LE(run.endFrame - run.w.flightFrame, 2u);
}

TEST(Starfield, WithoutAPlayerAKeyEndsTheBandWaits) {
    const fs::path dir = PartDrive({"PELUMBRI.012"});
    PartRun r(dir);
    r.SetUnchainedMode();
    bool pictureShown = false;
    bool pressed = false;
    r.probe = [&](PartRun& pr) {
        if (pr.startAddress() == kPicturePage && pr.dacLit(0xE1)) pictureShown = true;
        if (pictureShown && !pressed && pr.seconds() > 1.0) {
            pr.pressKey(kSpaceScan);
            pressed = true;
        }
    };
    EXPECT_EQ(r.Run("PELUMBRI.012"), 0) << r.pc().lastFault();
    EXPECT_TRUE(pictureShown);
    EXPECT_TRUE(pressed);
    ExpectCleanEnd(r);
}

}  // namespace
}  // namespace pel::parts::testing
