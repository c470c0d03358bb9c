// Taking over the bouncing balls' picture, the page cycle, the dissolve of
// the sky and the hand-back of clean pages.
#include <algorithm>

#include "glass_data.hpp"
#include "glassball_part.hpp"

namespace pel::glass {

using fx::kVideoSeg;

GlassBallPart::GlassBallPart(Cpu& cpu) : LinearPicture(65536, 0), cpu_(cpu), rt_(cpu) {
    std::copy(GlassPalette, GlassPalette + 768, Palette.begin());
    Derive();
}

// The picture at 8C00h to page 0, then page 0 through pages 1, 2 and 3 by
// one upward latched copy whose source overlaps its target by one page.
void GlassBallPart::TakeOverPicture() {
    fx::WaitRetraceStart(cpu_);
    fx::ShowPage(cpu_, kHandoverPicture);
    fx::ResetUnchainedRegisters(cpu_);  // at the next retrace start
    fx::LatchedCopy(cpu_, fx::kVideoPage[0], kHandoverPicture, fx::kPageBytes);
    fx::WaitRetraceStart(cpu_);
    fx::ShowPage(cpu_, fx::kVideoPage[0]);
    fx::WaitRetraceStart(cpu_);
    fx::LatchedCopy(cpu_, fx::kVideoPage[1], fx::kVideoPage[0], 3u * fx::kPageBytes);
    fx::SetPaletteBlock(cpu_, 0, 256, Palette.data());
}

void GlassBallPart::CopyPageToLinear() {
    std::vector<uint8_t> plane(fx::kPageBytes);
    for (int p = 0; p < 4; ++p) {
        fx::SelectReadPlane(cpu_, uint8_t(p));
        cpu_.readBlock(FarPtr(kVideoSeg, fx::kVideoPage[0]), plane.data(), plane.size());
        for (size_t i = 0; i < plane.size(); ++i) LinearPicture[4 * i + size_t(p)] = plane[i];
    }
}

void GlassBallPart::ShowDrawPage() { fx::ShowPage(cpu_, DrawPage()); }

// Over 64 passes the six sky shades fade to black and the part's own copy of
// the picture loses every pixel below colour 153, five 64-pixel strips swept
// from left to right: the ball then shows where the sky was, even deep behind.
void GlassBallPart::DissolveStep() {
    if (fx::CounterEqual(rt_.player.TestSyncCounter(0x40, 0))) return;
    const uint16_t k = DissolveCount++;
    if (k >= 64) return;
    fx::FadeTowardLevel(6, Palette.data() + 3 * 147, 0, 0);
    fx::SetPaletteBlock(cpu_, 147, 6, Palette.data() + 3 * 147);
    for (int j = 0; j < 1000; ++j) {
        uint8_t& p = LinearPicture[size_t(k + 64 * j)];
        if (p < 153) p = 0;
    }
}

// Page 3, the clean picture, down through pages 2, 1 and 0: a downward
// latched copy in which each page receives the one above after that page has
// itself been overwritten.
void GlassBallPart::CopyCleanPageDown() {
    fx::SelectWritePlanes(cpu_, 0x0F);
    cpu_.out16(fx::kGcPort, 0x0008);
    uint16_t src = 0xF9FF, dst = 0xBB7F;
    for (uint32_t n = 3u * fx::kPageBytes; n; --n, --src, --dst) {
        const uint8_t latch = cpu_.rd8(kVideoSeg, src);
        cpu_.wr8(kVideoSeg, dst, latch);
    }
    cpu_.out16(fx::kGcPort, 0xFF08);
}

}  // namespace pel::glass
