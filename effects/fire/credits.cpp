// The end credits: the script worked through one step a pass, the glyphs
// typed into the text layer, and the palette fades of the text colours in
// the retrace callback.
#include <cstring>

#include "fire.hpp"

namespace pel::fx::fire {

namespace {
constexpr uint8_t kTextBits = 0xC0;
constexpr int kHalfColours = 96;  // the fader works on one half of colours 64-255 a frame
constexpr uint16_t kFadeInFrames = 256, kHeatFrames = 129;
}  // namespace

bool FireCreditsPart::ParkedOnStopMark() const {
    if (ScriptPos + 4 > ScriptLength) return false;  // the second stop mark ends the script
    const uint8_t* s = Script + ScriptPos;
    return s[0] == kPageEnd && s[1] == kStopMark && s[2] == kPageEnd && s[3] == kFinalBurnMark;
}

void FireCreditsPart::CreditsStep() {
    uint8_t b = Script[ScriptPos];
    if (b == kPageEnd) {
        const uint8_t next = Script[ScriptPos + 1];
        if (next == kStopMark) ScriptRunning = 0;
        // A page ends only after its heat phase; the final burn goes on at once.
        if (next != kFinalBurnMark && PageDone == 0) return;
        if (next == kStopMark) return;  // parked
        // Burn the page: the letters' heat into the newest grid, the text
        // layer wiped by the next drawing, the text colours restored.
        uint16_t* grid = Newest();
        for (int r = 0; r < 8; ++r) {
            const int gridRow = r < 4 ? kBurnRowLine1 + r : kBurnRowLine2 + (r - 4);
            for (int c = 0; c < kGridColumns; ++c) {
                uint16_t& cell = grid[gridRow * kGridColumns + c];
                cell = uint16_t(cell | uint8_t(2 * BurnMask[r * kGridColumns + c]));
            }
        }
        std::memset(BurnMask, 0, sizeof BurnMask);
        ClearTextLayer = 1;
        FadeState = kRestore;
        ScriptPos = uint16_t(ScriptPos + 2);
        GlyphPos = kFirstGlyphPos;
        BurnPos = 0;
        PageScheme = next;
        return;
    }
    if (b == kTextComplete) {
        // The fader is idle here: the previous page's restore ended long ago.
        ++ScriptPos;
        TargetScheme = TextScheme + size_t(PageScheme) * kSchemeBytes;
        std::memcpy(WorkingTextPalette, InitialPalette, kSchemeBytes);  // the fire gradient three times
        FadeCounter = 0;
        PageDone = 0;
        FadeState = kFadeIn;
        return;
    }
    if (b == kNewline) {
        GlyphPos = uint16_t(GlyphPos + kNewlineGlyphStep);
        BurnPos = uint16_t(BurnPos + kNewlineBurnStep);
        b = Script[++ScriptPos];
    }
    // A character: its glyph into bits 6 and 7 of the pixels (the fire bits
    // stay from the latches, loaded by reading each byte first), its heat
    // into the burn mask.
    ++ScriptPos;
    const uint8_t g = GlyphIndex[b];
    const uint8_t* glyph = CreditsFont + size_t(g) * kGlyphBytes;
    cpu.out16(kGcPort, uint16_t(kTextBits << 8 | 0x08));
    for (int x = 0; x < 16; ++x) {
        SelectWritePlanes(cpu, uint8_t(1 << (x % 4)));
        for (int y = 0; y < 16; ++y) {
            const uint16_t at = uint16_t(GlyphPos + x / 4 + kRowBytes * y);
            cpu.rd8(kVideoSeg, at);
            cpu.wr8(kVideoSeg, at, glyph[x * 16 + y]);
        }
    }
    const uint8_t* heat = BurnFont + size_t(g) * kBurnGlyphBytes;
    for (int r = 0; r < 4; ++r) std::memcpy(BurnMask + BurnPos + r * kGridColumns, heat + 4 * r, 4);
    GlyphPos = uint16_t(GlyphPos + 4);
    BurnPos = uint16_t(BurnPos + 4);
    SelectWritePlanes(cpu, 0x0F);
    cpu.out16(kGcPort, 0xFF08);
}

void FireCreditsPart::CreditsRetraceHook() {
    // The part's state is this object: nothing to save or load around it.
    FadeCreditsPalette();
}

void FireCreditsPart::FadeCreditsPalette() {
    const int p = FadeParity;
    const uint8_t first = uint8_t(64 + kHalfColours * p);
    uint8_t* working = WorkingTextPalette + 3 * kHalfColours * p;
    const uint8_t* target = TargetScheme + 3 * kHalfColours * p;
    switch (FadeState) {
    case kFadeIn:
        SetPaletteBlock(cpu, first, kHalfColours, working);
        if (!(FadeCounter & 2)) FadeTowardPalette(kHalfColours, target, working, 0);
        if (++FadeCounter == kFadeInFrames) {
            FadeCounter = 0;
            FadeState = ScriptRunning ? kHeat : kIdle;  // the last page keeps its colours
        }
        break;
    case kHeat:
        SetPaletteBlock(cpu, first, kHalfColours, working);
        // The darkest components start first; everything ends near white.
        FadeTowardLevel(kHalfColours, working, 63, uint8_t(64 - FadeCounter / 2));
        if (++FadeCounter == kHeatFrames) {
            PageDone = 1;
            FadeState = kIdle;
        }
        break;
    case kRestore:
    case kRestoreSecond:
        SetPaletteBlock(cpu, first, kHalfColours, InitialPalette + 3 * first);
        ++FadeState;
        break;
    default: break;
    }
    FadeParity ^= 1;
}

}  // namespace pel::fx::fire
