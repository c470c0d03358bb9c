// The song's heap objects: one instrument (SampleObject), one track
// (PackedPattern) and one pattern header (WordTable).  Their records live in
// machine memory, taken from the main heap; everything they point to (names,
// headers, sample bytes, cell parts, tables) comes from the memory pool.  The
// C++ classes here are handles: a far address plus the player's memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/memory.hpp"

namespace pel::player {

// The player's note cell.  The first three fields are its note half, the
// last two its effect half.
struct PatternCell {
    uint8_t Instrument = 0;  // 0 = none
    uint16_t Period = 0;     // 0 = none
    uint8_t Volume = 0;      // volume column: 0 = none, else volume + 1
    uint8_t Effect = 0;      // internal effect number, 0 = none
    uint8_t Parameter = 0;
    bool operator==(const PatternCell&) const = default;
};

// One sample as it is handed over and kept, in machine memory (25 bytes).
struct SampleHeader {
    uint32_t Length = 0;      // bytes of sample data
    uint32_t LoopStart = 0;   // byte index of the loop's first byte
    uint32_t LoopLength = 0;  // bytes in the loop; below 4 the sample plays once
    uint8_t SampleVolume = 0; // 0-63
    uint16_t PeriodScale = 0;      // period correction numerator (8192 = 1.0)
    uint16_t PeriodScaleBase = 0;  // its denominator
    FarPtr Data;      // the first (at most 65,520) bytes, signed 8-bit
    FarPtr DataHigh;  // bytes from 65,520 on; null for shorter samples

    static constexpr uint16_t kSize = 25;
    static SampleHeader Read(Cpu& cpu, FarPtr at);
    void Write(Cpu& cpu, FarPtr at) const;
};

// Bytes of defined slack kept behind the end of every sample block (where
// the block's 65,520-byte limit leaves room): a voice that reads a sample or
// two past the end or the loop end reads the loop's continuation, or
// silence for a sample without a loop.
constexpr uint32_t kSampleSlack = 8;
// The size of the block that holds `length` sample bytes and their slack.
constexpr uint16_t SampleBlockBytes(uint32_t length) {
    return uint16_t(length + kSampleSlack > kMaxBlock ? kMaxBlock : length + kSampleSlack);
}
// Fills the slack behind a one-block sample: the loop's continuation when it
// loops (LoopLength of 4 or more), zeros otherwise.
void FillSampleSlack(Cpu& cpu, const SampleHeader& h);

// Record kinds, the first word of every object record.
enum : uint16_t { kSampleObjectTag = 0x5053, kPackedPatternTag = 0x5050, kWordTableTag = 0x5457 };

class SampleObject {
public:
    SampleObject() = default;
    SampleObject(Memory& mem, FarPtr self) : mem_(&mem), self_(self) {}
    // A new empty object with its record from the main heap; null handle
    // when the heap has no room.
    static SampleObject Create(Memory& mem);

    explicit operator bool() const { return mem_ && !IsNull(self_); }
    FarPtr Address() const { return self_; }

    FarPtr Name() const;
    FarPtr Header() const;
    std::string NameText() const;
    // The header, or false when the instrument has none (silent).
    bool GetHeader(SampleHeader& h) const;

    void SetSampleName(std::string_view text);
    // Takes a copy of `source` (null: no header); the data blocks it names
    // pass to the object.  Blocks must have been taken with the sizes the
    // object frees: SampleBlockBytes(Length) for a one-block sample,
    // 65,520 and SampleBlockBytes(Length - 65,520) for two blocks.
    void SetSampleHeader(const SampleHeader* source, bool lowQuality);
    void FreeSampleData();
    // Frees everything and the record itself.
    void Destroy();

    // The low-quality steps, run by SetSampleHeader.
    void HalveSample();
    void UnrollShortLoop();

private:
    void SetName(FarPtr p);
    void SetHeader(FarPtr p);
    Memory* mem_ = nullptr;
    FarPtr self_;
};

class PackedPattern {
public:
    PackedPattern() = default;
    PackedPattern(Memory& mem, FarPtr self) : mem_(&mem), self_(self) {}
    static PackedPattern Create(Memory& mem);

    explicit operator bool() const { return mem_ && !IsNull(self_); }
    FarPtr Address() const { return self_; }
    FarPtr NotePart() const;
    FarPtr EffectPart() const;

    // Replaces the stored cells with cells[0..255].
    void SetTrackCells(const PatternCell* cells);
    // The cell at row - 1; zero where nothing is stored.
    void TrackCell(uint16_t row, PatternCell& cell) const;
    void FreeTrackParts();
    void Destroy();

private:
    Memory* mem_ = nullptr;
    FarPtr self_;
};

class WordTable {
public:
    WordTable() = default;
    WordTable(Memory& mem, FarPtr self) : mem_(&mem), self_(self) {}
    static WordTable Create(Memory& mem);

    explicit operator bool() const { return mem_ && !IsNull(self_); }
    FarPtr Address() const { return self_; }
    FarPtr TableData() const;

    void InitWordTable(uint8_t n);
    void FreeWordTable();
    void Destroy();

    // The block's bytes: 0 and 2 are the owner's, 1 the entry count.
    uint8_t Byte(int i) const;
    void SetByte(int i, uint8_t v);
    uint8_t Count() const { return Byte(1); }
    // Entry k (1-based); 0 outside the table or without a block.
    uint16_t Entry(uint16_t k) const;
    void SetEntry(uint16_t k, uint16_t v);

    // As a pattern header.
    uint8_t RowCount() const { return Byte(0); }
    uint8_t PatternSpeed() const { return Byte(2); }

private:
    Memory* mem_ = nullptr;
    FarPtr self_;
};

}  // namespace pel::player
