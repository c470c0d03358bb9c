// The maze flight's timeline: the camera placed on the keyframes at a time
// in player ticks, and one frame drawn and shown for that time.
#pragma once

#include <cstdint>

#include "data_segment.hpp"

namespace pel::fx::maze {

// Finds the current and next keyframe for time t (ticks after the time
// origin), sets FlightEnded and KeyframeCursor, places the camera by straight
// interpolation, and takes the eye height and fog shift (rebuilding the
// gradient when either changed).
void PlaceCamera(MazeData& ds, uint32_t t);

// Draws the view for time t into the draw page and shows it; the next frame
// goes to the next of the three rotating pages.
void RenderFrameAt(MazeData& ds, uint32_t t);

}  // namespace pel::fx::maze
