// The shared picture and palette keep the layout the three parts that show
// them rely on.
#include <gtest/gtest.h>

#include <array>

#include "scene_data.hpp"

namespace pel::scene {
namespace {

const uint8_t* Colour(int i) { return &BallsTargetPalette[3 * i]; }

TEST(Scene, PictureUsesOnlyItsOwnColoursAndShowsSkyAndObjects) {
    std::array<int, 256> uses{};
    for (uint8_t p : Picture) ++uses[p];
    for (int c = 0; c < kPictureFirst; ++c) EXPECT_EQ(uses[size_t(c)], 0) << "colour " << c;
    int sky = 0;
    for (int c = kSkyFirst; c < kSkyFirst + kSkyCount; ++c) {
        EXPECT_GT(uses[size_t(c)], 0) << "sky shade " << c << " unused";
        sky += uses[size_t(c)];
    }
    // the sky is a large far background, but not the whole picture
    EXPECT_GT(sky, int(kPictureBytes) / 5);
    EXPECT_LT(sky, int(kPictureBytes) * 3 / 4);
}

TEST(Scene, PaletteLayout) {
    struct Range {
        int first, last, r, g, b;
    };
    for (Range r : {Range{0, 0, 0, 0, 0}, Range{kWhiteFirst, 127, 63, 63, 63}, Range{kBlackFirst, 146, 0, 0, 0}})
        for (int c = r.first; c <= r.last; ++c) {
            EXPECT_EQ(Colour(c)[0], r.r) << c;
            EXPECT_EQ(Colour(c)[1], r.g) << c;
            EXPECT_EQ(Colour(c)[2], r.b) << c;
        }
    for (uint8_t v : BallsTargetPalette) EXPECT_LE(v, 63);
    // each ramp brightens from shade 1 to shade 6, and no two ramps are alike
    auto luma = [](const uint8_t* c) { return 30 * c[0] + 59 * c[1] + 11 * c[2]; };
    for (int v = 0; v < kRampCount; ++v) {
        for (int s = 1; s < kRampShades; ++s)
            EXPECT_LT(luma(Colour(kRampFirst + 6 * v + s - 1)), luma(Colour(kRampFirst + 6 * v + s))) << v;
        for (int u = 0; u < v; ++u)
            EXPECT_FALSE(std::equal(Colour(kRampFirst + 6 * u + 4), Colour(kRampFirst + 6 * u + 5),
                                    Colour(kRampFirst + 6 * v + 4)))
                << u << " " << v;
    }
}

}  // namespace
}  // namespace pel::scene
