// PELUMBRI.015, the show's last part: a rising fire of 4 x 4-pixel cells over
// the whole screen, with the end credits typed invisibly into the text layer
// of the pixels (bits 6 and 7), brought out of the flames by palette fades,
// heated to white and burnt into the fire.  It ends a fixed number of passes
// after the music's sync mark 41h, or earlier on keys, in text mode 3.
#pragma once

#include <cstdint>

#include "effect_runtime.hpp"
#include "fire_data.hpp"
#include "random.hpp"

namespace pel::fx::fire {

constexpr int kGridColumns = 80;
constexpr int kGridRows = 65;  // rows 61-64 are never used
constexpr int kGridCells = kGridColumns * kGridRows;
constexpr int kSpreadCells = 4560;  // rows 0-56 of the target
constexpr int kSparkRow = 54;
constexpr int kDrawnRows = 50;  // grid rows 1-50 are screen cell rows 0-49

constexpr uint16_t kCountdownStart = 130;
constexpr uint8_t kEndMark = 0x41;  // the music's sync counter that starts the end

// Credits layout: text line 1 at screen line 92, line 2 at 124.
constexpr uint16_t kFirstGlyphPos = 0x1CC0;
constexpr uint16_t kNewlineGlyphStep = 2480;
constexpr uint16_t kNewlineBurnStep = 240;
constexpr int kBurnMaskBytes = 8 * 80;
constexpr int kBurnRowLine1 = 23, kBurnRowLine2 = 31;  // heat-grid rows of BurnMask rows 0 and 4

// Script bytes.
constexpr uint8_t kPageEnd = 0x00, kTextComplete = 0x01, kNewline = 0x02;
constexpr uint8_t kStopMark = 0xFF, kFinalBurnMark = 0xFE;

// Fader states.
constexpr uint8_t kFadeIn = 0, kHeat = 1, kRestore = 2, kRestoreSecond = 3, kIdle = 0xFF;

using HeatGrid = uint16_t[kGridCells];

constexpr uint32_t kImageSize = 0xE000;  // code, fonts, script, palettes, both grids
constexpr uint16_t kStackSize = 0x1000;

class FireCreditsPart {
public:
    explicit FireCreditsPart(Cpu& cpu) : cpu(cpu), rt(cpu) {}

    // ---- the fire (main.cpp, fire.cpp) ----
    uint8_t FireCreditsMain();
    // Heat table, mode 13h switched to unchained, planes cleared, the
    // gradient in all four colour groups.
    void SetFireVideo();
    // Sparks into row 54 of the source grid, fewer as the countdown runs down.
    void SeedSparks();
    // The next generation: each target cell from the eight neighbours of the
    // source cell two rows below, smoothed and cooled by one.
    void SpreadHeat();
    // The newest grid as 4 x 4 cells, keeping the text layer where the
    // credits' two lines lie (or wiping it everywhere once a page burnt).
    void DrawFire();
    // The cell rows' colours, each row on its four lines, into `block`; its length.
    size_t RowBlock(int firstRow, int rows, uint8_t* block);
    void DrawRowsFast(int firstRow, int rows);
    void DrawRowsKeepText(int firstRow, int rows);
    // One pass of the countdown and the keys; false when the part ends.
    bool CountdownAndKeys();

    // ---- the credits (credits.cpp) ----
    void CreditsStep();
    void CreditsRetraceHook();
    void FadeCreditsPalette();
    // Whether the script waits on the stop mark right before the final burn.
    bool ParkedOnStopMark() const;

    Cpu& cpu;
    EffectRuntime rt;

    // Fire state.
    HeatGrid grids[2] = {};
    int newest = 0;  // the grid drawn next; the other one is the source
    uint16_t* Newest() { return grids[newest]; }
    uint16_t* Source() { return grids[newest ^ 1]; }
    uint8_t HeatToColour[256] = {};
    uint8_t InitialPalette[768] = {};  // FireGradient four times
    RandomState random;
    uint16_t EndCountdown = kCountdownStart;
    // The final burn was due at countdown 60 but the script was not yet parked
    // on its stop mark; it is released when the script gets there.
    bool FinalBurnPending = false;

    // Credits state.
    const uint8_t* Script = CreditsScript;
    uint16_t ScriptLength = CreditsScriptLength;
    uint16_t ScriptPos = 0;
    uint16_t GlyphPos = kFirstGlyphPos;
    uint16_t BurnPos = 0;
    uint8_t BurnMask[kBurnMaskBytes] = {};
    uint8_t PageScheme = 0;
    uint8_t PageDone = 1;
    uint8_t ScriptRunning = 1;
    uint8_t FadeState = kIdle;
    uint16_t FadeCounter = 0;
    uint8_t FadeParity = 0;
    uint8_t ClearTextLayer = 0;
    const uint8_t* TargetScheme = TextScheme;
    uint8_t WorkingTextPalette[kSchemeBytes] = {};
};

}  // namespace pel::fx::fire
