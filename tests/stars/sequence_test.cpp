// The spinning logo and the starfield in the show's own order: the sequencer
// under the real player with PELUMBRI.008, from the bouncing balls to the
// plasma.  Each part meets its marks and hands the next one what it expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos.hpp"
#include "logo_data.hpp"
#include "part_rig.hpp"
#include "star_data.hpp"

namespace pel::parts::testing {
namespace {

constexpr uint16_t kPicturePage = 0xBB80;

struct ShowWatch {
    std::string running;             // the program running now
    std::vector<std::string> order;  // the effect parts in the order they started
    // The logo.
    bool logoPaletteHandedOver = false;
    uint64_t logoMark = 0, logoEnd = 0;
    // The starfield.
    uint64_t starsStart = 0, starsEnd = 0, flightStart = 0, noNewStars = 0;
    int bandsLit = 0;
    bool bandEarly = false, pictureInFlight = false, startOffInReveal = false;
    bool clearAtStarsEnd = false, counter3ZeroAtPlasma = false;
    bool plasmaRan = false;

    void Started(PartRun& r, const std::string& name) {
        running = name;
        if (name.size() == 12 && name.compare(0, 9, "PELUMBRI.") == 0 && name != "PELUMBRI.007" &&
            name != "PELUMBRI.002")
            order.push_back(name);
        if (name == "PELUMBRI.011") {
            // The glass ball leaves the DAC as the logo's start palette has it.
            logoPaletteHandedOver = true;
            for (int c = 128; c < 256; ++c)
                for (int k = 0; k < 3; ++k)
                    if (r.dac(c, k) != pel::logo::LogoStartPalette[3 * c + k]) logoPaletteHandedOver = false;
        }
        if (name == "PELUMBRI.012") starsStart = r.frames();
        if (name == "PELUMBRI.013") {
            plasmaRan = true;
            counter3ZeroAtPlasma = r.counter(3) == 0;
        }
    }
    void Ended(PartRun& r, const std::string& name) {
        if (name == "PELUMBRI.011") logoEnd = r.frames();
        if (name == "PELUMBRI.012") {
            starsEnd = r.frames();
            clearAtStarsEnd = r.videoMemoryClear();
        }
        running.clear();
    }
    void Sample(PartRun& r) {
        if (running == "PELUMBRI.011" && !logoMark && r.counter(7)) logoMark = r.frames();
        if (running != "PELUMBRI.012") return;
        int lit = 0;
        while (lit < 4 && r.dacLit(0xE0 + 8 * lit + 1)) ++lit;
        for (int k = bandsLit; k < lit; ++k)
            if (r.counter(k == 0 ? 5 : uint16_t(0x43 + k - 1)) == 0) bandEarly = true;
        bandsLit = std::max(bandsLit, lit);
        const uint16_t start = r.startAddress();
        if (!flightStart && bandsLit == 4 && start == 0x3E80) {
            flightStart = r.frames();
            if (r.counter(0x46) == 0) bandEarly = true;
        }
        if (!flightStart && bandsLit && start != kPicturePage && start != 0) startOffInReveal = true;
        if (flightStart && start == kPicturePage) pictureInFlight = true;
        if (!noNewStars && r.counter(2)) noNewStars = r.frames();
    }
};

TEST(ShowOrder, LogoAndStarfieldBetweenTheGlassBallAndThePlasmaWithTheSong) {
    const fs::path dir = PartDrive({"PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011",
                                    "PELUMBRI.012", "PELUMBRI.013"});
    PartRun r(dir, 300);  // the song is 215 s long
    r.SetUnchainedMode();  // as the parts before the song leave it
    ShowWatch w;
    r.pc().dos().processObserver = [&](const Dos::ProcessEvent& e) {
        if (e.started) w.Started(r, e.name);
        else w.Ended(r, e.name);
    };
    r.probe = [&](PartRun& pr) { w.Sample(pr); };
    ASSERT_EQ(r.Run("PELUMBRI.002", " /nb /d:Silence pelumbri.008 /sh:pelumbri.007"), 0) << r.pc().lastFault() << r.out;

    EXPECT_EQ(w.order, (std::vector<std::string>{"PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011", "PELUMBRI.012",
                                                 "PELUMBRI.013"}));
    // The logo: started on the glass ball's palette, ran its 2443 frames from mark 7.
    EXPECT_TRUE(w.logoPaletteHandedOver);
    ASSERT_NE(w.logoMark, 0u);
    EXPECT_GE(w.logoEnd - w.logoMark, 2442u);  // the mark is seen within a millisecond
    EXPECT_LE(w.logoEnd - w.logoMark, 2445u);
    // The starfield: the bands on their marks, the flight at 846, the end
    // after 802 with video memory clear, and the plasma still waiting for 803.
    EXPECT_EQ(w.bandsLit, 4);
    EXPECT_FALSE(w.bandEarly);
    EXPECT_FALSE(w.startOffInReveal);
    ASSERT_NE(w.flightStart, 0u);
    EXPECT_FALSE(w.pictureInFlight);
    ASSERT_NE(w.noNewStars, 0u);
    EXPECT_GT(w.noNewStars - w.flightStart, 4000u);  // about 69 s of flight
    EXPECT_GT(w.starsEnd, w.noNewStars);
    EXPECT_LT(w.starsEnd - w.noNewStars, 100u);  // the last stars pass within a second or so
    EXPECT_TRUE(w.clearAtStarsEnd);
    EXPECT_TRUE(w.plasmaRan);
    EXPECT_TRUE(w.counter3ZeroAtPlasma);
}

}  // namespace
}  // namespace pel::parts::testing
