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
    const uint8_t* pic = LinearPicture.data();
    for (int j = 0; j < 4; ++j) {
        const int firstColumn = right ? Column + 47 - j : Column + j;
        fx::SelectWritePlanes(cpu_, uint8_t(1u << (firstColumn % 4)));
        for (int g = 0; g < 6; ++g) {
            const int m = j + 4 * g;
            const int x = right ? Column + 47 - m : Column + m;
            const int r0 = Word(shape) / 80;
            const int rows = Word(shape + 4);
            shape += 6;
            for (int r = r0; r < r0 + rows; ++r) {
                const uint8_t topColour = shape[right ? 2 : 0], bottomColour = shape[right ? 3 : 1];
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
                const uint16_t top = uint16_t(page + 80 * (Row + r) + x / 4);
                const int lt = 320 * (Row + r) + x;
                const int lb = 320 * (Row + 47 - r) + x;
                if (!(hide && pic[lt])) {
                    uint8_t c = topColour;
                    const int s = lt + side * h - v;
                    if (refracts && s >= 0 && pic[s]) c = pic[s];
                    cpu_.wr8(kVideoSeg, top, c);
                }
                if (!(hide && pic[lb])) {
                    uint8_t c = bottomColour;
                    const int s = lb + side * h + v;
                    if (refracts && s <= 0xFFFF && pic[s]) c = pic[s];
                    cpu_.wr8(kVideoSeg, uint16_t(top + mirror), c);
                }
            }
        }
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
