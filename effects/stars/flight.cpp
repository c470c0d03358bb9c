/*
 * Turns star depths into screen bytes in stages that share the star array, the schedule countdown
 * and the plot lists. MoveStars brings the stars nearer and runs the schedule, whose pattern and
 * countdown steer the line, path and roll updates. ProjectStars reads the roll tables, so
 * BuildRollTables has to run first; it recycles unusable stars and sorts the others by plane.
 * EraseStars must precede ProjectStars on a page, because the lists still hold the offsets drawn
 * there last time and projection overwrites them.
 */
#include "flight.hpp"

#include "screen.hpp"
#include "star_data.hpp"
#include "unchained.hpp"

namespace pel::stars {

int16_t Cos(uint16_t angle) { return CosTable[(angle >> 6) & (kCosEntries - 1)]; }

std::vector<uint32_t> DepthReciprocals() {
    std::vector<uint32_t> t(32768);
    // Entries below 100 stay 0 and are not looked up, since ProjectStars respawns such stars
    // first. Depths of 32 or less would not fit 32 bits: 2^37 / 32 is already 2^32.
    for (uint64_t z = kNearestDepth; z < t.size(); ++z)
        t[z] = uint32_t(((uint64_t(1) << kReciprocalShift) + z - 1) / z);
    return t;
}

void StarFlight::InitStars() {
    for (Star& s : stars) {
        s.StarX = int16_t(Random());
        s.StarY = int16_t(Random());
        s.StarZ = int16_t(Random() & 0x7FFF);
    }
    for (auto& page : lists)
        for (PlotList& l : page) l.offset[0] = kListEnd;
}

void StarFlight::MoveStars() {
    // With an acceleration of 1 the speed climbs to 511 and stays there.
    if (uint16_t(StarSpeed + StarAccel) < 512) StarSpeed = uint16_t(StarSpeed + StarAccel);
    for (Star& s : stars) s.StarZ = int16_t(s.StarZ - StarSpeed);
    AdvanceSchedule();
    TurnLines();
}

void StarFlight::AdvanceSchedule() {
    // The countdown is reloaded in the step that reaches 0, so FollowFlightPath never sees 0,
    // which would index before the path.
    if (--SpawnCountdown != 0) return;
    switch (CurrentPattern) {
    case SpawnPattern::Uniform: CurrentPattern = SpawnPattern::Bursts, SpawnCountdown = 256; break;
    case SpawnPattern::Bursts: CurrentPattern = SpawnPattern::Ring, SpawnCountdown = 2048; break;
    case SpawnPattern::Ring: CurrentPattern = SpawnPattern::TwoLines, SpawnCountdown = 1024; break;
    case SpawnPattern::TwoLines: CurrentPattern = SpawnPattern::WaveBand, SpawnCountdown = 2048; break;
    case SpawnPattern::WaveBand: CurrentPattern = SpawnPattern::FlatBand, SpawnCountdown = 700; break;
    case SpawnPattern::FlatBand: CurrentPattern = SpawnPattern::Uniform, SpawnCountdown = 25600; break;
    }
}

void StarFlight::TurnLines() {
    if (CurrentPattern != SpawnPattern::TwoLines) return;
    // Countdown 1024 down to 768 gives 257 steps of 128, just over half a turn.
    if (SpawnCountdown >= 768) RollAngle = uint16_t(RollAngle - 128);
    LineAngle = uint16_t(LineAngle + 128);
    LineOffsetY = int16_t(2 * Hi(int32_t(Cos(LineAngle)) * 4096));
    LineOffsetX = int16_t(2 * Hi(int32_t(Cos(uint16_t(LineAngle + 0x4000))) * 4096));
}

void StarFlight::FollowFlightPath() {
    if (CurrentPattern != SpawnPattern::Ring && CurrentPattern != SpawnPattern::WaveBand) return;
    if (CurrentPattern == SpawnPattern::Ring && SpawnCountdown >= 640 && SpawnCountdown < 1408)
        RollAngle = uint16_t(RollAngle - 128);
    // Entries are numbered from 1: entry n is at [2n - 2].
    const int16_t* centre = &FlightPath[2 * (SpawnCountdown - 1)];
    // The countdown walks the path backwards, so the camera is where the centre was 64 steps ago.
    // At speed 511 a star covers 32704 in that time, about its respawn depth, and so arrives as
    // the camera reaches its spawn centre. Countdown 2048 reads entry 2112, the last one; a longer
    // ring or wave band would overrun the path.
    const int16_t* camera = &FlightPath[2 * (SpawnCountdown + 64 - 1)];
    CentreX = centre[0], CentreY = centre[1];
    CameraX = camera[0], CameraY = camera[1];
}

void StarFlight::BuildRollTables() {
    const int32_t p = Cos(RollAngle), q = Cos(uint16_t(RollAngle + 0x4000));
    for (int k = 0; k < kRollCentre; ++k) {
        // The odd factor is twice the distance from the centre plus a rounding half: at angle 0,
        // entry 0 is 32767 * 379 >> 16 = 189. The upper half is negated, not computed, because Hi
        // rounds down and would make the halves unequal.
        const int32_t m = 2 * (kRollCentre - k) + 1;
        RollTableA[k] = Hi(p * m);
        RollTableB[k] = Hi(q * m);
        RollTableA[kRollEntries - 1 - k] = int16_t(-RollTableA[k]);
        RollTableB[kRollEntries - 1 - k] = int16_t(-RollTableB[k]);
    }
    RollTableA[kRollCentre] = RollTableB[kRollCentre] = 0;
}

void StarFlight::Respawn(Star& s) {
    if (StopSpawn) {
        // Depth 1 is below the nearest drawn depth, so a retired star comes back here at each
        // projection and is never plotted.
        s.StarX = s.StarY = 0x800;
        s.StarZ = 1;
        return;
    }
    const StarPoint at = SpawnCurrent();
    s.StarX = at.x;
    s.StarY = at.y;
    // Far away again, 7E00h to 7FFFh deep.  The sign goes first: a star that
    // overshot the viewer would stay negative and respawn every frame.
    s.StarZ = int16_t((s.StarZ & 0x7FFF) | 0x7E00);
}

void StarFlight::ProjectStars(int page) {
    uint16_t count[kPlanes] = {};
    PlotList* out = lists[page];
    const uint16_t base = fx::kVideoPage[page];
    const uint32_t* reciprocal = reciprocals_.data();
    for (Star& s : stars) {
        const int z = s.StarZ;  // read once: the list stores below could alias it
        if (z < kNearestDepth) {
            Respawn(s);
            continue;
        }
        const uint32_t r = reciprocal[z];
        // The difference wraps to 16 bits, so the product stays within 32768 * 96, under the 2^22
        // DivideByDepth needs. An offset of 1000 at depth 1000 gives 96, index 285.
        const int sy = DivideByDepth(int16_t(s.StarY - CameraY) * 96, r) + kRollCentre;
        if (sy < 0 || sy >= kRollEntries - 1) {
            Respawn(s);
            continue;
        }
        const int sx = DivideByDepth(int16_t(s.StarX - CameraX) * 96, r) + kRollCentre;
        if (sx < 0 || sx >= kRollEntries - 1) {
            Respawn(s);
            continue;
        }
        // At roll 8000h table B is 0 and table A rises with the index, so the view is upright: sy
        // 285 with sx 189 gives row 97 + 100 = 197, column 160.
        const int row = RollTableA[sy] + RollTableB[sx] + 100;
        if (row < 0 || row >= 200) {
            Respawn(s);
            continue;
        }
        const int col = RollTableA[sx] - RollTableB[sy] + 160;
        if (col < 0 || col >= 320) {
            Respawn(s);
            continue;
        }
        PlotList& l = out[col % 4];
        uint16_t& n = count[col % 4];
        l.offset[n] = uint16_t(RowOffsets[size_t(row)] + col / 4 + base);
        // Nearer is brighter: depth 100 gives 63, while 7E00h and beyond give 0, so a star just
        // respawned starts out black.
        l.colour[n] = uint8_t(63 - z / 512);
        ++n;
        NothingDrawn = 0;
    }
    // The offset array has one entry more than there are stars, so the end mark fits even if all
    // fall on one plane.
    for (int plane = 0; plane < kPlanes; ++plane) out[plane].offset[count[plane]] = kListEnd;
}

void StarFlight::EraseStars(Cpu& cpu, int page) {
    // With all planes enabled one zero byte clears four pixels, so the erase needs no plane
    // switching.
    fx::SelectWritePlanes(cpu, 0x0F);
    for (const PlotList& l : lists[page])
        for (size_t i = 0; l.offset[i] != kListEnd; ++i) cpu.wr8(fx::kVideoSeg, l.offset[i], 0);
}

void StarFlight::PlotStars(Cpu& cpu, int page) {
    for (int plane = 0; plane < kPlanes; ++plane) {
        // Grouping by plane keeps this to four mask changes a page; the mask is left on plane 3
        // alone.
        fx::SelectWritePlanes(cpu, uint8_t(1 << plane));
        const PlotList& l = lists[page][plane];
        for (size_t i = 0; l.offset[i] != kListEnd; ++i) cpu.wr8(fx::kVideoSeg, l.offset[i], l.colour[i]);
    }
}

}  // namespace pel::stars
