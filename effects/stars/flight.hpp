// The star flight: 600 stars fly toward the viewer; a star that passes the
// viewer or leaves the view comes back far away at a place the current spawn
// pattern chooses.  Stars are projected, rolled about the line of sight by
// table lookup and written through per-page, per-plane plot lists.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pelumbria/cpu.hpp"
#include "random.hpp"

namespace pel::stars {

constexpr int kStarCount = 600;
constexpr int kRollEntries = 379;  // roll table index 0 to 378, centre 189
constexpr int kRollCentre = 189;
constexpr int kPages = 3;
constexpr int kPlanes = 4;
constexpr uint16_t kListEnd = 0xFFFF;

// COS[angle]: angles are 16 bits a turn, the table has 1024 entries.
int16_t Cos(uint16_t angle);
// High 16 bits of a signed 32-bit product (floor of p / 65536).
constexpr int16_t Hi(int32_t p) { return int16_t(p >> 16); }

// Division by a star's depth z (100 to 32767) by multiplication: with
// reciprocal = ceil(2^37 / z) and |n| < 2^22 the product's top bits are the
// quotient truncated toward zero, n / z as C++ divides (the reciprocal's
// excess, below z <= 2^15, times n stays below 2^37).
constexpr int kReciprocalShift = 37;
constexpr int kNearestDepth = 100;      // nearer stars are not drawn
std::vector<uint32_t> DepthReciprocals();  // entry z for z = 100 to 32767
inline int DivideByDepth(int n, uint32_t reciprocal) {
    const int q = int((uint64_t(n < 0 ? -n : n) * reciprocal) >> kReciprocalShift);
    return n < 0 ? -q : q;
}

struct Star {
    int16_t StarX = 0;
    int16_t StarY = 0;
    int16_t StarZ = 0;  // depth ahead of the viewer; drawn only while 100 or more
};

struct StarPoint {
    int16_t x = 0, y = 0;
    bool operator==(const StarPoint&) const = default;
};

// Up to 600 (video offset, colour) entries, ended by offset FFFFh.
struct PlotList {
    std::array<uint16_t, kStarCount + 1> offset;
    std::array<uint8_t, kStarCount> colour;
    PlotList() { offset[0] = kListEnd; }
};

enum class SpawnPattern : uint8_t { Uniform, Bursts, Ring, TwoLines, WaveBand, FlatBand };

class StarFlight {
public:
    // Once at start: random positions, depths 0 to 7FFFh, empty plot lists.
    void InitStars();
    // One time step: speed, depths, schedule, lines.
    void MoveStars();
    void AdvanceSchedule();
    void TurnLines();
    // One step along the course (ring and wave band only).
    void FollowFlightPath();
    void BuildRollTables();
    // Per frame, on the page being drawn: erase its old stars, project into
    // its lists, plot them.
    void EraseStars(Cpu& cpu, int page);
    void ProjectStars(int page);
    void PlotStars(Cpu& cpu, int page);

    // The spawn patterns; SpawnCurrent calls the one CurrentPattern names.
    StarPoint SpawnUniform();
    StarPoint SpawnFlatBand();
    StarPoint SpawnTwoLines();
    StarPoint SpawnWaveBand();
    StarPoint SpawnRing();
    StarPoint SpawnBursts();
    StarPoint SpawnCurrent();

    std::array<Star, kStarCount> stars;
    PlotList lists[kPages][kPlanes];
    int16_t RollTableA[kRollEntries] = {};
    int16_t RollTableB[kRollEntries] = {};

    uint16_t StarSpeed = 0;
    uint16_t StarAccel = 1;
    uint16_t SpawnCountdown = 700;
    SpawnPattern CurrentPattern = SpawnPattern::Uniform;
    int16_t CentreX = 0, CentreY = 0;
    int16_t CameraX = 0, CameraY = 0;
    uint16_t RollAngle = 0x8000;
    uint16_t LineAngle = 0x0100;
    int16_t LineOffsetX = 0, LineOffsetY = 0;
    uint16_t BurstCount = 0;
    int16_t BurstX[4] = {2345, 23456, 12035, -24879};
    int16_t BurstY[4] = {7547, -12969, 23344, -30101};
    uint8_t StopSpawn = 0;
    uint8_t NothingDrawn = 0;
    fx::RandomState random;  // the part's own generator state

private:
    void Respawn(Star& s);
    std::vector<uint32_t> reciprocals_ = DepthReciprocals();
    uint16_t Random() { return fx::NextRandom(random); }
};

}  // namespace pel::stars
