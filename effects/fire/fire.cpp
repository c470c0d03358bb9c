// The fire: its video set-up, the sparks, the spreading heat and the drawing
// of the heat grid as 4 x 4-pixel cells under the credits' text layer.
#include <algorithm>
#include <cstring>

#include "fire.hpp"

namespace pel::fx::fire {

namespace {
constexpr uint8_t kFireBits = 0x3F;  // bits 6 and 7 are the text layer
// Cell rows carrying the credits' two text lines (screen lines 92-107 and 124-139).
constexpr int kTextLine1Row = 23, kTextLine2Row = 31, kTextRows = 4;
static_assert(kGridColumns == kRowBytes, "a cell row's lines follow one another in video memory");
}  // namespace

void FireCreditsPart::SetFireVideo() {
    for (int v = 0; v < 256; ++v) HeatToColour[v] = uint8_t(std::min(v, 63));
    BlackPalette(cpu);
    Regs r;
    r.ax = 0x0013;
    cpu.Int(0x10, r);
    ResetUnchainedRegisters(cpu);  // at the next retrace start
    cpu.fillBlock(FarPtr(kVideoSeg, 0), 0, 0x10000);  // all four planes
    for (int g = 0; g < 4; ++g) std::memcpy(InitialPalette + 192 * g, FireGradient, 192);
    SetPaletteBlock(cpu, 0, 256, InitialPalette);
}

void FireCreditsPart::SeedSparks() {
    // The last page's burn waits for the script to park on its stop mark.
    if (FinalBurnPending && ParkedOnStopMark()) {
        ScriptPos = uint16_t(ScriptPos + 2);
        FinalBurnPending = false;
    }
    if (EndCountdown <= 50) return;
    const int n = EndCountdown - 50;
    if (n == 10) {
        // Countdown 60: release the final burn of the last page.  Moving the
        // script anywhere but from its stop mark would land inside a page.
        if (ParkedOnStopMark())
            ScriptPos = uint16_t(ScriptPos + 2);
        else
            FinalBurnPending = true;
    }
    uint16_t* source = Source();
    for (int i = 0; i < n; ++i) {
        const uint8_t col = uint8_t(NextRandom(random));
        if (col < kGridColumns) source[kSparkRow * kGridColumns + col] = 255;
    }
}

namespace {
// Target cell k from the eight neighbours of source cell k (the caller's
// source pointer stands two rows further down), each cell on its own so that
// the compiler does many at once; Sum is wide enough for eight source cells.
template <class Sum>
void SpreadCells(const uint16_t* s, uint16_t* t) {
    for (int k = 0; k < kSpreadCells; ++k) {
        const Sum sum = Sum(Sum(s[k - 81]) + s[k - 80] + s[k - 79] + s[k - 1] + s[k + 1] + s[k + 79] + s[k + 80] +
                            s[k + 81]) >> 3;
        t[k] = uint16_t(sum > 0 ? sum - 1 : 0);
    }
}
}  // namespace

void FireCreditsPart::SpreadHeat() {
    // Target cell k comes from the eight neighbours of source cell k + 160,
    // two rows further down: flat indices, so the columns at the edges take
    // their outer neighbours from the rows beside.  The fire's heat stays at
    // 255 or less (sparks are 255, every generation cools, burnt letters add
    // bits below 256), so eight cells sum in 16 bits; a hotter grid is
    // summed wide.
    const uint16_t* s = Source() + 160;
    uint16_t hottest = 0;
    for (int k = -81; k < kSpreadCells + 82; ++k) hottest = std::max(hottest, s[k]);
    if (hottest < 0x2000)
        SpreadCells<uint16_t>(s, Newest());
    else
        SpreadCells<uint32_t>(s, Newest());
}

size_t FireCreditsPart::RowBlock(int firstRow, int rows, uint8_t* block) {
    const uint16_t* grid = Newest();
    uint8_t* out = block;
    for (int row = firstRow; row < firstRow + rows; ++row) {
        const uint16_t* cells = grid + (row + 1) * kGridColumns;
        uint8_t* line = out;
        for (int c = 0; c < kGridColumns; ++c) line[c] = HeatToColour[cells[c] & 0xFF];
        for (int l = 1; l < 4; ++l) std::memcpy(out + l * kRowBytes, line, kRowBytes);
        out += 4 * kRowBytes;
    }
    return size_t(out - block);
}

void FireCreditsPart::DrawRowsFast(int firstRow, int rows) {
    // Bits 6 and 7 from the latches, loaded from video address 0 (the top
    // left pixels, which never carry text).  The rows' lines follow one
    // another in video memory and nothing between their stores reloads the
    // latches: one block store.
    cpu.rd8(kVideoSeg, 0);
    uint8_t block[kDrawnRows * 4 * kRowBytes];
    const size_t n = RowBlock(firstRow, rows, block);
    cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kRowBytes * 4 * firstRow)), block, n);
}

void FireCreditsPart::DrawRowsKeepText(int firstRow, int rows) {
    // Each byte read before it is written (an exchange): the read loads the
    // latches with its four pixels, so the write keeps each pixel's own text
    // bits.
    uint8_t block[kDrawnRows * 4 * kRowBytes];
    const size_t n = RowBlock(firstRow, rows, block);
    cpu.exchangeBlock(FarPtr(kVideoSeg, uint16_t(kRowBytes * 4 * firstRow)), block, n);
}

void FireCreditsPart::DrawFire() {
    SelectWritePlanes(cpu, 0x0F);               // one byte: four pixels of a line
    cpu.out16(kGcPort, uint16_t(kFireBits << 8 | 0x08));  // bit mask: the CPU writes bits 0-5
    if (ClearTextLayer) {
        // A page burnt: every pixel's text bits from the clean latches.
        ClearTextLayer = 0;
        DrawRowsFast(0, kDrawnRows);
    } else {
        // Each fast block reloads the clean latches: a keep-text block
        // before it leaves its last text byte in them.
        DrawRowsFast(0, kTextLine1Row);
        DrawRowsKeepText(kTextLine1Row, kTextRows);
        DrawRowsFast(kTextLine1Row + kTextRows, kTextLine2Row - kTextLine1Row - kTextRows);
        DrawRowsKeepText(kTextLine2Row, kTextRows);
        DrawRowsFast(kTextLine2Row + kTextRows, kDrawnRows - kTextLine2Row - kTextRows);
    }
    cpu.out16(kGcPort, 0xFF08);
}

}  // namespace pel::fx::fire
