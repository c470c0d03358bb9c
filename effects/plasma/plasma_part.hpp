// PELUMBRI.013, the plasma and scroll part: a split screen whose upper 80 rows
// are a hardware-scrolled window into a wide tile pattern with the show's
// logo, and whose lower 120 rows show a scroll text and a plasma band between
// green stripes, moved sideways by changing the display's row offset for one
// row just below the split.
//
// The part's state lives in one PlasmaPart; its routines are split by
// concept: the video set-up and the split screen (split_screen.cpp), the
// plasma band, tile pattern and window motion (plasma_band.cpp), and the
// scroll text with the palette sequencer (scroll_text.cpp).
#pragma once

#include <cstdint>

#include "effect_runtime.hpp"
#include "pelumbria/cpu.hpp"

namespace pel::plasma {

// ---- video memory: rows of 840 pixels, 210 bytes in each plane ----
constexpr uint16_t kRowBytes = 210;
constexpr uint16_t kSplitArea = 0x0000;    // 120 rows shown below the split
constexpr uint16_t kPatternArea = 0x6270;  // 128 rows: tile pattern and logo
constexpr uint16_t kLatchByte = 0xFFFF;    // reloads the latches with FFh
constexpr int kPatternRows = 128;
constexpr int kTextBandRow = 4;            // SplitArea rows 4-35
constexpr int kTextRows = 32;
constexpr int kPlasmaBandRow = 40;         // SplitArea rows 40-119
constexpr int kPlasmaPairs = 40;           // byte pairs of one plasma row
constexpr int kPlasmaRowPairs = 40;        // computed rows, each shown twice

// ---- display registers ----
constexpr uint8_t kRowOffset = 0x69;       // 210 bytes a pixel row
constexpr uint8_t kScrollOffsetEnd = 0x92;
constexpr uint16_t kLineCompare = 160;     // pixel row 80
constexpr uint16_t kSplitScanLine = 162;   // the split interrupt, just below it
constexpr uint16_t kViewBase = 0x6342;     // PatternArea row 1
constexpr uint16_t kStartViewX = 260, kStartViewY = 39;

// ---- logo and pattern ----
constexpr int kLogoWidth = 320, kLogoHeight = 100;
constexpr int kLogoColumn = 260, kLogoRow = 24;  // where it lies in PatternArea
constexpr uint8_t kTileFirstColour = 64;
constexpr int kTileColours = 64;

// ---- palette ----
constexpr int kTileBytes = 3 * kTileColours;  // by component: 64 red, 64 green, 64 blue
constexpr int kBlendColours = 36;             // colours 28-63 of the text
constexpr uint8_t kBlendFirstColour = 28;
constexpr int kBlendBaseColour = 58;          // six base colours 58-63
constexpr uint16_t kFadeStartFrame = 1100;

// ---- scroll font ----
constexpr int kGlyphs = 50;
constexpr uint8_t kBlankGlyph = 49;
constexpr uint8_t kTextEnd = 0xFF;
constexpr int kColumnBytes = 128;             // 32 rows of each of the 4 planes

// The three colour groups the sequencer fades, in the order of their counters.
enum FadeGroup { kBaseGroup = 0, kPlasmaGroup = 1, kTileGroup = 2 };

struct PlasmaPart {
    explicit PlasmaPart(Cpu& c) : cpu(c), rt(c) {}

    Cpu& cpu;
    fx::EffectRuntime rt;

    // ---- shared by the loop and both callbacks ----
    uint8_t ScrollOffset = kRowOffset;  // the offset of the one shifted row: 69h-91h
    uint8_t FrameParity = 0;            // toggled at every retrace
    uint16_t ViewX = kStartViewX;       // upper window in PatternArea, pixels
    uint16_t ViewY = kStartViewY;       // rows ViewY + 1 to ViewY + 80 show
    uint16_t PlasmaRandom = 0;          // mixed by DrawPlasma each pass
    uint8_t PlasmaExitFlag = 0;         // the fade-out is complete

    // ---- plasma ----
    uint16_t PlasmaPhase = 0x5A17;
    uint8_t PlasmaWaves[4] = {0x40, 0x13, 0xA7, 0x6C};
    int8_t WaveSpeeds[4] = {2, 1, 3, 4};

    // ---- window motion and tile drift ----
    int16_t ViewVelX = 0, ViewVelY = 0;  // 1/8 pixel a frame
    uint16_t MotionClock = 0;            // FFFFh: free springs for good
    uint8_t TileDrift[2] = {0, 0};       // dx, dy
    int8_t TileDriftVel[2] = {0, 1};     // vx, vy
    uint8_t TileDriftWait = 3;
    uint8_t RotatedTile[kTileBytes] = {};  // RGB triples for colours 64-127

    // ---- scroll text ----
    uint16_t TextPointer = 0xFFFF;  // just before the first glyph
    uint8_t ColumnsLeft = 1;
    uint16_t ColumnPointer = 0;     // offset in the font block
    uint8_t BlendTableA[3 * kBlendColours] = {};
    uint8_t BlendTableB[3 * kBlendColours] = {};

    // ---- palette sequencer ----
    uint8_t PlasmaPalette[fx::kPaletteBytes] = {};  // colours 64-127: tile colours by component
    uint16_t PlasmaFrameClock = 0;
    uint8_t FadeGroupIndex = 0;     // 0-2, FFh when every group has finished
    uint8_t FadeStepsLeft[3] = {};  // by FadeGroup
    uint8_t FadeOutFlag = 0;

    // ---- video set-up and split screen (split_screen.cpp) ----
    void SetUpPlasmaScreen();
    void FillPlasmaBackground();
    void FillScrollBand();
    void PlasmaRetrace();  // RetraceCallback
    void ScrollSplit();    // SplitCallback
    void SetViewStart();
    void SetViewPanning();
    void CheckPlasmaEnd();

    // ---- plasma band, pattern and motion (plasma_band.cpp) ----
    void FillPatternArea();
    void DrawPlasmaLogo();
    void RotateTilePalette();
    uint16_t DrawPlasma();  // returns the new PlasmaRandom
    void WalkPlasmaWaves(uint8_t q);
    void MoveView();
    void DriftTile();

    // ---- scroll text and fade sequencer (scroll_text.cpp) ----
    void InitPlasmaPalette();
    void UploadPlasmaPalette();
    void StepFadeSequencer();
    void StartPlasmaFadeOut();
    void DrawScrollColumn();

private:
    void VerticalSpring();
    void HorizontalSpring();
    void FillRows(uint16_t area, int firstRow, int rows, uint8_t colour);
    void SetCrtc(uint8_t index, uint8_t value);
    uint8_t* FadeBlock(int group, const uint8_t*& target, uint16_t& colours);
};

// The program entry: no arguments, exit code 0.
uint8_t PlasmaScrollMain(Cpu& cpu);

}  // namespace pel::plasma
