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

// Renders w x h pixels (display-ready RGB, 0-1) of a screen whose pixels are
// `pixelAspect` times as tall as wide, `samples` x `samples` per pixel.
std::vector<Rgb> RenderScene(const SceneParams& p, int w, int h, float pixelAspect, int samples);

}  // namespace pel::gen::glow
