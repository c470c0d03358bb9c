/*
 * Turns a time in ticks into a camera position and a finished frame. RenderFrameAt picks the draw
 * page, has PlaceCamera interpolate between two keyframes and refresh the gradient, then renders
 * and shows the page. KeyframeCursor only moves forward, so times must not decrease unless it is
 * reset.
 */
#include "timeline.hpp"

#include <cstring>

#include "frame_output.hpp"
#include "ray_caster.hpp"

namespace pel::fx::maze {

const CameraKeyframe* Keyframes() {
    static const CameraKeyframe* table = [] {
        static CameraKeyframe records[kKeyframeRecords];
        std::memcpy(records, KeyframeTable, sizeof records);  // little-endian records as stored
        return records;
    }();
    return table;
}

namespace {
// v(K) + (v(N) - v(K)) (t - tick(K)) / (tick(N) - tick(K)), signed, with a
// 64-bit product and a quotient truncated toward zero.
int32_t Between(int32_t vk, int32_t vn, uint32_t t, const CameraKeyframe& k, const CameraKeyframe& n) {
    // The ticks of the two records must differ. From tick 100 to 200, 100000h to 120000h gives
    // 110000h at 150.
    const int64_t num = int64_t(vn - vk) * int32_t(t - k.tick);
    return vk + int32_t(num / int32_t(n.tick - k.tick));
}
}  // namespace

void PlaceCamera(MazeData& ds, uint32_t t) {
    const CameraKeyframe* end = ds.keyframes + ds.keyframeCount - 1;
    const CameraKeyframe* next = ds.KeyframeCursor + 1;
    while (next != end && next->tick <= t) ++next;
    const CameraKeyframe& n = *next;
    const CameraKeyframe& k = *(next - 1);
    // Set once t reaches the last keyframe before the end record; this frame is still drawn.
    ds.FlightEnded = next == end;
    ds.KeyframeCursor = next - 1;

    const uint32_t x = uint32_t(Between(int32_t(k.x), int32_t(n.x), t, k, n));
    const uint32_t y = uint32_t(Between(int32_t(k.y), int32_t(n.y), t, k, n));
    ds.camera.cellX = uint8_t(x >> 16);
    ds.camera.fracX = uint16_t((x & 0xFFFF) >> 1);
    ds.camera.cellY = uint8_t(y >> 16);
    ds.camera.fracY = uint16_t((y & 0xFFFF) >> 1);
    // Interpolated as a plain number, not the shorter way round: halfway from 700h to 100h is
    // 400h.
    const uint16_t angle = uint16_t(Between(k.angle, n.angle, t, k, n));
    ds.camera.fine = angle & 0xFF;
    ds.camera.octant = (angle >> 8) & 7;

    bool changed = false;
    const uint16_t eye = uint16_t(Between(k.eye, n.eye, t, k, n));
    if (eye != ds.LastEyeHeight) {
        ds.LastEyeHeight = eye;
        SetEyeHeight(ds, eye);
        changed = true;
    }
    // Fog is taken from the current record, never interpolated, so the end record's 255 is not
    // used as a shift.
    if (k.fog != ds.LastFogShift) {
        ds.LastFogShift = k.fog;
        ds.FogShift = k.fog;
        changed = true;
    }
    if (changed) BuildGradient(ds);
}

void RenderFrameAt(MazeData& ds, uint32_t t) {
    SelectMazePage(ds, ds.MazeDrawPage);
    PlaceCamera(ds, t);
    RenderView(ds, ds.camera);
    ShowMazePage(ds, ds.MazeDrawPage);
    // The new start address waits for the next retrace, so the old page may still be on screen;
    // the third page is neither.
    ds.MazeDrawPage = uint16_t((ds.MazeDrawPage + 1) % kRotatingPages);
}

}  // namespace pel::fx::maze
