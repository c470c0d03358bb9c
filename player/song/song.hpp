// The player's model of one loaded module: the values that start the replay,
// the order list, and three collections (instruments, pattern headers,
// tracks) that create a missing item when it is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "memory/memory.hpp"
#include "song/objects.hpp"

namespace pel::player {

class DosStream;
class Song;

// Load outcomes (LoadStatus).
enum : uint8_t {
    kLoadNothing = 0,     // nothing loaded (the state loaders are called in)
    kLoadOk = 1,          // loaded completely
    kLoadShort = 2,       // the file ended early; what was read plays
    kLoadCannotOpen = 3,  // the file cannot be opened
    kLoadNoMemory = 4,    // out of memory
    kLoadNotModule = 5,   // not a module of a known kind, or a read error
    kLoadRefused = 6,     // a file of the refused kind
};

constexpr size_t kHeadSize = 2048;
using SongHead = std::array<uint8_t, kHeadSize>;

// A loader procedure: called with LoadStatus 0 and the stream at the file's
// start; one that does not take the file leaves LoadStatus 0.  `scratch` is
// kHeadSize bytes of machine memory it may read through.
using SongLoader = void (*)(Song& song, DosStream& stream, SongHead& head, FarPtr scratch);

void JmplayCheck(Song& song, DosStream& stream, SongHead& head, FarPtr scratch);
void ModLoader(Song& song, DosStream& stream, SongHead& head, FarPtr scratch);
inline constexpr SongLoader SongLoaders[] = {JmplayCheck, ModLoader};

// The characters of bytes[0..n) up to the first zero byte, blank-padded to n.
std::string PaddedName(const uint8_t* bytes, size_t n);

// A growable array of far pointers in machine memory (the main heap).
struct SongCollection {
    FarPtr Items;
    uint16_t Count = 0;
    uint16_t Limit = 0;
    uint16_t Delta = 0;

    static constexpr uint16_t kMaxCount = kMaxBlock / 4;
    void Init(uint16_t delta) { *this = SongCollection{kNull, 0, 0, delta}; }
    FarPtr At(Memory& mem, uint16_t i) const;
    // Appends; false when the array cannot grow.
    bool Append(Memory& mem, FarPtr item);
    void FreeArray(Memory& mem);
};

class Song {
public:
    explicit Song(Memory& mem);  // InitSong
    virtual ~Song();             // DoneSong
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    // For the player's one static instance, constructed and destroyed per song.
    void InitSong();
    void DoneSong();

    void Load(std::string_view name);
    // Loads from an open stream (the file's start).
    void LoadFromStream(DosStream& stream, FarPtr scratch);
    void ClearSong();

    void SetSongText(std::string_view text);
    std::string GetSongText() const;
    std::string TitleText() const;
    std::string DirectoryText() const;

    // Created on access; null when the heap has no room.
    SampleObject Instrument(uint16_t n);
    WordTable Pattern(uint16_t n);
    PackedPattern Track(uint16_t n);

    uint8_t OrderPattern(uint16_t order) const;
    uint8_t OrderSpeed(uint16_t order) const;
    WordTable PatternAtOrder(uint16_t order);
    void SongCell(uint16_t order, uint16_t row, uint16_t channel, PatternCell& cell);

    Memory& mem() { return mem_; }
    Cpu& cpu() { return mem_.cpu; }

    FarPtr Title;
    FarPtr SongText;
    FarPtr Directory;
    std::string FileName;   // at most 8 characters
    std::string Extension;  // at most 4, with the dot
    uint8_t Tick0Effects = 0;
    uint8_t InitialSpeed = 1;
    uint8_t InitialTempo = 1;
    uint8_t Channels = 0;
    SongCollection Instruments;
    uint16_t SongLength = 0;
    uint16_t RestartOrder = 0;
    FarPtr OrderTable;
    FarPtr SpeedTable;
    SongCollection Patterns;
    SongCollection Tracks;
    uint8_t LoadStatus = 0;

    // The player's LowQuality setting (on by default), read when a sample
    // header is set; the player copies its option in before Load.
    bool LowQuality = true;
    // kHeadSize bytes of machine memory Load reads and names files through
    // (the player's own data); null: Load takes them from the main heap.
    FarPtr Scratch;

private:
    void InitSongFields();
    void FreeSongData();
    Memory& mem_;
    bool alive_ = false;
};

// ---- the module format's conversions ----

// One 4-byte file note converted to a cell.  `rowCount` is cut to r + 1
// when the note is a position jump or a pattern break on row r.
PatternCell ConvertNote(const uint8_t* note, int row, uint8_t& rowCount);
// Delta decoding in place: each byte becomes the running sum modulo 256.
void DeltaDecode(uint8_t* data, size_t n);
// Loop copies the loader makes for a sample: 1024 div LoopLength for a loop
// of more than 4 bytes, cut to what fits in one 65,520-byte block.
uint32_t LoopCopies(uint32_t length, uint32_t loopLength);

}  // namespace pel::player
