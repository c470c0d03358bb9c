// Where a returning star reappears: the six spawn patterns.
#include "flight.hpp"

namespace pel::stars {

// Turns 16-bit random draws into signed star coordinates, with SpawnCurrent choosing the method
// from CurrentPattern. The line, wave and centre settings are only read here. SpawnBursts alone
// keeps state between calls: its counter and four stored points.
StarPoint StarFlight::SpawnUniform() {
    const uint16_t r = Random(), s = Random();
    return {int16_t(r), int16_t(s)};
}

StarPoint StarFlight::SpawnFlatBand() {
    const uint16_t r = Random(), s = Random();
    // The mask keeps y within 4096 to 5119.
    return {int16_t(r), int16_t(0x1000 + (s & 0x3FF))};
}

StarPoint StarFlight::SpawnRing() {
    const uint16_t r = Random();
    // Adding 4000h, a quarter turn, gives the circle's other coordinate; the shift scales 32767
    // down to a radius of 4095.
    return {int16_t((Cos(r) >> 3) + CentreX), int16_t((Cos(uint16_t(r + 0x4000)) >> 3) + CentreY)};
}

StarPoint StarFlight::SpawnWaveBand() {
    const uint16_t r = Random();
    // Doubling r fits two waves across x; the height factor repeats every 64 counts (64 x 1024 =
    // 65536).
    const int32_t wave = int32_t(Cos(uint16_t(2 * r))) * Cos(uint16_t(SpawnCountdown * 1024 + 0x4000));
    return {int16_t(r), int16_t((Hi(wave) >> 2) + 0x1800 + CentreY)};
}

StarPoint StarFlight::SpawnTwoLines() {
    uint16_t t;
    do t = Random();
    while (uint16_t(t + 0x7F58) >= 0xFEB0);  // keeps t within -32600 to 32599
    const uint16_t s = Random();
    const int16_t p1 = int16_t(2 * Hi(int32_t(Cos(LineAngle)) * int16_t(t)));
    const int16_t p2 = int16_t(2 * Hi(int32_t(Cos(uint16_t(LineAngle + 0x4000))) * int16_t(t)));
    // The low bit of s picks one of two parallel lines, offset oppositely.
    if (s & 1) return {int16_t(p1 - LineOffsetX), int16_t(p2 + LineOffsetY)};
    return {int16_t(p1 + LineOffsetX), int16_t(p2 - LineOffsetY)};
}

StarPoint StarFlight::SpawnBursts() {
    ++BurstCount;
    if (BurstCount % 32 == 0) {
        const int16_t a = int16_t(int16_t(Random()) >> 2);
        // The new x also selects the slot: -5 & 3 is 3.
        const int slot = a & 3;
        BurstX[slot] = a;
        BurstY[slot] = int16_t(int16_t(Random()) >> 2);
    }
    return {BurstX[BurstCount & 3], BurstY[BurstCount & 3]};
}

StarPoint StarFlight::SpawnCurrent() {
    switch (CurrentPattern) {
    case SpawnPattern::Uniform: return SpawnUniform();
    case SpawnPattern::Bursts: return SpawnBursts();
    case SpawnPattern::Ring: return SpawnRing();
    case SpawnPattern::TwoLines: return SpawnTwoLines();
    case SpawnPattern::WaveBand: return SpawnWaveBand();
    case SpawnPattern::FlatBand: return SpawnFlatBand();
    }
    return {};
}

}  // namespace pel::stars
