// The terrace scene: its description (read from a text file) and a small ray
// tracer that renders it to linear RGB, marking which pixels are sky.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genlib.hpp"

namespace pel::scenegen {

struct Vec {
    double x = 0, y = 0, z = 0;
};

struct Column {
    double x, z, radius, height;
    int flutes;
};
struct Box {
    double x0, x1, y0, y1, z0, z1;
};
struct Sphere {
    Vec centre;
    double radius;
    gen::Rgb colour;
};
struct Mountains {
    unsigned seed;
    double baseRow, heightRows, roughness;
    gen::Rgb colour;
    double haze;
};

struct Scene {
    Vec eye;
    double focal = 240, horizonRow = 100;
    Vec sunDir;
    gen::Rgb sun, ambientTop, ambientBottom;
    gen::Rgb skyTop, skyHorizon, skyBand;
    std::vector<Mountains> ranges;
    gen::Rgb sea;
    double sparkle = 0;
    double tile = 1, floorEdge = 20;
    gen::Rgb marbleA, marbleB;
    double parapetZ = 20, parapetHeight = 0.5, parapetDepth = 0.5;
    gen::Rgb stone;
    std::vector<Column> columns;
    std::vector<Box> boxes;
    std::vector<Sphere> spheres;
};

// Reads the description; fails the generator on a line it cannot use.
Scene ReadScene(const std::string& path);

struct Render {
    int w = 0, h = 0;
    std::vector<gen::Rgb> rgb;  // linear, may exceed 1 before tone mapping
    std::vector<uint8_t> sky;   // 1 where the pixel shows the sky
};

// Renders w x h pixels with 3 x 3 samples a pixel, tone-mapped to 0-1 (sRGB-like).
Render RenderScene(const Scene& scene, int w, int h);

// The eye's ray through point (px, py) of a picture w pixels wide, drawn for
// a 4:3 screen (gen::kPixelAspect).
Vec PixelRay(const Scene& scene, int w, double px, double py);

// 1 where a pixel's centre sees one of the scene's spheres first.
std::vector<uint8_t> SphereMask(const Scene& scene, int w, int h);

}  // namespace pel::scenegen
