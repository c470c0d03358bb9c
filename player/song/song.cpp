/*
 * Keeps one module in machine memory and fills it from a file. Load empties the song, opens the
 * file and offers its first 2,048 bytes to the loaders in turn, until LoadStatus is no longer
 * kLoadNothing. Instruments, patterns and tracks sit in growable pointer arrays and are created
 * when first asked for, so even a lookup can allocate. FreeSongData and InitSongFields work as a
 * pair: the second overwrites pointers without freeing what they held.
 */
#include "song/song.hpp"

#include <algorithm>

#include "paths.hpp"
#include "song/dosfile.hpp"

namespace pel::player {

// ------------------------------------------------------------ SongCollection

FarPtr SongCollection::At(Memory& mem, uint16_t i) const {
    if (i >= Count || IsNull(Items)) return kNull;
    return mem.ReadPtr(AddToPointer(Items, uint32_t(i) * 4));
}

// With a Delta of 32 the limit goes 0, 32, 64 and so on, up to kMaxCount. The old array is freed
// only after its pointers are copied, so a failed growth leaves the collection as it was. On false
// the item still belongs to the caller.
bool SongCollection::Append(Memory& mem, FarPtr item) {
    if (Count >= kMaxCount) return false;
    if (Count >= Limit) {
        uint32_t limit = std::min<uint32_t>(uint32_t(Limit) + std::max<uint16_t>(Delta, 1), kMaxCount);
        FarPtr grown;
        mem.MainHeap.Alloc(grown, uint16_t(limit * 4));
        if (IsNull(grown)) return false;
        for (uint16_t i = 0; i < Count; ++i)
            mem.cpu.wr32(AddToPointer(grown, uint32_t(i) * 4), mem.cpu.rd32(AddToPointer(Items, uint32_t(i) * 4)));
        mem.MainHeap.Free(Items, uint16_t(Limit * 4));
        Items = grown;
        Limit = uint16_t(limit);
    }
    mem.WritePtr(AddToPointer(Items, uint32_t(Count) * 4), item);
    ++Count;
    return true;
}

// This frees the pointer array alone; the objects it lists must be destroyed first, or their
// addresses are lost.
void SongCollection::FreeArray(Memory& mem) {
    mem.MainHeap.Free(Items, uint16_t(Limit * 4));
    Items = kNull;
    Count = Limit = 0;
}

// ------------------------------------------------------------------- Song

std::string PaddedName(const uint8_t* bytes, size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n && bytes[i] != 0; ++i) s[i] = char(bytes[i]);
    return s;
}

Song::Song(Memory& mem) : mem_(mem) { InitSong(); }

Song::~Song() { DoneSong(); }

void Song::InitSong() {
    if (alive_) DoneSong();
    Title = SongText = Directory = OrderTable = SpeedTable = kNull;
    FileName.clear();
    Extension.clear();
    Tick0Effects = InitialSpeed = InitialTempo = Channels = 0;
    Instruments = Patterns = Tracks = SongCollection{};
    SongLength = RestartOrder = 0;
    LoadStatus = 0;
    InitSongFields();
    alive_ = true;
}

// The alive_ flag lets an explicit DoneSong be followed by the destructor without freeing the song
// twice.
void Song::DoneSong() {
    if (!alive_) return;
    FreeSongData();
    alive_ = false;
}

void Song::InitSongFields() {
    Title = SongText = Directory = kNull;
    FileName.clear();
    Extension.clear();
    Tick0Effects = 0;
    InitialSpeed = 1;
    InitialTempo = 1;
    Channels = 0;
    Instruments.Init(32);
    SongLength = 0;
    RestartOrder = 0;
    // Each table has one byte for each of 256 orders. If there is no room the pointer is null and
    // the order lookups return 0.
    mem_.MemoryPool.Alloc(OrderTable, 256);
    if (!IsNull(OrderTable)) cpu().fillBlock(OrderTable, 0, 256);
    mem_.MemoryPool.Alloc(SpeedTable, 256);
    if (!IsNull(SpeedTable)) cpu().fillBlock(SpeedTable, 0, 256);
    Patterns.Init(64);
    Tracks.Init(256);
    LoadStatus = 0;
}

// Interrupts are off throughout, so no maskable interrupt handler sees a half-freed song; Popf
// restores the caller's interrupt state instead of forcing them on. Objects go before the arrays
// that hold their addresses.
void Song::FreeSongData() {
    Cpu& c = cpu();
    uint16_t flags = c.Pushf();
    c.Cli();
    mem_.MemoryPool.FreeString(Title);
    mem_.MemoryPool.FreeString(SongText);
    mem_.MemoryPool.FreeString(Directory);
    for (uint16_t i = 0; i < Instruments.Count; ++i) SampleObject(mem_, Instruments.At(mem_, i)).Destroy();
    Instruments.FreeArray(mem_);
    mem_.MemoryPool.Free(OrderTable, 256);
    mem_.MemoryPool.Free(SpeedTable, 256);
    for (uint16_t i = 0; i < Patterns.Count; ++i) WordTable(mem_, Patterns.At(mem_, i)).Destroy();
    Patterns.FreeArray(mem_);
    for (uint16_t i = 0; i < Tracks.Count; ++i) PackedPattern(mem_, Tracks.At(mem_, i)).Destroy();
    Tracks.FreeArray(mem_);
    c.Popf(flags);
}

void Song::ClearSong() {
    FreeSongData();
    InitSongFields();
}

void Song::SetSongText(std::string_view text) {
    mem_.MemoryPool.FreeString(SongText);
    text = text.substr(0, 255);
    SongText = text.empty() ? kNull : mem_.MemoryPool.AllocString(text);
}

std::string Song::GetSongText() const { return mem_.ReadString(SongText); }
std::string Song::TitleText() const { return mem_.ReadString(Title); }
std::string Song::DirectoryText() const { return mem_.ReadString(Directory); }

// Fills the gap up to n: with 2 items present, asking for number 5 creates numbers 2 to 5. Items
// made before a failure stay in the collection.
SampleObject Song::Instrument(uint16_t n) {
    while (Instruments.Count <= n) {
        SampleObject o = SampleObject::Create(mem_);
        if (!o) return {};
        if (!Instruments.Append(mem_, o.Address())) {
            // The record is not in the collection yet, so FreeSongData would never find it.
            o.Destroy();
            return {};
        }
    }
    return SampleObject(mem_, Instruments.At(mem_, n));
}

WordTable Song::Pattern(uint16_t n) {
    while (Patterns.Count <= n) {
        WordTable t = WordTable::Create(mem_);
        if (!t) return {};
        // The table gets its entry count from Channels at this moment and is not resized later, so
        // Channels must be set before a pattern is first asked for.
        t.InitWordTable(Channels);
        if (!Patterns.Append(mem_, t.Address())) {
            t.Destroy();
            return {};
        }
    }
    return WordTable(mem_, Patterns.At(mem_, n));
}

PackedPattern Song::Track(uint16_t n) {
    while (Tracks.Count <= n) {
        PackedPattern t = PackedPattern::Create(mem_);
        if (!t) return {};
        if (!Tracks.Append(mem_, t.Address())) {
            t.Destroy();
            return {};
        }
    }
    return PackedPattern(mem_, Tracks.At(mem_, n));
}

uint8_t Song::OrderPattern(uint16_t order) const {
    if (IsNull(OrderTable) || order < 1 || order > 256) return 0;
    return mem_.cpu.rd8(OrderTable + (order - 1));
}

uint8_t Song::OrderSpeed(uint16_t order) const {
    if (IsNull(SpeedTable) || order < 1 || order > 256) return 0;
    return mem_.cpu.rd8(SpeedTable + (order - 1));
}

// Pattern number 0 means none, so item 0 of Patterns is never reached through the order list.
WordTable Song::PatternAtOrder(uint16_t order) {
    uint8_t p = OrderPattern(order);
    if (p == 0) return {};
    return Pattern(p);
}

// Goes from order to pattern table, from the channel's entry to a track, and from there to the
// row. A channel outside the table gives entry 0, so track 0 is read, which is blank unless cells
// were stored in it.
void Song::SongCell(uint16_t order, uint16_t row, uint16_t channel, PatternCell& cell) {
    cell = PatternCell{};
    if (IsNull(OrderTable)) return;
    WordTable table = PatternAtOrder(order);
    if (!table) return;
    PackedPattern track = Track(table.Entry(channel));
    if (!track) return;
    track.TrackCell(row, cell);
}

void Song::Load(std::string_view name) {
    // The name and the song text's first 12 characters are copied before ClearSong, which empties
    // the strings they may come from.
    std::string path(name.substr(0, 79));
    std::string kept = GetSongText().substr(0, 12);
    ClearSong();
    SetSongText(kept);

    // Machine memory for the names passed to DOS and the file's head.
    FarPtr scratch = Scratch;
    if (IsNull(scratch)) mem_.MainHeap.Alloc(scratch, uint16_t(kHeadSize));
    if (IsNull(scratch)) {
        LoadStatus = kLoadNoMemory;
        return;
    }
    rt::PathParts parts = rt::SplitPath(rt::ExpandPath(cpu(), scratch, path));
    Directory = mem_.MemoryPool.AllocString(parts.dir);
    FileName = parts.name.str();
    // A name without an extension gets the default one, so SONG is opened as SONG.MOD.
    Extension = parts.ext.empty() ? std::string(".MOD") : parts.ext.str();
    path = (parts.dir.str() + FileName + Extension).substr(0, 79);

    {
        // The inner block ends the stream's life before the scratch memory it was given can be
        // freed below.
        DosStream stream(cpu(), scratch);
        if (!stream.Open(path)) {
            LoadStatus = kLoadCannotOpen;
        } else {
            LoadStatus = kLoadNothing;
            LoadFromStream(stream, scratch);
        }
    }
    if (IsNull(Scratch)) mem_.MainHeap.Free(scratch, uint16_t(kHeadSize));
}

// LoadStatus must be kLoadNothing on entry, or no loader runs. A file that yields fewer than 2,048
// bytes is rejected at once. If each loader declines, the status stays kLoadNothing.
void Song::LoadFromStream(DosStream& stream, FarPtr scratch) {
    uint32_t pos = stream.Position();
    SongHead head{};
    int32_t got = stream.Read(scratch, uint16_t(kHeadSize));
    if (got != int32_t(kHeadSize)) {
        LoadStatus = kLoadNotModule;
        return;
    }
    cpu().readBlock(scratch, head.data(), kHeadSize);
    for (SongLoader loader : SongLoaders) {
        if (LoadStatus != kLoadNothing) break;
        // The head read and any earlier loader have moved the stream, so each loader needs it set
        // back to the start.
        if (!stream.Seek(pos)) {
            LoadStatus = kLoadNotModule;
            break;
        }
        loader(*this, stream, head, scratch);
    }
}

// It stands first in SongLoaders, so on a match the nonzero status ends the search before
// ModLoader is called.
void JmplayCheck(Song& song, DosStream&, SongHead& head, FarPtr) {
    static constexpr uint8_t kTag[6] = {'J', 'M', 'P', 'L', 'A', 'Y'};
    song.LoadStatus = std::equal(kTag, kTag + 6, head.begin()) ? kLoadRefused : kLoadNothing;
}

}  // namespace pel::player
