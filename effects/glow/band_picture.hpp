// PELUMBRI.004, the show's first picture.  Every pixel carries two images: a
// grey level in its top three bits and a colour in its low five.  The part
// shows the grey picture with two bands of text that glow in a rising wave
// of fire colours by palette animation alone, replaces band A by band B row
// by row, then shows the full-colour picture and fades it back to grey.  It
// ends after 800 frames or on a key and leaves the posterised picture for
// the maze flight.
#pragma once

#include <cstdint>

#include "band_data.hpp"
#include "effect_runtime.hpp"

namespace pel::fx::glow {

constexpr uint16_t kFrames = 800;       // frames of the main loop
constexpr uint16_t kBandOffset = 6800;  // row 85 of a page, in each plane
constexpr uint16_t kPictureOffset = 640;  // row 8
constexpr uint16_t kPicturePlaneBytes = 14720;  // rows 8-191, a plane
constexpr uint16_t kBandPlaneBytes = 2400;      // 30 rows, a plane
constexpr uint16_t kColourPage = 3;            // the page with the full picture

// Load image: the code, the picture and its tables, and the part's palettes.
constexpr uint32_t kImageSize = uint32_t(kPictureBytes + kTableBytes + 3 * kPaletteBytes + 0x3000);
constexpr uint16_t kStackSize = 0x1000;

class BandPicturePart {
public:
    explicit BandPicturePart(Cpu& cpu) : cpu(cpu), rt(cpu) {}

    // The entry and main loop; returns the exit code (always 0).
    uint8_t BandPictureMain();

    // Fills the four pages and the target palettes, then fades the grey
    // picture in by polling the retrace (the frame timer is not running yet).
    void LoadBandPicture();
    // Builds the next frame's WorkingPalette from BandFrame, with the row
    // copy of the second wave and the switch to the colour page.
    void BandPaletteScript();
    // Colours 32k + c0 + i (i < n, every group k) := ramp row k, entry e0 + 4i.
    void SetRampWindow(uint8_t c0, uint8_t n, uint8_t e0);
    // Every byte of the four planes AND E0h: only the grey groups remain.
    void PosteriseVideo();

    Cpu& cpu;
    EffectRuntime rt;

    uint16_t BandFrame = 0;
    uint8_t GreyTarget[kPaletteBytes] = {};     // copy of GreyPalette
    uint8_t PictureTarget[kPaletteBytes] = {};  // copy of PicturePalette; faded at the end
    uint8_t WorkingPalette[kPaletteBytes] = {};  // written to the DAC once a frame
};

}  // namespace pel::fx::glow
