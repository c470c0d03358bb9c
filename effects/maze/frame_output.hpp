// The maze flight's frame output: the view cast column by column in 20
// groups of 16 screen columns, each group written to the draw page with one
// 32-bit store per row and plane (walls) or per row for all four planes at
// once (ceiling and floor, only where the page's row cache shows a change),
// three pages taking turns, and the palette.
#pragma once

#include <cstdint>

#include "data_segment.hpp"

namespace pel::fx::maze {

void RenderView(MazeData& ds, ViewRecord& camera);
void StartColumnGroup(MazeData& ds);
// Widens the group's wall rows to a column's span (inline: once a column).
inline void TrackWallSpan(MazeData& ds, int16_t top, int16_t bottom) {
    if (top < int16_t(ds.GroupTop)) ds.GroupTop = uint16_t(top);
    if (bottom > int16_t(ds.GroupBottom)) ds.GroupBottom = uint16_t(bottom);
}
void WriteColumnGroup(MazeData& ds, uint16_t groupOffset, uint16_t group);
void WriteWallRows(MazeData& ds, const uint8_t* buffer, uint8_t planeMask, uint16_t groupOffset, int16_t top,
                   int16_t bottom);
void WriteGradientRows(MazeData& ds, uint16_t group, uint16_t groupOffset, int16_t first, int16_t last);
void ForgetRowCache(MazeData& ds, uint16_t group, int16_t top, int16_t bottom);
void ClearRowCache(MazeData& ds);

void SelectMazePage(MazeData& ds, uint16_t n);
// Waits for the start and the end of a vertical retrace, then sets the start
// address to page n (taken by the card at the next retrace).
void ShowMazePage(MazeData& ds, uint16_t n);
// Selects the sequencer's map mask register once (later plane masks go to
// its data port only) and loads MazePalette from colour 0.
void LoadMazePalette(MazeData& ds);
// Shade 0 of every group: black for the even groups, green for the odd ones.
void SwitchBackdropColours(MazeData& ds);
extern const uint8_t BackdropSwitch[16 * 3];

}  // namespace pel::fx::maze
