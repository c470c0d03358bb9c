// The picture in video memory: the four pages at start and the posterised
// screen at the end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "band_picture.hpp"

namespace pel::fx::glow {

namespace {
constexpr uint8_t kGreyBits = 0xE0;
}

void BandPicturePart::LoadBandPicture() {
    // Rows 8-191 of every page: the grey groups on pages 0-2, the whole
    // picture on page 3.  Byte o of plane p holds pixel 4o + p of the rows.
    uint8_t full[kPicturePlaneBytes], grey[kPicturePlaneBytes];
    for (uint8_t p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        for (uint16_t o = 0; o < kPicturePlaneBytes; ++o) {
            const uint8_t v = BandPicture[2560 + 4 * o + p];
            full[o] = v;
            grey[o] = uint8_t(v & kGreyBits);
        }
        cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kVideoPage[kColourPage] + kPictureOffset)), full, sizeof full);
        for (int page = 0; page < 3; ++page)
            cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kVideoPage[page] + kPictureOffset)), grey, sizeof grey);
    }
    // The text bands over rows 85-114: band A on page 0, band B on page 1.
    for (uint8_t p = 0; p < 4; ++p) {
        SelectWritePlanes(cpu, uint8_t(1 << p));
        uint8_t a[kBandPlaneBytes], b[kBandPlaneBytes];
        for (uint16_t o = 0; o < kBandPlaneBytes; ++o) {
            a[o] = BandImageA()[4 * o + p];
            b[o] = BandImageB()[4 * o + p];
        }
        cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kVideoPage[0] + kBandOffset)), a, sizeof a);
        cpu.writeBlock(FarPtr(kVideoSeg, uint16_t(kVideoPage[1] + kBandOffset)), b, sizeof b);
    }
    SelectWritePlanes(cpu, 0x0F);

    std::memcpy(GreyTarget, GreyPalette(), kPaletteBytes);
    std::memcpy(PictureTarget, PicturePalette(), kPaletteBytes);

    // Fade in from black, thresholds 64 down to 1: every rising component
    // starts once its gap exceeds the threshold, so all of them arrive
    // together, one below the grey; the main loop's first frame writes the
    // exact grey palette.
    for (int dh = 64; dh >= 1; --dh) {
        FadeTowardPalette(256, GreyTarget, WorkingPalette, uint8_t(dh));
        WaitRetraceStart(cpu);
        SetPaletteBlock(cpu, 0, 256, WorkingPalette);
    }
}

void BandPicturePart::PosteriseVideo() {
    std::vector<uint8_t> plane(0x10000);
    for (int p = 3; p >= 0; --p) {
        SelectReadPlane(cpu, uint8_t(p));
        SelectWritePlanes(cpu, uint8_t(1 << p));
        cpu.readBlock(FarPtr(kVideoSeg, 0), plane.data(), plane.size());
        for (uint8_t& v : plane) v &= kGreyBits;
        cpu.writeBlock(FarPtr(kVideoSeg, 0), plane.data(), plane.size());
    }
    SelectWritePlanes(cpu, 0x0F);
}

}  // namespace pel::fx::glow
