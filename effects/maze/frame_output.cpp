/*
 * Casts the view in plane order, gathers each 16-column group in four plane buffers and copies it
 * to the page at DrawOffset. RenderView runs StartColumnGroup, sixteen casts and draws, then
 * WriteColumnGroup for each group; GroupTop and GroupBottom carry the wall rows' span between
 * them. LoadMazePalette must run before any drawing, and MazeDrawPage must name the page
 * SelectMazePage chose, because the row cache is looked up by it.
 */
#include "frame_output.hpp"

#include <cstring>

#include "palette.hpp"
#include "ray_caster.hpp"
#include "unchained.hpp"

namespace pel::fx::maze {

const uint8_t BackdropSwitch[16 * 3] = {
    0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0,
    0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 34, 0,
};

void RenderView(MazeData& ds, ViewRecord& camera) {
    const ViewRecord kept = camera;
    TurnCamera(ds, camera, +160);  // column x looks along A + 160 - x
    // CastRay adds to this distance, so a leftover would lengthen every ray.
    camera.distance = 0;
    uint16_t groupOffset = uint16_t(80 * (100 - ds.ScreenHeight / 2));
    for (uint16_t g = 0; g < kGroups; ++g) {
        ds.player.PlayerPoll();
        StartColumnGroup(ds);
        for (uint16_t p = 0; p < 4; ++p) {
            for (uint16_t i = 0; i < 4; ++i) {
                const RayHit h = CastRay(ds, camera, ds.hit);
                const uint8_t* column = ds.textures + kTextureBytes * TextureTable[h.cell][h.side] +
                                        kTextureSize * ((h.coord >> 8) & 127);
                DrawWallColumn(ds, ds.hit.distance, uint16_t(16 * g + p + 4 * i), i, h.cell, h.side, column,
                               ds.ColumnBuffer[p]);
                TurnCamera(ds, camera, -4);
            }
            // Four slots turned the view by -16, so +15 lands one column right, on the next plane.
            // Four planes make -4, and -12 more reaches the next group. Group 0 is cast as columns
            // 0, 4, 8, 12, then 1, 5, 9, 13.
            TurnCamera(ds, camera, +15);
        }
        WriteColumnGroup(ds, groupOffset, g);
        groupOffset = uint16_t(groupOffset + 4);
        TurnCamera(ds, camera, -12);
    }
    camera.octant = kept.octant;
    camera.fine = kept.fine;
    camera.distance = kept.distance;
}

void StartColumnGroup(MazeData& ds) {
    // An empty span, top below bottom, for TrackWallSpan to widen. The gradient copied next shows
    // where a shorter column leaves rows of the group's span uncovered.
    ds.GroupTop = 199;
    ds.GroupBottom = 0;
    // One pass over the gradient for all four buffers, 16 bytes at a time.
    for (size_t k = 0; k < sizeof ds.GradientColumn; k += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, ds.GradientColumn + k, 16);
        for (auto& buffer : ds.ColumnBuffer) std::memcpy(buffer + k, chunk, 16);
    }
}

void WriteColumnGroup(MazeData& ds, uint16_t groupOffset, uint16_t group) {
    const int16_t top = int16_t(ds.GroupTop), bottom = int16_t(ds.GroupBottom);
    for (int p = 0; p < 4; ++p) WriteWallRows(ds, ds.ColumnBuffer[p], uint8_t(1 << p), groupOffset, top, bottom);
    // Walls now cover these rows, so their cached colours no longer hold: a gradient row returning
    // in its old colour would be skipped and the wall would stay. A span of 40-160 leaves rows
    // 0-39 and 161-199 to the cache.
    ForgetRowCache(ds, group, top, bottom);
    if (top > 0) WriteGradientRows(ds, group, groupOffset, 0, int16_t(top - 1));
    if (bottom < 199) WriteGradientRows(ds, group, groupOffset, int16_t(bottom + 1), 199);
}

void WriteWallRows(MazeData& ds, const uint8_t* buffer, uint8_t planeMask, uint16_t groupOffset, int16_t top,
                   int16_t bottom) {
    Cpu& cpu = ds.cpu;
    cpu.out8(kSeqPort + 1, planeMask);  // the map mask index is selected already
    // The straight-line copy of all 200 rows, last row first, entered at
    // the row `bottom` and left after the row `top`.
    const uint16_t base = uint16_t(ds.DrawOffset + groupOffset);
    for (int y = bottom; y >= top; --y) {
        uint32_t v;
        std::memcpy(&v, buffer + 4 * y, 4);
        cpu.wr32(kVideoSeg, uint16_t(base + kRowBytes * y), v);
    }
}

void WriteGradientRows(MazeData& ds, uint16_t group, uint16_t groupOffset, int16_t first, int16_t last) {
    Cpu& cpu = ds.cpu;
    cpu.out8(kSeqPort + 1, 0x0F);
    uint8_t* cache = ds.RowCache[ds.MazeDrawPage][group];
    const uint8_t* gradient = ds.GradientColumn;
    const uint16_t base = uint16_t(ds.DrawOffset + groupOffset);
    for (int y = first; y <= last; ++y) {
        const uint8_t colour = gradient[4 * y];
        if (cache[y] == colour) continue;
        cache[y] = colour;
        uint32_t v;
        std::memcpy(&v, gradient + 4 * y, 4);
        cpu.wr32(kVideoSeg, uint16_t(base + kRowBytes * y), v);
    }
}

void ForgetRowCache(MazeData& ds, uint16_t group, int16_t top, int16_t bottom) {
    uint8_t* cache = ds.RowCache[ds.MazeDrawPage][group];
    for (int y = top; y <= bottom; ++y) cache[y] = 0;
}

void ClearRowCache(MazeData& ds) { std::memset(ds.RowCache, 0, sizeof ds.RowCache); }

void SelectMazePage(MazeData& ds, uint16_t n) { ds.DrawOffset = ds.PageOffset[n]; }

void ShowMazePage(MazeData& ds, uint16_t n) {
    Cpu& cpu = ds.cpu;
    // Lets a retrace already running finish, so that the next loop catches one at its start.
    while (cpu.in8(kStatusPort) & kRetraceBit) {
    }
    while (!(cpu.in8(kStatusPort) & kRetraceBit)) {
    }
    while (cpu.in8(kStatusPort) & kRetraceBit) {
    }
    const uint16_t offset = ds.PageOffset[n];
    cpu.Cli();
    // The low byte is the register index, the high byte its value: page 1 at 0x3E80 sends 0x3E0C,
    // then 0x800D. Interrupts stay off so that no handler runs between the halves.
    cpu.out16(kCrtcPort, uint16_t((offset & 0xFF00) | 0x0C));
    cpu.out16(kCrtcPort, uint16_t(offset << 8 | 0x0D));
    cpu.Sti();
}

// The maze flight writes the DAC with its own code, not the run-time's
// palette routines.
void LoadMazePalette(MazeData& ds) {
    Cpu& cpu = ds.cpu;
    cpu.out8(kSeqPort, 0x02);
    cpu.out8(kDacWriteIndex, 0);
    for (uint8_t c : MazePalette) cpu.out8(kDacData, c);
}

void SwitchBackdropColours(MazeData& ds) {
    Cpu& cpu = ds.cpu;
    for (int g = 0; g < 16; ++g) {
        // The index advances after three components, so it is set anew for each group, and shades
        // 1-15 keep their colours.
        cpu.out8(kDacWriteIndex, uint8_t(16 * g));
        for (int k = 0; k < 3; ++k) cpu.out8(kDacData, BackdropSwitch[3 * g + k]);
    }
}

}  // namespace pel::fx::maze
