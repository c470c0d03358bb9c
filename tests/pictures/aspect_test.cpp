// Every picture and font the generators make is drawn for a 4:3 screen, on
// which a pixel of the 320 x 200 modes is 1.2 times as tall as wide: a round
// thing must come out 1.2 times as wide as tall in pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "genlib.hpp"
#include "glowgen/scene.hpp"
#include "scenegen/scene.hpp"
#include "stargen/picture.hpp"

namespace pel::gen {
namespace {

const std::string kAssets = PEL_ASSETS_DIR;

// Width over height of the set pixels of a w x h mask, from their spread
// about their centre (for an ellipse the ratio of its axes): it measures a
// disc of a few hundred pixels far finer than its bounding box would.
double WidthOverHeight(const std::vector<uint8_t>& mask, int w, int h) {
    double n = 0, sx = 0, sy = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[size_t(y * w + x)]) n += 1, sx += x, sy += y;
    EXPECT_GT(n, 200) << "too small to measure";
    const double mx = sx / n, my = sy / n;
    double vx = 0, vy = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[size_t(y * w + x)]) vx += (x - mx) * (x - mx), vy += (y - my) * (y - my);
    return std::sqrt(vx / vy);
}

// A sphere seen through the opening picture's camera: there is nothing
// round in that scene, so one stands where the temple stands.
std::vector<uint8_t> TempleProbe() {
    const glow::SceneParams p = glow::ReadScene(kAssets + "/glow/scene.txt");
    const int w = 320, h = 184;
    const glow::Camera camera(p, w, h);
    std::vector<uint8_t> mask(size_t(w * h));
    const float radius = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const glow::V3 d = camera.Ray(float(x) + 0.5f, float(y) + 0.5f);
            const glow::V3 oc{p.camera.x - p.templeAt.x, p.camera.y - p.templeAt.y, p.camera.z - p.templeAt.z};
            const float b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
            const float c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - radius * radius;
            mask[size_t(y * w + x)] = b * b - c >= 0 && b < 0;
        }
    return mask;
}

// The width / height of a glyph's ink as the fonts are set for the screen,
// over the same on square pixels: the tall pixels ask for 1.2.
double GlyphWidening(const std::string& face) {
    auto ratio = [&](double aspect) {
        const Font font(DejaVuFont(face), 200, aspect);
        const Glyph g = font.Render(U'O');
        return double(g.width) / double(g.height);
    };
    return ratio(kPixelAspect) / ratio(1.0);
}

TEST(PixelAspect, RoundThingsComeOutWiderByTheScreensPixelShape) {
    struct Case {
        std::string what;
        std::function<double()> widthOverHeight;
    };
    auto mask = [](std::function<std::vector<uint8_t>()> make, int w, int h) {
        return [=] { return WidthOverHeight(make(), w, h); };
    };
    const Case cases[] = {
        {"the terrace's stone sphere",
         mask([] { return scenegen::SphereMask(scenegen::ReadScene(kAssets + "/scene/scene.txt"), 320, 200); }, 320,
              200)},
        {"a sphere at the opening picture's temple", mask(TempleProbe, 320, 184)},
        {"the starfield's planet",
         mask([] { return stars::DiscMask(ParamSource(kAssets + "/stars/stars.txt"), stars::Disc::Planet); }, 320, 200)},
        {"the starfield's moon",
         mask([] { return stars::DiscMask(ParamSource(kAssets + "/stars/stars.txt"), stars::Disc::Moon); }, 320, 200)},
        {"the letters of the bands, plasma logo, scroll text and credits", [] { return GlyphWidening("DejaVuSans-Bold.ttf"); }},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.widthOverHeight(), kPixelAspect, 0.03) << c.what;
}

}  // namespace
}  // namespace pel::gen
