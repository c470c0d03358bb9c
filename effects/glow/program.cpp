/*
 * Builds the part as a local object, runs it and returns its exit code.
 */
#include "band_picture.hpp"
#include "pelumbria/program.hpp"

namespace {
uint8_t Entry(pel::Cpu& cpu) {
    pel::fx::glow::BandPicturePart part(cpu);
    return part.BandPictureMain();
}
}  // namespace

PELUMBRIA_PROGRAM(Entry, pel::fx::glow::kImageSize, pel::fx::glow::kStackSize, 0, 0);
