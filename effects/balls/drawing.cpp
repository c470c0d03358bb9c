// Drawing the balls on the unchained pages: the plane-split sprite variants,
// the latched restore from the clean page, and the page flip.
#include "balls_part.hpp"

namespace pel::balls {

using fx::kGcPort;
using fx::kRowBytes;
using fx::kVideoSeg;

void BouncingBallsPart::BuildBallVariants() {
    for (int v = 0; v < kVariants; ++v) {
        auto& out = Variants[size_t(v)];
        size_t n = 0;
        for (int cls = 0; cls < 4; ++cls)
            for (int row = 0; row < kSpriteH; ++row)
                for (int col = cls; col < kSpriteW; col += 4)
                    if (uint8_t p = BallSprite[row * kSpriteW + col]) out[n++] = uint8_t(p + 6 * v);
    }
}

// Where a ball stands on page A: (1600 - PosY) / 8 is its page row (16-bit,
// wrapping), PosX / 8 its pixel column.  A ball wholly in or above the
// margin (offset 4380h or more) is not drawn.
ScreenSpot BouncingBallsPart::BallScreenOffset(const Ball& b) {
    const uint16_t row = uint16_t(uint16_t(kYTop - b.PosY) >> 3);
    const uint16_t column = uint16_t(b.PosX >> 3);
    uint16_t offset = uint16_t(row * kRowBytes + column / 4);
    if (offset >= kPageB) offset = 0;
    return {offset, uint8_t(column % 4)};
}

void BouncingBallsPart::DrawBall(uint16_t offset, uint8_t firstPlane, uint8_t variant) {
    if (offset == kPageA || offset == kPageB) return;  // not drawn
    const uint8_t* src = Variants[variant].data();
    uint16_t dest = offset;
    uint8_t plane = firstPlane;
    for (int cls = 0; cls < 4; ++cls) {
        fx::SelectWritePlanes(cpu_, uint8_t(1u << plane));
        for (int row = 0; row < kSpriteH; ++row)
            for (int col = cls; col < kSpriteW; col += 4)
                if (col >= kMaskFirst[row] && col <= kMaskLast[row])
                    cpu_.wr8(kVideoSeg, uint16_t(dest + row * kRowBytes + col / 4), *src++);
        if (++plane == 4) {  // the next class lies one byte further right
            plane = 0;
            ++dest;
        }
    }
}

// Four bytes a row cover a ball whose first plane is 0, five any other.
void BouncingBallsPart::RestoreBallBackground(const Ball& b, bool pageA) {
    const uint16_t spot = pageA ? b.SpotA : b.SpotB;
    const uint8_t plane = pageA ? b.PlaneA : b.PlaneB;
    if (spot == (pageA ? kPageA : kPageB)) return;
    const uint16_t source = uint16_t(spot + (pageA ? kCleanPage : kPageB));
    const int bytes = plane == 0 ? 4 : 5;
    fx::SelectWritePlanes(cpu_, 0x0F);
    cpu_.out16(kGcPort, 0x0008);  // bit mask 00h: every written bit from the latches
    for (int row = 0; row < kSpriteH; ++row) {
        const uint16_t at = uint16_t(row * kRowBytes);
        cpu_.copyBlock(FarPtr(kVideoSeg, uint16_t(spot + at)), FarPtr(kVideoSeg, uint16_t(source + at)), size_t(bytes));
    }
    cpu_.out16(kGcPort, 0xFF08);
}

void BouncingBallsPart::ShowBallPage() { fx::ShowPage(cpu_, (BallFrame & 1) ? kShowA : kShowB); }

}  // namespace pel::balls
