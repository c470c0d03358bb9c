// The whole show as a viewer watches and hears it, from one run of the
// shipped files with the setup's defaults: the pictures that the music's
// marks change meet the beats they are written for as they are heard, the
// screen never stands black or still for a second except where a part's
// own course holds it, and every song is heard to its end before it is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modfile.hpp"
#include "fft.hpp"
#include "watch.hpp"

namespace pel::watch {
namespace {

using spectrum::Fft;

namespace fs = std::filesystem;

mod::ModFile Module(int song) {
    char name[16];
    std::snprintf(name, sizeof name, "PELUMBRI.%03d", song);
    std::ifstream in(fs::path(SHOW_DIR) / name, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto f = mod::ReadMod(bytes);
    if (!f) throw std::runtime_error(std::string(name) + " is not a module");
    return *f;
}

uint32_t TickOf(int song, int order, int row) {
    const mod::Timeline t = mod::SimulateTimeline(Module(song));
    for (const auto& r : t.rows)
        if (r.order == order && r.row == row) return r.tick;
    return 0;
}

// The onset of a beat in the sound near `near`: the strongest peak of the
// spectral flux (how much the log spectrum of 12.8 ms grows from one 2 ms
// step to the next, summed over the bands) within `within` seconds of it.
double OnsetNear(const Watched& w, double near, double within) {
    const size_t n = 256, hop = 40;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    const size_t a = w.sampleAt(near - within - 0.02), b = w.sampleAt(near + within);
    std::vector<double> last;
    std::vector<std::pair<double, double>> flux;  // time (the window's centre), flux
    for (size_t i = a; i + n <= w.sound.size() && i < b; i += hop) {
        std::vector<std::complex<double>> x(n);
        for (size_t k = 0; k < n; ++k) x[k] = double(w.sound[i + k]) * window[k];
        Fft(x);
        std::vector<double> mag(n / 2);
        for (size_t k = 1; k < n / 2; ++k) mag[k] = std::log(1 + 100 * std::abs(x[k]));
        if (!last.empty()) {
            double f = 0;
            for (size_t k = 1; k < n / 2; ++k) f += std::max(0.0, mag[k] - last[k]);
            flux.push_back({w.timeOf(i + n / 2), f});
        }
        last = mag;
    }
    double best = -1, at = -1;
    for (size_t i = 1; i + 1 < flux.size(); ++i)
        if (std::abs(flux[i].first - near) <= within && flux[i].second >= flux[i - 1].second &&
            flux[i].second >= flux[i + 1].second && flux[i].second > best) {
            best = flux[i].second;
            at = flux[i].first;
        }
    return at;
}

// ---------------------------------------------------------------- sync

// How a picture change shows in the frames, in the horizontal bands
// [firstBand, endBand) of kBands.
enum class Shows {
    Changes,     // at least `share` of the pixels change from one frame to the next
    Darkens,     // the palette's mean level falls by `share` below that of the frame before the mark
    TextBurns,   // the credits' text over the fire falls below `share` of what it was
};

struct Cue {
    const char* what;
    int song;
    int counter;              // the mark that starts the change, or -1: ...
    const char* program;      // ... the part's own tick count `partTick` in this program
    uint32_t partTick;
    int order, row;           // the beat it is written for
    Shows shows;
    int firstBand, endBand;
    float share;
};

const Cue kCues[] = {
    {"the maze's backdrop", 5, -1, "PELUMBRI.006", 1970, 5, 60, Shows::Changes, 2, 6, 0.3f},
    {"the glass ball dissolves the sky", 8, 0x40, "PELUMBRI.010", 0, 9, 1, Shows::Changes, 0, 1, 0.3f},
    {"the logo's corner discs", 8, 0x07, "PELUMBRI.011", 0, 10, 1, Shows::Changes, 0, 8, 0.001f},
    {"the starfield's top band", 8, 0x05, "PELUMBRI.012", 0, 15, 1, Shows::Changes, 0, 2, 0.05f},
    {"the second band", 8, 0x43, "PELUMBRI.012", 0, 15, 9, Shows::Changes, 2, 4, 0.05f},
    {"the third band", 8, 0x44, "PELUMBRI.012", 0, 15, 17, Shows::Changes, 4, 6, 0.05f},
    {"the fourth band", 8, 0x45, "PELUMBRI.012", 0, 15, 25, Shows::Changes, 6, 8, 0.05f},
    {"the star flight", 8, 0x46, "PELUMBRI.012", 0, 16, 1, Shows::Changes, 0, 8, 0.3f},
    {"the plasma's scroll text", 8, 0x03, "PELUMBRI.013", 0, 30, 1, Shows::Changes, 0, 8, 0.002f},
    {"the plasma's fade", 8, 0x42, "PELUMBRI.013", 0, 36, 1, Shows::Darkens, 0, 8, 0.01f},
    {"the credits' last page burns", 14, 0x41, "PELUMBRI.015", 0, 21, 1, Shows::TextBurns, 0, 8, 0.2f},
};

bool Matches(const Cue& c, const FrameFigures& f, const FrameFigures& seen) {
    float changed = 0;
    for (int b = c.firstBand; b < c.endBand; ++b) changed += f.bandChanged[size_t(b)];
    changed /= float(c.endBand - c.firstBand);
    switch (c.shows) {
        case Shows::Changes: return changed >= c.share;
        case Shows::Darkens: return f.palette <= seen.palette * (1 - c.share);
        case Shows::TextBurns: return f.overlay <= seen.overlay * c.share;
    }
    return false;
}

TEST(WatchShow, MarkedPicturesMeetTheirBeatsAsHeard) {
    const Watched& w = WatchShow();
    ASSERT_EQ(w.code, 0);
    for (const Cue& c : kCues) {
        SCOPED_TRACE(c.what);
        const Program* p = w.find(c.program);
        if (!p) {
            ADD_FAILURE() << c.program << " never ran";
            continue;
        }
        // The frame in which the part can first have seen its mark.
        size_t seen = 0;
        for (size_t i = 1; i < w.frames.size() && !seen; ++i) {
            const FrameFigures& f = w.frames[i];
            if (f.t < p->start || f.t > p->end) continue;
            if (c.counter >= 0 ? f.counters[size_t(c.counter)] != w.frames[i - 1].counters[size_t(c.counter)]
                               : f.tick >= c.partTick)
                seen = i;
        }
        if (!seen) {
            ADD_FAILURE() << "the mark never came while the part ran";
            continue;
        }
        // When the change is first shown: the first line it reaches in
        // the first frame that shows it (palette changes: the frame's top).
        double picture = -1;
        for (size_t i = seen; i < w.frames.size() && w.frames[i].t < w.frames[seen].t + 4; ++i) {
            const FrameFigures& f = w.frames[i];
            if (!Matches(c, f, w.frames[seen - 1])) continue;
            int line = 0;
            if (c.shows == Shows::Changes)
                for (int b = c.endBand - 1; b >= c.firstBand; --b)
                    if (f.bandFirstChange[size_t(b)] >= 0) line = f.bandFirstChange[size_t(b)];
            picture = Watched::lineTime(f, line);
            break;
        }
        const uint32_t beatTick = TickOf(c.song, c.order, c.row);
        const double mixed = beatTick ? w.tickTime(c.song, beatTick) : -1;
        if (picture < 0 || mixed < 0) {
            ADD_FAILURE() << (picture < 0 ? "no picture change after the mark" : "the song never plays the beat");
            continue;
        }
        // The card plays the output ring, half a second of sound, behind
        // the mix; the beat's onset is looked for within half a row of that.
        const double heard = OnsetNear(w, mixed + 0.5, 0.06);
        std::printf("%-34s picture %8.3f s, beat mixed %8.3f s, heard %8.3f s: picture - heard %+6.3f s\n", c.what,
                    picture, mixed, heard, picture - heard);
        if (heard < 0) {
            ADD_FAILURE() << "no beat is heard where the music plays it";
            continue;
        }
        EXPECT_NEAR(picture, heard, 0.040);
    }
}

// ---------------------------------------------------------------- dead air

// A frame with under this share of its pixels lit is black.
constexpr float kBlack = 0.001f;

// The waits a part's own course holds on a black or still screen, each
// with the most it may last; and those still being worked on elsewhere.
struct Wait {
    const char* from;     // the program in which the stretch begins
    const char* to;       // and ends
    bool black;           // black, or still
    double most;          // seconds
    const char* why;
    bool pending;         // not a failure yet: being fixed where it arises
};
const Wait kWaits[] = {
    // The picture fades in from white in 65 retraces without the player;
    // then the part waits for the music's first 25 ticks, and the first
    // ball falls in from above the screen.
    {"PELUMBRI.009", "PELUMBRI.009", false, 1.2, "the balls' start", false},
    // After its mark the logo part waits 100 frames before it draws the
    // corner discs; the glass ball's picture stands meanwhile.
    {"PELUMBRI.011", "PELUMBRI.011", false, 1.8, "the logo's 100 frames before its discs", false},
    // Once its countdown stops the sparks the fire burns down and the part
    // ends 50 passes later.
    {"PELUMBRI.015", "PELUMBRI.015", true, 2.2, "the fire dying", false},
    // The glow part runs its 800 frames and shows its picture unchanged
    // from frame 645 on; then the maze waits for the music's first 25
    // ticks before its first frame.
    {"PELUMBRI.004", "PELUMBRI.006", false, 2.8, "the glow picture's last 155 frames and the maze's start", false},
};

TEST(WatchShow, NoDeadAirAfterTheSetup) {
    const Watched& w = WatchShow();
    ASSERT_EQ(w.code, 0);
    const Program* first = w.find("PELUMBRI.004");
    const Program* last = w.find("PELUMBRI.015");
    ASSERT_TRUE(first && last);
    struct Stretch {
        double from, to;
        bool black;
        int begins, ends;  // programs
    };
    std::vector<Stretch> found;
    double blackFrom = -1, stillFrom = -1;
    int blackBegins = -1, stillBegins = -1;
    for (const FrameFigures& f : w.frames) {
        if (f.t < first->start || f.t > last->end) continue;
        const bool black = f.lit < kBlack;
        if (black && blackFrom < 0) {
            blackFrom = f.t;
            blackBegins = f.program;
        }
        if (!black && blackFrom >= 0) {
            found.push_back({blackFrom, f.t, true, blackBegins, f.program});
            blackFrom = -1;
        }
        // A frame that changed the picture ends a still stretch and begins
        // the next.
        if (f.drift >= kStill) {
            if (stillFrom >= 0) found.push_back({stillFrom, f.t, false, stillBegins, f.program});
            stillFrom = f.t;
            stillBegins = f.program;
        }
    }
    const int end = int(w.programs.size()) - 1;
    if (blackFrom >= 0) found.push_back({blackFrom, last->end, true, blackBegins, end});
    if (stillFrom >= 0) found.push_back({stillFrom, last->end, false, stillBegins, end});
    auto name = [&](int p) { return p >= 0 ? w.programs[size_t(p)].name : std::string("-"); };
    for (const Stretch& s : found) {
        const double length = s.to - s.from;
        if (length < 1.0) continue;
        // A black screen is still as well: it counts once, as black.
        if (!s.black) {
            bool inBlack = false;
            for (const Stretch& b : found)
                if (b.black && b.from <= s.from + 0.05 && b.to >= s.to - 0.05) inBlack = true;
            if (inBlack) continue;
        }
        const Wait* wait = nullptr;
        for (const Wait& k : kWaits)
            if (name(s.begins) == k.from && name(s.ends) == k.to && s.black == k.black) wait = &k;
        std::printf("%s %.2f s to %.2f s (%.2f s), %s to %s%s%s%s\n", s.black ? "black" : "still", s.from, s.to,
                    length, name(s.begins).c_str(), name(s.ends).c_str(), wait ? ": " : "", wait ? wait->why : "",
                    wait && wait->pending ? " (pending)" : "");
        if (!wait) {
            ADD_FAILURE() << (s.black ? "black" : "still") << " from " << s.from << " s to " << s.to << " s, "
                          << name(s.begins) << " to " << name(s.ends);
        } else if (!wait->pending) {
            EXPECT_LE(length, wait->most) << wait->why;
        }
    }
}

// ---------------------------------------------------------------- endings

struct Ending {
    int song;
    const char* program;  // the program while which the song plays
    const char* disabled;  // why the row is not checked yet, or nullptr
};
const Ending kEndings[] = {
    {3, "PELUMBRI.004", nullptr},
    {5, "PELUMBRI.006", nullptr},
    {8, "PELUMBRI.007", nullptr},
    {14, "PELUMBRI.015", nullptr},
};

TEST(WatchShow, EverySongEndsBeforeItIsCut) {
    const Watched& w = WatchShow();
    ASSERT_EQ(w.code, 0);
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.program);
        const Program* p = w.find(e.program);
        ASSERT_TRUE(p);
        // The player stops the song as its part ends, and the card goes
        // silent at once: what was still in the ring is never heard.
        const double cut = p->end;
        const double song = w.rmsDb(p->start + 1.0, cut - 0.25);
        const double tail = w.rmsDb(cut - 0.25, cut);
        std::printf("PELUMBRI.%03d: %.2f dB RMS, the last 250 ms before the cut at %.2f s %.2f dB (%+.1f dB)%s%s\n",
                    e.song, song, cut, tail, tail - song, e.disabled ? ", not checked: " : "",
                    e.disabled ? e.disabled : "");
        if (!e.disabled) {
            EXPECT_LE(tail, song - 15);
        }
    }
}

}  // namespace
}  // namespace pel::watch
