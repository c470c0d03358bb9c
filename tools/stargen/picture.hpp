// The starfield's picture, drawn from the part's readable source.
#pragma once

#include <cstdint>
#include <vector>

#include "genlib.hpp"

namespace pel::gen::stars {

constexpr int kW = 320, kH = 200;
constexpr int kTones = 5;

// The picture: one byte a pixel, tones 0 (background) to 5.
std::vector<uint8_t> DrawPicture(const ParamSource& src);

// The sky's round things.
enum class Disc { Planet, Moon };

// 1 where a pixel's centre lies in that disc of the picture.
std::vector<uint8_t> DiscMask(const ParamSource& src, Disc which);

}  // namespace pel::gen::stars
