// The opening picture's scene: a small ray marcher over distance fields
// (temple, headland, foreground rocks), a sea plane with waves and
// reflections, a sky with clouds, mountains and the low evening sun.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "genlib.hpp"

namespace pel::gen::glow {

struct V3 {
    float x = 0, y = 0, z = 0;
};

// Scene parameters, read from the readable scene file.
struct SceneParams {
    V3 camera, lookAt;
    float viewWidth = 0.9f;
    V3 sunToward, sunColour;
    float sunStrength = 2.5f;
    V3 skyZenith, skyHorizon, ambient, deepWater, rock, marble;
    float fogDensity = 0.01f;
    V3 templeAt, headlandAt, headlandSize, foregroundAt, foregroundSize;
};

// "key = x y z" lines; '#' starts a comment.
SceneParams ReadScene(const std::string& path);

// The view of a w x h picture for a 4:3 screen, whose pixels are
// kPixelAspect times as tall as wide: the eye's ray through point (px, py)
// of the picture.
class Camera {
public:
    Camera(const SceneParams& p, int w, int h);
    V3 Ray(float px, float py) const;

private:
    int w_, h_;
    float viewWidth_, viewHeight_;
    V3 fwd_, right_, up_;
};

// Renders w x h pixels (display-ready RGB, 0-1) through the Camera,
// `samples` x `samples` per pixel.
std::vector<Rgb> RenderScene(const SceneParams& p, int w, int h, int samples);

}  // namespace pel::gen::glow
