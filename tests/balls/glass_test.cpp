// The glass ball: its shipped tables, the renderer's rules for one pixel
// (refraction sources, hiding, the reaches), the erase at every alignment,
// and the program after the bouncing balls, alone and under the player.
#include <gtest/gtest.h>

#include <set>

#include "fake_player.hpp"
#include "glass_data.hpp"
#include "glassball_part.hpp"
#include "part_rig.hpp"
#include "scene_data.hpp"

namespace pel::glass {
namespace {

using balls::testing::MarkSong;
using balls::testing::PartRig;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Record {
    int m, r;
    uint8_t colours[4];
    uint16_t mirror;
};

std::vector<Record> ShapeRecords() {
    std::vector<Record> out;
    const uint8_t* p = GlassShape;
    for (int k = 0; k < 24; ++k) {
        const int m = k / 6 + 4 * (k % 6);
        const int r0 = Word(p) / 80, n = Word(p + 4);
        EXPECT_EQ(Word(p) % 80, 0);
        EXPECT_EQ(r0 + n, 24) << "column " << m << " ends at row 23";
        p += 6;
        for (int r = r0; r < 24; ++r, p += 6) out.push_back({m, r, {p[0], p[1], p[2], p[3]}, Word(p + 4)});
    }
    return out;
}

struct LensRecord {
    uint8_t control;
    uint16_t h, v;
};
std::vector<LensRecord> LensOf(int level) {
    std::vector<LensRecord> out;
    const uint8_t* p = LensStreamData + LensStreamTable[level];
    for (int i = 0; i < 451; ++i) {
        LensRecord l{*p++, 0, 0};
        if (!(l.control & 0x40)) {
            l.h = Word(p);
            l.v = Word(p + 2);
            p += 4;
        }
        out.push_back(l);
    }
    return out;
}

TEST(GlassData, ShapeIsADiscOf451RowRecords) {
    const std::vector<Record> recs = ShapeRecords();
    ASSERT_EQ(recs.size(), 451u);
    std::array<int, 24> rows{};
    for (const Record& r : recs) {
        ++rows[size_t(r.m)];
        EXPECT_EQ(r.mirror, (47 - 2 * r.r) * 80);
        for (uint8_t c : r.colours) {
            EXPECT_GE(c, 16);
            EXPECT_LE(c, 127);
        }
    }
    EXPECT_EQ(rows[0], 5);
    EXPECT_EQ(rows[1], 8);
    EXPECT_EQ(rows[2], 11);
    EXPECT_EQ(rows[3], 12);
    for (int m = 19; m < 24; ++m) EXPECT_EQ(rows[size_t(m)], 24) << m;
    // colours 0 and 128-255 are the balls' palette, the glass's own are lit
    for (int c : {0, 128, 147, 200, 255})
        for (int k = 0; k < 3; ++k) EXPECT_EQ(GlassPalette[3 * c + k], scene::BallsTargetPalette[3 * c + k]) << c;
    for (int c = 1; c < 16; ++c) EXPECT_EQ(GlassPalette[3 * c] + GlassPalette[3 * c + 1] + GlassPalette[3 * c + 2], 0);
}

TEST(GlassData, LensStreamsHideByDepthAndRefractOutward) {
    int lastHidden = 0;
    size_t previousEnd = 0;
    for (int level = 0; level < 48; ++level) {
        const std::vector<LensRecord> lens = LensOf(level);
        int hidden = 0, shifted = 0;
        for (const LensRecord& l : lens) {
            hidden += (l.control & 0x80) != 0;
            const bool plain = l.control & 0x40;
            EXPECT_EQ(l.control & 0x1F, 0);
            EXPECT_EQ(bool(l.control & 0x20), plain);
            if (!plain) {
                ++shifted;  // a shift of 0 is clear glass: the picture where it lies
                EXPECT_LE(l.h, 159);
                EXPECT_EQ(l.v % 320, 0);
                EXPECT_LE(l.v / 320, 99);
            }
        }
        // streams lie one after another, 451 bytes and 4 per shifted record
        EXPECT_EQ(LensStreamTable[level], previousEnd) << level;
        previousEnd += size_t(451 + 4 * shifted);
        if (level <= 13) { EXPECT_EQ(hidden, 0) << level; }
        if (level == 14) { EXPECT_GT(hidden, 0); }
        if (level >= 36) { EXPECT_EQ(hidden, 451) << level; }
        if (level == 35) { EXPECT_LT(hidden, 451); }
        EXPECT_GE(hidden, lastHidden) << level;
        lastHidden = hidden;
        if (level == 29) { EXPECT_EQ(shifted, 0) << "the ball lies flat on the picture"; }
        if (level == 0 || level == 47) { EXPECT_GT(shifted, 100) << level; }
    }
}

TEST(GlassData, RestoreOutlineCoversTheDiscAtEveryAlignment) {
    // the disc's pixels, from the shape table's quarters
    std::set<std::pair<int, int>> disc;
    for (const Record& r : ShapeRecords())
        for (int q = 0; q < 4; ++q) disc.insert({q < 2 ? r.m : 47 - r.m, q % 2 ? 47 - r.r : r.r});
    ASSERT_EQ(disc.size(), 1804u);
    std::set<int> covered;
    int d = 0;
    for (int i = 0; i < 48; ++i) {
        d += RestoreOutline[2 * i];
        for (int n = 0; n < RestoreOutline[2 * i + 1]; ++n) covered.insert(d++);
    }
    for (int align = 0; align < 4; ++align)
        for (auto [x, y] : disc) EXPECT_TRUE(covered.count(80 * y + (align + x) / 4)) << align << ": " << x << "," << y;
    // at most 13 bytes a row
    for (int i = 0; i < 48; ++i) EXPECT_LE(RestoreOutline[2 * i + 1], 13);
}

// Where the path leaves the ball: column, row, level, and the step after its
// last move.
struct PathEnd {
    int x = 13, y = 14, level = 47, rest = 0;
};
PathEnd EndOfPath() {
    PathEnd e;
    for (int i = 0; i < Word(BallPath); ++i) {
        const int8_t* s = reinterpret_cast<const int8_t*>(BallPath + 2 + 3 * i);
        e.x += s[0], e.y += s[1], e.level -= s[2];
        if (s[0] || s[1] || s[2]) e.rest = i + 1;
    }
    return e;
}

TEST(GlassData, FlightStaysOnScreenAndPassesInFrontAndBehind) {
    int x = 13, y = 14, level = 47, front = 0, deep = 0;
    const int rest = EndOfPath().rest;
    for (int i = 0; i < Word(BallPath); ++i) {
        const int8_t* s = reinterpret_cast<const int8_t*>(BallPath + 2 + 3 * i);
        if (i == 0) {
            EXPECT_TRUE(s[0] == 0 && s[1] == 0 && s[2] == 0);
        }
        EXPECT_TRUE(s[0] >= -7 && s[0] <= 4 && s[1] >= -4 && s[1] <= 4 && s[2] >= -2 && s[2] <= 2) << i;
        x += s[0], y += s[1], level -= s[2];
        ASSERT_TRUE(x >= 2 && x <= 267 && y >= 2 && y <= 151 && level >= 0 && level <= 47) << i;
        // the flight, not the rest at its end, passes in front and behind
        const bool flying = i < rest;
        front += flying && level <= 13;
        deep += flying && level >= 36;
    }
    EXPECT_GT(front, 700);  // seconds of flight wholly in front of the picture
    EXPECT_GT(deep, 70);    // and a second wholly behind it, before the rest
}

// The renderer on a PC without a player, drawing on page 0 of a clean
// unchained screen, with a linear picture and a lens stream of the test's own.
struct Renderer {
    Renderer() : pc(PcConfig{}), part(pc.machine()) {
        fx::SetUnchainedMode(pc.machine());
        part.DrawPageIndex = 1;  // page 0
        stream.assign(451, 0x60);  // every record plain
    }
    // Places the ball's top-left corner at (x, y) with the test's stream.
    void at(int x, int y) {
        part.Pos.X = uint16_t(64 * x);
        part.Pos.Y = uint16_t(64 * y);
        part.StepsTaken = Word(BallPath);  // no path: set the derived values by hand
        part.Column = x, part.Row = y;
        part.GlassSpot = uint16_t(80 * y + x / 4);
        part.LeftReach = x + 24, part.RightReach = 320 - (x + 24);
        part.Lens = stream.data();
    }
    // Makes the record of column m, row r (top-left quarter) shifted or hidden.
    void set(int m, int r, uint8_t control, uint16_t h = 0, uint16_t rows = 0) {
        std::vector<uint8_t> s;
        int index = 0;
        const uint8_t* p = GlassShape;
        size_t at = 0;
        for (int k = 0; k < 24; ++k) {
            const int mm = k / 6 + 4 * (k % 6), r0 = Word(p) / 80;
            p += 6 + 6 * (24 - r0);
            for (int rr = r0; rr < 24; ++rr, ++index) {
                // find the byte position of record `index` in the current stream
                const uint8_t c = stream[at];
                const size_t len = (c & 0x40) ? 1 : 5;
                if (mm == m && rr == r) {
                    s.push_back(control);
                    if (!(control & 0x40)) {
                        s.insert(s.end(), {uint8_t(h), uint8_t(h >> 8), uint8_t(rows * 320), uint8_t(rows * 320 >> 8)});
                    }
                } else {
                    s.insert(s.end(), stream.begin() + long(at), stream.begin() + long(at + len));
                }
                at += len;
            }
        }
        stream = s;
        part.Lens = stream.data();
    }
    uint8_t screen(int x, int y) { return pc.vga().plane(x % 4, uint16_t(80 * y + x / 4)); }
    uint8_t own(int x, int y) {  // the ball's own colour at its pixel (x, y)
        for (const Record& r : ShapeRecords()) {
            const int m = x < 24 ? x : 47 - x, rr = y < 24 ? y : 47 - y;
            if (r.m == m && r.r == rr) return r.colours[(x < 24 ? 0 : 2) + (y < 24 ? 0 : 1)];
        }
        return 0;
    }
    void draw() {
        part.DrawGlassLeft();
        part.DrawGlassRight();
    }
    Pc pc;
    GlassBallPart part;
    std::vector<uint8_t> stream;
};

TEST(GlassRenderer, RefractedSourcesAndReaches) {
    // A ball at column 100 (left reach 124): the record of column 23, row 23
    // shifted by h = 123, v = 0.  Its top-left pixel (ball column 23) shows
    // picture column 0 of its own row.
    Renderer t;
    for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = uint8_t(150 + i % 100);
    t.at(100, 40);
    t.set(23, 23, 0x00, 123, 0);
    t.draw();
    const int row = 40 + 23;
    EXPECT_EQ(t.screen(123, row), t.part.LinearPicture[size_t(320 * row + 0)]);
    // its mirror in the right half (screen column 124, right reach 196) looks
    // right by 123: column 247
    EXPECT_EQ(t.screen(124, row), t.part.LinearPicture[size_t(320 * row + 124 + 123)]);

    // The record of column 0, row 23 with h = 123: that pixel (ball column 0,
    // screen column 100) reads 23 columns left of the screen's edge: column
    // 297 of the row above.
    Renderer u;
    for (int i = 0; i < 64000; ++i) u.part.LinearPicture[size_t(i)] = uint8_t(150 + i % 100);
    u.at(100, 40);
    u.set(0, 23, 0x00, 123, 0);
    u.draw();
    EXPECT_EQ(u.screen(100, 40 + 23), u.part.LinearPicture[size_t(320 * (40 + 22) + 297)]);

    // h = 124 reaches no further than the left edge: own colours
    Renderer w;
    for (int i = 0; i < 64000; ++i) w.part.LinearPicture[size_t(i)] = uint8_t(150 + i % 100);
    w.at(100, 40);
    w.set(23, 23, 0x00, 124, 0);
    w.draw();
    EXPECT_EQ(w.screen(123, 63), w.own(23, 23));
}

TEST(GlassRenderer, EachQuarterLooksOutwardFromTheCentre) {
    // A record shifted by h columns and v rows: its top-left pixel shows the
    // picture h columns left and v rows up, the bottom-left h left and v
    // down, the top-right h right and v up, the bottom-right h right and v
    // down.  Every picture pixel differs from its neighbours' within 9 rows
    // and columns, so a source one step off shows.
    struct Case {
        int m, r;
        uint16_t h, rows;
    };
    for (Case c : {Case{20, 10, 3, 2}, Case{23, 2, 0, 5}, Case{19, 21, 7, 1}, Case{21, 15, 1, 9}, Case{22, 0, 9, 0}}) {
        Renderer t;
        for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = uint8_t(153 + (7 * (i % 320) + 13 * (i / 320)) % 100);
        t.at(100, 40);
        t.set(c.m, c.r, 0x00, c.h, c.rows);
        t.draw();
        auto pic = [&](int x, int y) { return t.part.LinearPicture[size_t(320 * y + x)]; };
        const int left = 100 + c.m, right = 147 - c.m, top = 40 + c.r, bottom = 87 - c.r;
        const std::string what = std::to_string(c.m) + "," + std::to_string(c.r);
        EXPECT_EQ(t.screen(left, top), pic(left - c.h, top - c.rows)) << what;
        EXPECT_EQ(t.screen(left, bottom), pic(left - c.h, bottom + c.rows)) << what;
        EXPECT_EQ(t.screen(right, top), pic(right + c.h, top - c.rows)) << what;
        EXPECT_EQ(t.screen(right, bottom), pic(right + c.h, bottom + c.rows)) << what;
    }
}

TEST(GlassRenderer, SourcesOfColourZeroOrOffThePictureKeepTheOwnColour) {
    struct Case {
        const char* what;
        int x, y, m, r;
        uint16_t h, rows;
        bool zeroSource;
    } cases[] = {
        {"source pixel of colour 0", 100, 40, 10, 10, 3, 2, true},
        {"top source above the first row", 100, 2, 10, 5, 0, 20, false},
    };
    for (const Case& c : cases) {
        Renderer t;
        for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = 200;
        const int sx = c.x + c.m - c.h, sy = c.y + c.r - c.rows;
        if (c.zeroSource) t.part.LinearPicture[size_t(320 * sy + sx)] = 0;
        t.at(c.x, c.y);
        t.set(c.m, c.r, 0x00, c.h, c.rows);
        t.draw();
        EXPECT_EQ(t.screen(c.x + c.m, c.y + c.r), t.own(c.m, c.r)) << c.what;
        // the bottom pixel of the same record looks down and does refract
        EXPECT_EQ(t.screen(c.x + c.m, c.y + 47 - c.r), 200) << c.what;
    }
}

TEST(GlassRenderer, HidingBehindThePicture) {
    // A hidden plain record: not drawn over a non-zero picture pixel, its own
    // colour over a zero one; the shipped level 29 likewise hides only where
    // its records say, and never shifts.
    Renderer t;
    for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = 160;
    t.part.LinearPicture[size_t(320 * (40 + 47 - 8) + 100 + 8)] = 0;  // under the bottom-left pixel
    t.at(100, 40);
    t.set(8, 8, 0xE0);
    t.draw();
    EXPECT_EQ(t.screen(108, 48), 0) << "hidden: the page keeps what it had";
    EXPECT_EQ(t.screen(108, 40 + 39), t.own(8, 39));
    EXPECT_EQ(t.screen(139, 48), 0);  // the right-hand pixels of the record hide too

    // The shipped level 29: every pixel its own colour, hidden where its
    // record hides and the picture under it is not 0, drawn everywhere else.
    const std::vector<Record> shape = ShapeRecords();
    const std::vector<LensRecord> lens29 = LensOf(29);
    Renderer v;
    for (int i = 0; i < 64000; ++i) v.part.LinearPicture[size_t(i)] = (i % 320 + i / 320) % 3 ? 160 : 0;
    v.at(100, 40);
    v.part.Lens = LensStreamData + LensStreamTable[29];
    v.draw();
    int hiddenSeen = 0;
    for (size_t i = 0; i < shape.size(); ++i)
        for (int q = 0; q < 4; ++q) {
            const int x = q < 2 ? shape[i].m : 47 - shape[i].m, y = q % 2 ? 47 - shape[i].r : shape[i].r;
            const bool hidden = (lens29[i].control & 0x80) && v.part.LinearPicture[size_t(320 * (40 + y) + 100 + x)];
            hiddenSeen += hidden;
            ASSERT_EQ(v.screen(100 + x, 40 + y), hidden ? 0 : v.own(x, y)) << "level 29 at " << x << "," << y;
        }
    EXPECT_GT(hiddenSeen, 0) << "level 29 hides behind the picture";

    // level 0 to 13 never hide, whatever the picture
    Renderer u;
    for (int i = 0; i < 64000; ++i) u.part.LinearPicture[size_t(i)] = 160;
    u.at(100, 40);
    u.part.Lens = LensStreamData + LensStreamTable[13];
    u.draw();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            if (u.own(x, y)) {
                ASSERT_NE(u.screen(100 + x, 40 + y), 0) << x << "," << y;
            }
}

// The renderer with a stand-in player whose sync counter 40h is set: every
// pass from here on is a dissolve pass.
struct Dissolving : Renderer {
    Dissolving() : player(pc.machine()) {
        part.runtime().player.DetectPlayer();
        player.counter(0x40) = 1;
    }
    fx::testing::FakePlayer player;
};

TEST(GlassDissolve, EachPassClearsItsColumnOfEveryStripBelowColour153AndFadesTheSky) {
    // Rows of colours 146 to 157: pass k clears column k of each 64-pixel
    // strip where the colour is below 153; after 64 passes no more.
    for (int passes : {1, 20, 64, 70}) {
        Dissolving t;
        auto colour = [](int y) { return uint8_t(146 + y % 12); };
        for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = colour(i / 320);
        const int dac153[3] = {t.pc.vga().dac(153, 0), t.pc.vga().dac(153, 1), t.pc.vga().dac(153, 2)};
        for (int k = 0; k < passes; ++k) t.part.DissolveStep();
        const int swept = std::min(passes, 64);
        for (int i = 0; i < 65536; ++i) {
            const int x = i % 320, y = i / 320;
            const uint8_t want = i >= 64000 ? 0 : (x % 64 < swept && colour(y) < 153) ? 0 : colour(y);
            ASSERT_EQ(t.part.LinearPicture[size_t(i)], want) << passes << " passes, pixel " << x << "," << y;
        }
        // the six sky shades one step darker a pass, the rest untouched
        for (int c = 147; c <= 153; ++c)
            for (int k = 0; k < 3; ++k) {
                const int was = GlassPalette[3 * c + k];
                EXPECT_EQ(t.pc.vga().dac(c, k), c == 153 ? dac153[k] : std::max(0, was - swept)) << passes << " colour " << c;
            }
    }
}

TEST(GlassDissolve, AfterTheWholeDissolveTheBallShowsWhereTheSkyWasEvenDeepBehind) {
    // The picture under a ball deep behind it (level 47): before the dissolve
    // it hides behind every non-zero pixel; after 64 passes it shows where the
    // colours below 153 were and still hides behind the rest.
    const std::vector<Record> shape = ShapeRecords();
    const std::vector<LensRecord> lens = LensOf(47);
    Dissolving t;
    std::copy(scene::Picture, scene::Picture + 64000, t.part.LinearPicture.begin());
    for (int k = 0; k < 64; ++k) t.part.DissolveStep();
    int overSky = 0, behind = 0;
    for (int y0 : {10, 80, 150})
        for (int x0 = 10; x0 < 270; x0 += 50) {
            fx::SelectWritePlanes(t.pc.machine(), 0x0F);
            t.pc.machine().fillBlock(FarPtr(0xA000, 0), 0, 16000);
            t.at(x0, y0);
            t.part.Lens = LensStreamData + LensStreamTable[47];
            t.draw();
            for (size_t i = 0; i < shape.size(); ++i)
                for (int q = 0; q < 4; ++q) {
                    const int x = x0 + (q < 2 ? shape[i].m : 47 - shape[i].m);
                    const int y = y0 + (q % 2 ? 47 - shape[i].r : shape[i].r);
                    const uint8_t was = scene::Picture[320 * y + x];
                    const bool hides = lens[i].control & 0x80;
                    const bool shown = !hides || was < 153;
                    overSky += hides && was != 0 && was < 153;
                    behind += hides && was >= 153;
                    ASSERT_EQ(t.screen(x, y) != 0, shown) << "ball at " << x0 << "," << y0 << " pixel " << x << "," << y;
                }
        }
    EXPECT_GT(overSky, 0);
    EXPECT_GT(behind, 0);
}

TEST(GlassRenderer, EraseRestoresThePageAtEveryAlignment) {
    for (int align = 0; align < 4; ++align) {
        Renderer t;
        Machine& m = t.pc.machine();
        // a clean page 3 full of a pattern, and page 0 its copy
        for (int p = 0; p < 4; ++p) {
            fx::SelectWritePlanes(m, uint8_t(1u << p));
            for (uint16_t i = 0; i < 16000; ++i) static_cast<Cpu&>(m).wr8(0xA000, uint16_t(kCleanPage + i), uint8_t(150 + (i * 7 + p) % 100));
        }
        fx::LatchedCopy(m, 0, kCleanPage, 16000);
        for (int i = 0; i < 64000; ++i) t.part.LinearPicture[size_t(i)] = 0;
        t.at(60 + align, 30);
        t.part.Lens = LensStreamData + LensStreamTable[0];
        t.draw();
        t.part.RestoreGlassArea(t.part.GlassSpot);
        for (int p = 0; p < 4; ++p)
            for (uint16_t i = 0; i < 16000; ++i)
                ASSERT_EQ(t.pc.vga().plane(p, i), t.pc.vga().plane(p, uint16_t(kCleanPage + i)))
                    << "alignment " << align << " plane " << p << " byte " << i;
    }
}

TEST(GlassRenderer, PathEndsAndStays) {
    Renderer t;
    for (int i = 0; i < Word(BallPath) + 5; ++i) t.part.StepBallPath();
    EXPECT_EQ(t.part.StepsTaken, Word(BallPath));
    const PathEnd end = EndOfPath();
    EXPECT_EQ(t.part.Column, end.x);
    EXPECT_EQ(t.part.Row, end.y);
    EXPECT_EQ(t.part.Level, end.level);
    EXPECT_EQ(t.part.GlassSpot, 80 * end.y + end.x / 4);
}

TEST(GlassPages, EachFrameShowsThePageDrawnTwoPassesBefore) {
    // The part run in this process until a key, one pass a frame: each
    // frame shows the page of the pass before the last but one, pages 0, 1
    // and 2 in turn, so no page is drawn on while it is displayed or due.
    Pc pc{PcConfig{}};
    Machine& m = pc.machine();
    m.setStopTime(20 * kPicosPerSecond, 124);
    fx::SetUnchainedMode(m);
    GlassBallPart part(m);
    KeyScript keys(m, pc.keyboard());
    std::string err;
    ASSERT_TRUE(keys.load("3:Esc", err)) << err;
    int passes = 0, checked = 0, wrong = 0;
    uint16_t lastIndex = part.DrawPageIndex;
    std::vector<uint16_t> order;
    pc.vga().onFrame = [&](const VgaFrame& f) {
        if (part.DrawPageIndex != lastIndex) ++passes, lastIndex = part.DrawPageIndex;
        if (passes < 3) return;
        ++checked;
        // index i draws page (i + 2) mod 3; two passes before, index i - 2
        wrong += f.startAddress != fx::kVideoPage[part.DrawPageIndex];
        if (order.size() < 7) order.push_back(f.startAddress);
    };
    EXPECT_EQ(part.GlassBallMain(), 0);
    pc.vga().onFrame = nullptr;
    EXPECT_GT(checked, 100);
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(order.size(), 7u);
    for (size_t i = 0; i < order.size(); ++i) {
        const auto at = std::find(std::begin(fx::kVideoPage), std::begin(fx::kVideoPage) + 3, order[i]);
        ASSERT_NE(at, std::begin(fx::kVideoPage) + 3) << order[i];
        if (i > 0) {
            const auto prev = std::find(std::begin(fx::kVideoPage), std::begin(fx::kVideoPage) + 3, order[i - 1]);
            EXPECT_EQ((at - std::begin(fx::kVideoPage)), (prev - std::begin(fx::kVideoPage) + 1) % 3) << i;
        }
    }
}

class GlassProgram : public PartRig {
protected:
    // After the part: all four pages hold the picture, byte for byte.
    void expectCleanPages() {
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < 200; ++y)
                for (int x = p; x < 320; x += 4) {
                    const uint8_t want = scene::Picture[y * 320 + x];
                    for (uint16_t page : fx::kVideoPage)
                        ASSERT_EQ(pixel(page, x, y), want) << "page " << page << " at " << x << "," << y;
                }
        const uint16_t start = startAddress();
        EXPECT_TRUE(start == 0 || start == 0x3E80 || start == 0x7D00) << start;
        EXPECT_EQ(pc->vga().seq(2) & 0x0F, 0x0F);
        EXPECT_EQ(pc->vga().gc(8), 0xFF);
        EXPECT_EQ(pc->vga().gc(4) & 3, 3);
        EXPECT_TRUE(keyBufferEmpty());
    }
    int dac(int c, int k) { return pc->vga().dac(c, k); }
};

TEST_F(GlassProgram, AfterTheBallsWithoutPlayerFliesUntilAKey) {
    ASSERT_EQ(run("STAGE.EXE", "PELUMBRI.009 PELUMBRI.010", "3:Esc,12:Esc", 30), 0) << pc->lastFault();
    EXPECT_GT(seconds(), 12);
    EXPECT_LT(seconds(), 13);
    expectCleanPages();
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(dac(c, k), GlassPalette[3 * c + k]) << c;
}

TEST_F(GlassProgram, AKeyWaitingAtStartEndsItAfterTheFirstPass) {
    // the balls take the first key; the second waits for the glass ball
    ASSERT_EQ(run("STAGE.EXE", "PELUMBRI.009 PELUMBRI.010", "3:Esc,3.05:Space", 30), 0) << pc->lastFault();
    EXPECT_LT(seconds(), 4);
    expectCleanPages();
}

TEST_F(GlassProgram, UnderThePlayerJumpsToItsMarkDissolvesAndEndsOnMarkSix) {
    enum Dissolve { None, Partial, Full };
    struct Case {
        const char* what;
        int dissolveRow, endRow;  // in order 5, rows of 0.12 s; 0: no such mark
        Dissolve dissolve;
    } cases[] = {
        {"dissolve complete", 9, 30, Full},
        {"ended half-way through the dissolve", 9, 13, Partial},
        {"mark 6 with mark 1: one pass, then the end", 0, 1, None},
    };
    for (const Case& c : cases) {
        // no mark 0 in the song: the part asks for order 5 row 1, where mark 1 is
        std::vector<balls::testing::Mark> marks = {{5, 1, 1}, {5, c.endRow, 6}};
        if (c.dissolveRow) marks.push_back({5, c.dissolveRow, 0x40});
        write("SONG.MOD", MarkSong(6, marks));
        out.clear();
        ended.clear();
        ASSERT_EQ(run("PELUMBRI.002", " /nb SONG /d:Silence /sh:STAGE.EXE PELUMBRI.009 PELUMBRI.010", "3:Esc", 30), 0)
            << c.what << pc->lastFault() << out;
        const Ended* balls = endOf("PELUMBRI.009");
        const Ended* glass = endOf("PELUMBRI.010");
        ASSERT_TRUE(balls && glass) << c.what;
        // the song jumped ahead for the ball: its flight starts at once
        EXPECT_LT(glass->at - balls->at, 5.0) << c.what;
        if (c.dissolve == None) {
            EXPECT_LT(glass->at - balls->at, 0.5) << c.what;
        }
        expectCleanPages();
        // colours 147-152 went down together by the passes the dissolve saw
        const int steps = GlassPalette[3 * 152] - dac(152, 0);
        EXPECT_EQ(steps > 0, c.dissolve != None) << c.what;
        for (int col = 147; col <= 152; ++col)
            for (int k = 0; k < 3; ++k) {
                const int want = c.dissolve == Full ? 0 : std::max(0, GlassPalette[3 * col + k] - steps);
                EXPECT_EQ(dac(col, k), want) << c.what << " " << col;
            }
        for (int col = 153; col < 256; ++col) EXPECT_EQ(dac(col, 0), GlassPalette[3 * col]) << c.what << " " << col;
    }
}

}  // namespace
}  // namespace pel::glass
