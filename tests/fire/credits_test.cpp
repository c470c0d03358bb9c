// The end credits on the machine's VGA: typing, fading in, heating, burning
// into the grid, the blank first page, a one-line page, the last page and
// its final burn at countdown 60, and the shipped script's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fire.hpp"
#include "../glow/part_rig.hpp"
#include "vga/vga.hpp"

namespace pel::fx::fire {
namespace {

using testing::PartRig;

struct CreditsRig {
    explicit CreditsRig(const std::vector<uint8_t>& script = {}) : rig("PELUMBRI.015"), part(rig.m()), script(script) {
        part.SetFireVideo();
        if (!script.empty()) {
            part.Script = this->script.data();
            part.ScriptLength = uint16_t(this->script.size());
        }
    }
    Vga& vga() { return rig.pc->vga(); }
    // One main-loop pass of the credits: the step, then three frames of fading.
    void Pass() {
        part.CreditsStep();
        Frames(3);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            part.FadeCreditsPalette();
            ++frames;
        }
    }
    // Passes until `done`, at most `limit`; the frames it took.
    // Frames of fading alone until `done`; the frames it took.
    template <class F>
    int FramesUntil(F done, int limit = 400) {
        int n = 0;
        while (n < limit && !done()) Frames(1), ++n;
        EXPECT_TRUE(done());
        return n;
    }
    template <class F>
    int PassUntil(F done, int limit = 400) {
        int start = frames;
        for (int i = 0; i < limit && !done(); ++i) Pass();
        EXPECT_TRUE(done());
        return frames - start;
    }
    // The text layer (0-3) of pixel (x, y).
    int Layer(int x, int y) { return vga().plane(x % 4, uint16_t(80 * y + x / 4)) >> 6; }
    std::vector<uint8_t> Dac(int first, int count) {
        std::vector<uint8_t> d;
        for (int i = first; i < first + count; ++i)
            for (int ch = 0; ch < 3; ++ch) d.push_back(vga().dac(i, ch));
        return d;
    }
    std::vector<uint8_t> Initial(int first, int count) {
        return {part.InitialPalette + 3 * first, part.InitialPalette + 3 * (first + count)};
    }
    PartRig rig;
    FireCreditsPart part;
    std::vector<uint8_t> script;
    int frames = 0;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

// A page of the script: 00 S, the lines padded to 20 characters, 01.
std::vector<uint8_t> Page(int scheme, std::string line1, std::string line2 = "") {
    std::vector<uint8_t> p = {0, uint8_t(scheme)};
    line1.resize(20, ' ');
    p.insert(p.end(), line1.begin(), line1.end());
    if (!line2.empty()) {
        line2.resize(20, ' ');
        p.push_back(2);
        p.insert(p.end(), line2.begin(), line2.end());
    }
    p.push_back(1);
    return p;
}

// Page 1: "HI" over "A" in scheme 2; page 2: "B" alone in scheme 0; page 3:
// "C" in scheme 4, the last; then the marks.
std::vector<uint8_t> TestScript() {
    std::vector<uint8_t> s;
    for (const auto& p : {Page(2, "HI", "A"), Page(0, "B"), Page(4, "C")}) s.insert(s.end(), p.begin(), p.end());
    for (int b : {0, 0xFF, 0, 0xFE, 0, 0xFF}) s.push_back(uint8_t(b));
    return s;
}
const std::vector<uint8_t> kScript = TestScript();

// Glyph column x of slot g drawn at pixel (x0, y0).
void ExpectGlyph(CreditsRig& c, char ch, int x0, int y0) {
    const uint8_t* glyph = CreditsFont + GlyphIndex[uint8_t(ch)] * kGlyphBytes;
    int ink = 0;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y) {
            ASSERT_EQ(c.Layer(x0 + x, y0 + y), glyph[x * 16 + y] >> 6) << ch << " " << x << "," << y;
            ink += glyph[x * 16 + y] != 0;
        }
    EXPECT_GT(ink, 20) << ch;
}

// The heat a burn left in grid row `row`, columns 0-79.
std::vector<uint16_t> GridRow(CreditsRig& c, int row) { return {c.part.Newest() + 80 * row, c.part.Newest() + 80 * (row + 1)}; }
std::vector<uint16_t> BurntRow(std::initializer_list<std::pair<char, int>> glyphs, int r) {
    std::vector<uint16_t> row(80, 0);
    for (auto [ch, cell] : glyphs)
        for (int i = 0; i < 4; ++i) row[size_t(cell + i)] = uint16_t(2 * BurnFont[GlyphIndex[uint8_t(ch)] * 16 + 4 * r + i]);
    return row;
}

TEST(Credits, APageTypesFadesInHeatsAndBurns) {
    CreditsRig c(kScript);
    c.Pass();  // 00 02: nothing to burn yet; scheme 2 for the page
    EXPECT_EQ(c.part.PageScheme, 2);
    for (int i = 0; i < 21; ++i) c.Pass();  // "HI" and 18 blanks, then the newline and "A"
    ExpectGlyph(c, 'H', 0, 92);
    ExpectGlyph(c, 'I', 16, 92);
    ExpectGlyph(c, 'A', 0, 124);  // the newline moves on to line 124
    // Typing is invisible: the text colours still show the fire gradient.
    EXPECT_EQ(c.Dac(64, 192), c.Initial(64, 192));
    EXPECT_GT(c.part.FadeState, kRestoreSecond);  // the fader rests

    c.PassUntil([&] { return c.part.Script[c.part.ScriptPos] == kTextComplete; });  // the blanks after "A"
    const uint16_t pageEnd = uint16_t(c.part.ScriptPos + 1);
    c.Pass();  // 01
    EXPECT_EQ(c.part.PageDone, 0);
    EXPECT_EQ(c.FramesUntil([&] { return c.part.FadeState == kHeat; }) + 3, 256);
    EXPECT_EQ(std::vector<uint8_t>(c.part.WorkingTextPalette, c.part.WorkingTextPalette + kSchemeBytes),
              std::vector<uint8_t>(TextScheme + 2 * kSchemeBytes, TextScheme + 3 * kSchemeBytes));
    // Heating: a component rises only once its distance to 63 is at least
    // 64 - FadeCounter / 2, so the darkest start first.  After 64 frames the
    // threshold has come down to 33: components above 30 have not moved yet,
    // those of 23 or less have.
    c.Frames(64);
    const uint8_t* scheme = TextScheme + 2 * kSchemeBytes;
    for (size_t i = 0; i < kSchemeBytes; ++i) {
        if (scheme[i] > 30) {
            EXPECT_EQ(c.part.WorkingTextPalette[i], scheme[i]) << i;
        }
        if (scheme[i] <= 23) {
            EXPECT_GT(c.part.WorkingTextPalette[i], scheme[i]) << i;
        }
    }
    EXPECT_EQ(c.FramesUntil([&] { return c.part.PageDone == 1; }), 129 - 64);
    for (uint8_t v : c.part.WorkingTextPalette) ASSERT_GE(v, 62);  // near white
    // The page end waited for the heat phase.
    EXPECT_EQ(c.part.ScriptPos, pageEnd);
    EXPECT_EQ(c.part.Script[pageEnd], kPageEnd);

    // The burn ORs twice each letter's heat into the fire already there.
    uint16_t* grid = c.part.Newest();
    for (int k = 0; k < 80 * 61; ++k) grid[k] = uint16_t((7 * k + 3 * (k / 80)) % 256);
    const std::vector<uint16_t> before(grid, grid + 80 * 61);
    c.part.CreditsStep();  // the burn
    auto orInto = [&](int row, const std::vector<uint16_t>& heat) {
        std::vector<uint16_t> want(before.begin() + 80 * row, before.begin() + 80 * (row + 1));
        for (size_t i = 0; i < want.size(); ++i) want[i] = uint16_t(want[i] | heat[i]);
        return want;
    };
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(GridRow(c, 23 + r), orInto(23 + r, BurntRow({{'H', 0}, {'I', 4}}, r))) << r;
        EXPECT_EQ(GridRow(c, 31 + r), orInto(31 + r, BurntRow({{'A', 0}}, r))) << r;
    }
    for (int row : {22, 27, 30, 35}) EXPECT_EQ(GridRow(c, row), orInto(row, std::vector<uint16_t>(80, 0))) << row;
    EXPECT_EQ(c.part.ClearTextLayer, 1);
    EXPECT_EQ(c.part.PageScheme, 0);
    EXPECT_EQ(c.part.GlyphPos, kFirstGlyphPos);
    EXPECT_EQ(c.part.BurnPos, 0);
    for (uint8_t b : c.part.BurnMask) ASSERT_EQ(b, 0);
    c.part.DrawFire();
    for (int y = 92; y < 140; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(c.Layer(x, y), 0) << x << "," << y;
    c.Frames(2);  // both halves of the text colours back to the fire gradient
    EXPECT_EQ(c.Dac(64, 192), c.Initial(64, 192));
}

TEST(Credits, AOneLinePageBurnsOnlyTheFirstLinesRows) {
    CreditsRig c(kScript);
    c.PassUntil([&] { return c.part.PageScheme == 0 && c.part.ClearTextLayer; });  // page 1 burnt
    std::memset(c.part.grids, 0, sizeof c.part.grids);
    c.PassUntil([&] { return c.part.PageScheme == 4; });  // page 2 typed, faded, heated and burnt
    for (int r = 0; r < 4; ++r) EXPECT_EQ(GridRow(c, 23 + r), BurntRow({{'B', 0}}, r)) << r;
    for (int r = 0; r < 4; ++r) EXPECT_EQ(GridRow(c, 31 + r), std::vector<uint16_t>(80, 0)) << r;
}

TEST(Credits, TheLastPageStaysUntilTheFinalBurn) {
    struct Case {
        const char* what;
        bool parkedFirst;  // the countdown reaches 60 after the script parked
    };
    for (const Case& k : std::initializer_list<Case>{Case{"parked on the stop mark: the move at once", true},
                          Case{"still typing: the move once the script parks", false}}) {
        CreditsRig c(kScript);
        auto sparksAt = [&](uint16_t countdown) {
            c.part.EndCountdown = countdown;
            c.part.SeedSparks();
        };
        const uint16_t stop = uint16_t(kScript.size() - 6);
        if (k.parkedFirst) {
            c.PassUntil([&] { return c.part.ScriptPos == stop; }, 600);
            for (int i = 0; i < 100; ++i) c.Pass();  // the last page fades in and keeps its colours: no heat
            EXPECT_EQ(c.part.FadeState, kIdle) << k.what;
            EXPECT_EQ(c.part.ScriptRunning, 0) << k.what;
            EXPECT_EQ(c.part.PageDone, 0) << k.what;
            EXPECT_EQ(c.Dac(192, 1), Bytes({63, 63, 63})) << k.what;  // scheme 4, layer 3
            EXPECT_EQ(c.part.ScriptPos, stop) << k.what;  // parked
            sparksAt(60);
        } else {
            c.PassUntil([&] { return c.part.PageScheme == 4; }, 600);
            c.Pass();  // typing "C"
            const uint16_t inside = c.part.ScriptPos;
            sparksAt(60);
            EXPECT_EQ(c.part.ScriptPos, inside) << k.what;  // not moved into the page
            c.PassUntil([&] { return c.part.ScriptPos == stop; });
            sparksAt(40);  // sparks have stopped, the burn still comes
        }
        EXPECT_EQ(c.part.ScriptPos, stop + 2) << k.what;
        std::memset(c.part.grids, 0, sizeof c.part.grids);
        c.part.CreditsStep();  // the final burn, at once
        for (int r = 0; r < 4; ++r) EXPECT_EQ(GridRow(c, 23 + r), BurntRow({{'C', 0}}, r)) << k.what;
        EXPECT_EQ(c.part.ClearTextLayer, 1) << k.what;
        EXPECT_EQ(c.part.ScriptPos, stop + 4) << k.what;
        for (int i = 0; i < 5; ++i) c.Pass();  // parked on the second stop mark for good
        EXPECT_EQ(c.part.ScriptPos, stop + 4) << k.what;
        EXPECT_EQ(c.Dac(64, 192), c.Initial(64, 192)) << k.what;
        sparksAt(60);
        EXPECT_EQ(c.part.ScriptPos, stop + 4) << k.what;
    }
}

TEST(Credits, TheBlankFirstPageTakesItsTypingFadeAndHeat) {
    CreditsRig c;
    c.Pass();  // 00 00
    int typing = 0;
    while (c.part.Script[c.part.ScriptPos] != kTextComplete) {
        c.Pass();
        ++typing;
    }
    EXPECT_EQ(typing, 20);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(c.Layer(x, y), 0);
    c.part.CreditsStep();  // 01
    c.frames = 0;
    c.PassUntil([&] { return c.part.PageDone == 1; });
    EXPECT_GE(c.frames, 385);
    EXPECT_LT(c.frames, 385 + 3);
    EXPECT_EQ(c.part.Script[c.part.ScriptPos], kPageEnd);  // the title page comes next
    c.Pass();
    EXPECT_EQ(c.part.PageScheme, 4);
}

TEST(Credits, TheShippedScriptParksBeforeTheMusicsEndMark) {
    // PELUMBRI.014 plays mark 41h about 190 seconds into the part or later:
    // every page must have been shown by then, and the last one faded in.
    CreditsRig c;
    c.PassUntil([&] { return c.part.ParkedOnStopMark(); }, 6000);
    c.PassUntil([&] { return c.part.FadeState == kIdle; }, 100);
    EXPECT_LT(c.frames, 190 * testing::kFrameHz);
    EXPECT_GT(c.frames, 150 * testing::kFrameHz);  // and the pages take their time
    EXPECT_EQ(c.part.PageScheme, 0);
}

TEST(Credits, TheShippedScriptHasItsPagesAndMarks) {
    const uint8_t* s = CreditsScript;
    const int n = CreditsScriptLength;
    ASSERT_GE(n, 6);
    EXPECT_EQ(std::vector<uint8_t>(s + n - 6, s + n), Bytes({0, 0xFF, 0, 0xFE, 0, 0xFF}));
    const int schemes[] = {0, 4, 0, 1, 2, 3, 1, 2, 4, 3, 1, 2, 3, 4, 1, 2, 3, 1, 2, 0, 0, 4, 4, 0, 0, 0};
    const std::set<int> oneLine = {1, 3, 9, 14, 22, 24, 26};
    int at = 0;
    for (int page = 1; page <= 26; ++page) {
        ASSERT_EQ(s[at], 0) << page;
        EXPECT_EQ(s[at + 1], schemes[page - 1]) << page;
        at += 2;
        for (int line = 0; line < (oneLine.count(page) ? 1 : 2); ++line) {
            if (line == 1) {
                ASSERT_EQ(s[at++], kNewline) << page;
            }
            const std::string text(s + at, s + at + 20);
            for (int i = 0; i < 20; ++i, ++at) {
                ASSERT_NE(s[at], '7') << page;
                ASSERT_TRUE(s[at] == ' ' || GlyphIndex[s[at]] < 44) << page << " " << s[at];
            }
            // A blank at both screen edges; centred, the spare blank of an
            // odd-length line on the right.
            if (page == 1) continue;
            const size_t left = text.find_first_not_of(' '), right = 19 - text.find_last_not_of(' ');
            EXPECT_GE(left, 1u) << page << " '" << text << "'";
            EXPECT_GE(right, 1u) << page << " '" << text << "'";
            EXPECT_TRUE(right == left || right == left + 1) << page << " '" << text << "'";
        }
        ASSERT_EQ(s[at++], kTextComplete) << page;
    }
    EXPECT_EQ(at, n - 6);
    // Page 1 is 20 blanks; the title is on pages 2 and 3.
    EXPECT_EQ(std::string(s + 2, s + 22), std::string(20, ' '));
    EXPECT_NE(std::string(reinterpret_cast<const char*>(s), size_t(n)).find("PELUMBRIA"), std::string::npos);
}

}  // namespace
}  // namespace pel::fx::fire
