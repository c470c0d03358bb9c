/*
 * Streams colour blocks to the VGA DAC and moves working colours by single steps toward a target
 * block or one level. Both fades share one component rule and differ only in how they treat a gap
 * equal to the threshold. The far-pointer forms copy blocks into local buffers, run the
 * host-pointer forms on them and return far pointers advanced by the same byte count.
 */
#include "palette.hpp"

#include <array>

namespace pel::fx {

namespace {

// A count outside 1-256 is a caller error; it is kept within one palette so
// that no routine runs past a 768-byte block (0 handles nothing).
size_t Components(uint16_t count) { return 3 * size_t(count > kPaletteColours ? kPaletteColours : count); }

// One component of a fade step.  `inclusive` selects the level rule (rise
// while gap >= threshold) over the palette rule (rise while gap > threshold).
inline void StepComponent(uint8_t& current, uint8_t target, uint8_t threshold, bool inclusive, uint8_t& ah) {
    uint8_t gap = uint8_t(target - current);
    if (gap == 0) return;
    // Cleared for a component that differs on entry, even if it is held back or arrives in this
    // very step, so a fade reports 1 only on a call that finds nothing left to do.
    ah = 0;
    // With target 10 and current 20 the gap wraps to 246, so the falling case must leave before
    // the threshold test.
    if (target < current) {
        --current;
        return;
    }
    // Lowering the threshold by one per call makes rising components arrive together: under the
    // palette rule a gap of 10 waits until the threshold is 9, then closes by one per call down to
    // threshold 0.
    if (gap > threshold || (inclusive && gap == threshold)) ++current;
}

inline uint8_t AbsDiff(uint8_t a, uint8_t b) { return a >= b ? uint8_t(a - b) : uint8_t(b - a); }

using Block = std::array<uint8_t, kPaletteBytes>;

}  // namespace

const uint8_t* SetPaletteBlock(Cpu& cpu, uint8_t first, uint16_t count, const uint8_t* block) {
    size_t n = Components(count);
    // The DAC moves on to the next colour after every third data byte, so the index is written
    // once.
    cpu.out8(kDacWriteIndex, first);
    for (size_t i = 0; i < n; ++i) cpu.out8(kDacData, block[i]);
    return block + n;
}

FarPtr SetPaletteBlock(Cpu& cpu, uint8_t first, uint16_t count, FarPtr block) {
    Block buf;
    size_t n = Components(count);
    cpu.readBlock(block, buf.data(), n);
    SetPaletteBlock(cpu, first, count, buf.data());
    return block + int(n);
}

void BlackPalette(Cpu& cpu) {
    cpu.out8(kDacWriteIndex, 0);
    for (size_t i = 0; i < kPaletteBytes; ++i) cpu.out8(kDacData, 0);
}

PaletteResult<const uint8_t*, uint8_t*> FadeTowardPalette(uint16_t count, const uint8_t* target, uint8_t* working,
                                                          uint8_t threshold) {
    uint8_t ah = 1;
    size_t n = Components(count);
    for (size_t i = 0; i < n; ++i) StepComponent(working[i], target[i], threshold, false, ah);
    return {ah, target + n, working + n, count};
}

PaletteResult<FarPtr, FarPtr> FadeTowardPalette(Cpu& cpu, uint16_t count, FarPtr target, FarPtr working,
                                                uint8_t threshold) {
    Block t, w;
    size_t n = Components(count);
    cpu.readBlock(target, t.data(), n);
    cpu.readBlock(working, w.data(), n);
    // The host pointers in this result refer to the local buffers, so only the byte is kept.
    uint8_t ah = FadeTowardPalette(count, t.data(), w.data(), threshold);
    cpu.writeBlock(working, w.data(), n);
    return {ah, target + int(n), working + int(n), count};
}

PaletteResult<const uint8_t*, const uint8_t*> PaletteDistance(uint16_t count, const uint8_t* target,
                                                              const uint8_t* working) {
    // Starts at 0, so an empty block reports no difference.
    uint8_t dh = 0;
    size_t n = Components(count);
    for (size_t i = 0; i < n; ++i) {
        uint8_t d = AbsDiff(target[i], working[i]);
        if (d >= dh) dh = d;
    }
    return {dh, target + n, working + n, count};
}

PaletteResult<FarPtr, FarPtr> PaletteDistance(Cpu& cpu, uint16_t count, FarPtr target, FarPtr working) {
    Block t, w;
    size_t n = Components(count);
    cpu.readBlock(target, t.data(), n);
    cpu.readBlock(working, w.data(), n);
    return {PaletteDistance(count, t.data(), w.data()), target + int(n), working + int(n), count};
}

LevelResult<uint8_t*> FadeTowardLevel(uint16_t count, uint8_t* working, uint8_t level, uint8_t threshold) {
    uint8_t ah = 1;
    size_t n = Components(count);
    // With level 63 and threshold 3, a component of 60 rises to 61; the palette rule would hold
    // it.
    for (size_t i = 0; i < n; ++i) StepComponent(working[i], level, threshold, true, ah);
    return {ah, working + n, level};
}

LevelResult<FarPtr> FadeTowardLevel(Cpu& cpu, uint16_t count, FarPtr working, uint8_t level, uint8_t threshold) {
    Block w;
    size_t n = Components(count);
    cpu.readBlock(working, w.data(), n);
    uint8_t ah = FadeTowardLevel(count, w.data(), level, threshold);
    cpu.writeBlock(working, w.data(), n);
    return {ah, working + int(n), level};
}

LevelResult<const uint8_t*> LevelDistance(uint16_t count, const uint8_t* working, uint8_t level) {
    uint8_t dh = 0;
    size_t n = Components(count);
    for (size_t i = 0; i < n; ++i) {
        uint8_t d = AbsDiff(level, working[i]);
        if (d >= dh) dh = d;
    }
    return {dh, working + n, level};
}

LevelResult<FarPtr> LevelDistance(Cpu& cpu, uint16_t count, FarPtr working, uint8_t level) {
    Block w;
    size_t n = Components(count);
    cpu.readBlock(working, w.data(), n);
    return {LevelDistance(count, w.data(), level), working + int(n), level};
}

}  // namespace pel::fx
