// The glass ball on a drawing page: its flight step by step, the two drawing
// passes through the shape table and the level's lens stream, and the erase
// from the clean page.
#include "glass_data.hpp"
#include "glassball_part.hpp"

namespace pel::glass {

using fx::kGcPort;
using fx::kVideoSeg;

namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

void GlassBallPart::Derive() {
    Column = uint16_t(Pos.X + 32) >> 6;
    Row = uint16_t(Pos.Y + 32) >> 6;
    Level = uint16_t(Pos.Z + 32) >> 6;
    GlassSpot = uint16_t(80 * Row + Column / 4);
    LeftReach = Column + 24;
    RightReach = 320 - (Column + 24);
    Lens = LensStreamData + LensStreamTable[Level % 48];
}

void GlassBallPart::StepBallPath() {
    if (StepsTaken >= Word(BallPath)) return;  // the ball rests where the path left it
    const uint8_t* step = BallPath + 2 + 3 * StepsTaken;
    ++StepsTaken;
    Pos.X = uint16_t(Pos.X + 64 * int8_t(step[0]));
    Pos.Y = uint16_t(Pos.Y + 64 * int8_t(step[1]));
    Pos.Z = uint16_t(Pos.Z - 64 * int8_t(step[2]));
    Derive();
}

// Each shape entry is one column of the left half; each row record and its
// lens record serve four pixels: the top and bottom pixel of the column and
// (in the right pass) of its mirror column.  A pixel is hidden where its hide
// bit is set and the picture there is not 0; otherwise it shows its own
// colour, or, when the record refracts, the picture pixel h columns and v
// rows further out from the centre if that pixel is not 0.
void GlassBallPart::DrawGlassHalf(bool right) {
    const uint8_t* shape = GlassShape;
    const uint8_t* lens = Lens;
    const uint16_t page = DrawPage();
    const int reach = right ? RightReach : LeftReach;
    const int side = right ? 1 : -1;  // outward in x
    const int column = Column, row = Row;
    const size_t colours = right ? 2 : 0;  // the record's top and bottom colour of this half
    const uint8_t* pic = LinearPicture.data();
    // A plane's pixels are worked out first, then stored in order (nothing
    // they are made from lies in machine memory), a column's worth of rows
    // at most at a time.
    struct PixelStore {
        uint16_t offset;
        uint8_t colour;
    };
    constexpr int kPending = 6 * 2 * kBallSize;
    PixelStore pending[kPending];
    int count = 0;
    Cpu& cpu = cpu_;
    const auto flush = [&] {
        for (int k = 0; k < count; ++k) cpu.wr8(kVideoSeg, pending[k].offset, pending[k].colour);
        count = 0;
    };
    for (int j = 0; j < 4; ++j) {
        const int firstColumn = right ? column + 47 - j : column + j;
        fx::SelectWritePlanes(cpu, uint8_t(1u << (firstColumn % 4)));
        for (int g = 0; g < 6; ++g) {
            const int m = j + 4 * g;
            const int x = right ? column + 47 - m : column + m;
            const int r0 = Word(shape) / 80;
            const int rows = Word(shape + 4);
            shape += 6;
            // Row r of the column: its byte on the page, and its top and
            // bottom pixel in the picture.
            uint16_t top = uint16_t(page + 80 * (row + r0) + x / 4);
            int lt = 320 * (row + r0) + x;
            int lb = 320 * (row + 47 - r0) + x;
            for (int r = 0; r < rows; ++r, top = uint16_t(top + 80), lt += 320, lb -= 320) {
                if (count > kPending - 2) flush();
                const uint8_t topColour = shape[colours], bottomColour = shape[colours + 1];
                const uint16_t mirror = Word(shape + 4);
                shape += 6;
                const uint8_t control = *lens++;
                int h = 0, v = 0;
                if (!(control & 0x40)) {
                    h = Word(lens);
                    v = Word(lens + 2);
                    lens += 4;
                }
                const bool hide = control & 0x80;
                const bool refracts = !(control & 0x40) && h < reach;
                if (!(hide && pic[lt])) {
                    uint8_t c = topColour;
                    const int s = lt + side * h - v;
                    if (refracts && s >= 0 && pic[s]) c = pic[s];
                    pending[count++] = {top, c};
                }
                if (!(hide && pic[lb])) {
                    uint8_t c = bottomColour;
                    const int s = lb + side * h + v;
                    if (refracts && s <= 0xFFFF && pic[s]) c = pic[s];
                    pending[count++] = {uint16_t(top + mirror), c};
                }
            }
        }
        flush();
    }
}

void GlassBallPart::RestoreGlassArea(uint16_t spot) {
    const uint16_t page = DrawPage();
    fx::SelectWritePlanes(cpu_, 0x0F);
    cpu_.out16(kGcPort, 0x0008);  // bit mask 00h: latched copy
    uint16_t d = spot;
    for (int i = 0; i < 48; ++i) {
        d = uint16_t(d + RestoreOutline[2 * i]);
        const uint16_t n = RestoreOutline[2 * i + 1];
        cpu_.copyBlock(FarPtr(kVideoSeg, uint16_t(page + d)), FarPtr(kVideoSeg, uint16_t(kCleanPage + d)), n);
        d = uint16_t(d + n);
    }
    cpu_.out16(kGcPort, 0xFF08);
}

}  // namespace pel::glass
