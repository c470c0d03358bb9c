// The replay engine: plays one loaded song at a time, one engine tick per
// call of its tick callback from the output poll.
//
// A tick advances the song by the tempo, plays a pattern row when one is due
// (voice restarts, volumes, row-time effects, song position and jumps taken
// from the SyncBlock), runs the per-tick effects, turns every channel's
// period into a resampling step and renders the tick's audio into the one
// MixBlock, which the output takes through the engine's block source.  A
// tick is only computed once the output has taken the previous block, so the
// audio the card consumes paces the engine; under the silent device the
// engine follows that device's 50 Hz counter instead.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "memory/memory.hpp"
#include "output/output.hpp"

namespace pel::player {

struct Player;
class Song;
struct PatternCell;

// ---- note tables ----
constexpr int kNotes = 84;
// Period of note n: 1712 x 2^(-n/12) rounded (53 for n = 60).
const std::array<uint16_t, kNotes>& PeriodTable();
// The period halfway below note n.
const std::array<uint16_t, kNotes>& NoteBoundaryTable();
// floor(255 x sin(pi x i / 32)).
const std::array<uint8_t, 32>& VibratoSine();

// Internal effect numbers.
enum : uint8_t {
    kFxArpeggio = 1,
    kFxPortaUp = 2,
    kFxPortaDown = 3,
    kFxTonePorta = 4,
    kFxVibrato = 5,
    kFxTonePortaVolSlide = 6,
    kFxVibratoVolSlide = 7,
    kFxTremolo = 8,
    kFxSync = 9,
    kFxSampleOffset = 10,
    kFxVolSlide = 11,
    kFxPositionJump = 12,
    kFxSetVolume = 13,
    kFxPatternBreak = 14,
    kFxSpeed = 16,
    kFxFilter = 17,
    kFxFinePortaUp = 18,
    kFxFinePortaDown = 19,
    kFxFineVolUp = 27,
    kFxFineVolDown = 28,
    kFxCount = 35,
};

// Pattern state of one channel.
struct ChannelState {
    uint8_t Instrument = 0;
    uint16_t BasePeriod = 0;
    uint8_t Effect = 0;
    uint8_t Param = 0;
    FarPtr Sample;  // the SampleHeader the voice plays; null when none
    uint8_t Volume = 0;
    uint16_t OutputPeriod = 0;
    uint16_t EffectivePeriod = 0;
    int16_t ToneSpeed = 0;
    uint16_t ToneTarget = 0;
    uint8_t ArpPhase = 0;
    uint16_t ArpPeriods[3] = {0, 0, 0};
    uint8_t VibWaveform = 0;
    uint8_t VibPosition = 0;
    uint8_t VibDepth = 0;
    uint8_t VibSpeed = 0;
    uint8_t VibRetrigger = 0;
    uint16_t PortaSpeed = 0;
    int8_t VolSlide = 0;
    uint8_t FinePorta = 0;
    uint8_t FineVolSlide = 0;
    // The sample's period scale, taken with Sample (8192 / 8192 unchanged).
    uint16_t PeriodScale = 0;
    uint16_t PeriodScaleBase = 0;
};

// Voice flags.
enum : uint8_t {
    kVoiceTwoBlocks = 0x01,
    kVoiceActive = 0x02,
    kVoiceLooped = 0x04,
    kVoiceEnded = 0x40,
};

// Playing state of one channel's voice.  Positions count sample bytes from
// the sample's first byte (the second data block continues the first);
// Position and Step are 16.16 fixed point.
struct MixVoice {
    uint8_t Flags = 0;
    uint64_t Position = 0;  // byte index << 16 | fraction
    FarPtr FirstBlock;      // the sample's first (at most 65,520) bytes
    uint32_t FirstBlockEnd = 0;
    FarPtr SecondBlock;  // the bytes from 65,520 on
    uint32_t SecondBlockEnd = 0;
    uint32_t End = 0;  // one past the last playable byte
    uint32_t Step = 0;
    uint8_t Volume = 0;  // 0-127
    uint32_t LoopEnd = 0;
    uint32_t WrapLength = 0;

    uint32_t Offset() const { return uint32_t(Position >> 16); }
    uint16_t Fraction() const { return uint16_t(Position); }
};

// The row being played.
struct RowPos {
    uint8_t End = 0;
    uint8_t Speed = 0;
    uint8_t Row = 0;
    uint8_t Order = 0;
};

class Engine {
public:
    static constexpr uint16_t kSongEnd = 0xFFFF;
    static constexpr int kMaxChannels = 8;

    explicit Engine(Player& p) : p_(p) {}

    void ResetEngine();
    void BuildNoteLookup();
    void SetMixRate(uint16_t f);
    // Starts the song; false when it does not play (an order range whose
    // first order lies beyond its last, or no memory for the frame buffer,
    // which sets the song's LoadStatus to 4).
    bool StartPlaying(Song& song);
    void StopPlaying();

    // What the output poll calls: one engine tick at most.
    void EngineTickCallback();
    // The filled MixBlock while it waits to be taken, else null.
    MixBlock* EngineBlockSource() { return Block.Busy ? &Block : nullptr; }

    void EngineTick(Song& song);
    void NextRow(Song& song);

    // Effects.
    void RowEffects(Song& song, ChannelState& ch, const PatternCell& cell);
    void TickEffect(ChannelState& ch);

    // Rendering.
    void UpdateStep(ChannelState& ch, MixVoice& v);
    void StartVoice(MixVoice& v, FarPtr header);
    void RenderTick();
    // Renders n frames of the voice into out[0], out[stride], ...; with
    // `zeroed` the slots hold zeros already, and silent frames are not written.
    void RenderVoice(MixVoice& v, int16_t* out, uint16_t n, size_t stride, bool zeroed);
    static int16_t FilterColumn(int16_t* first, uint16_t n, size_t stride, uint8_t kind, int16_t history);
    // `count` frames from a window of signed sample bytes w[0], w[1], ...:
    // frame k is w[(rel + k * step) >> 16] * volume (its low 16 bits) in
    // out[k * stride].  Every byte read lies in the first 512 of the window.
    static void WindowFrames(const int8_t* w, uint32_t rel, uint32_t step, int volume, int16_t* out, size_t stride,
                             uint32_t count);
    void SelectFilterKind();
    // The 4.12 step of a period at the current StepConstant.
    uint16_t Step412(uint16_t effectivePeriod) const;

    uint16_t NoteLookup(uint16_t period) const;

    // ---- settings the main program sets per song ----
    uint8_t ChannelVolume[kMaxChannels] = {255, 255, 255, 255, 255, 255, 255, 255};
    uint16_t RequestedFirst = 0, RequestedRestart = 0, RequestedLast = 0;

    // ---- engine state ----
    bool Playing = false;
    uint16_t CurrentOrder = 0;
    uint16_t NextRowNumber = 0;
    uint8_t RowTick = 0;
    uint8_t Speed = 0;
    uint16_t Tempo = 0;
    uint16_t TempoAccumulator = 0;
    uint16_t PlayFirst = 0, PlayRestart = 0, PlayLast = 0;
    bool LoopAllowed = false;
    RowPos RowPosition;
    uint16_t MixRate = 0;
    uint16_t BlockRate = 1;
    uint32_t StepConstant = 0;
    // The highest rate the engine mixes at and the frames a tick can hold,
    // fixed when a song starts.
    uint16_t MaxRate = 0;
    uint16_t CeilingRate = 0;
    uint16_t MaxFramesPerTick = 0;
    uint16_t FramesPerTick = 0;
    bool RenderPending = false;
    bool FallBackArmed = false;
    uint16_t SilenceTicksTaken = 0;
    ChannelState ChannelStates[kMaxChannels + 1];  // 1-based
    MixVoice MixVoices[kMaxChannels + 1];          // 1-based
    MixBlock Block;
    uint8_t FilterKind = 0;
    int16_t FilterHistory[kMaxChannels] = {};

private:
    uint16_t TicksPerSec() const;
    void ClearChannels();
    void FetchSample(ChannelState& ch, uint8_t instrument, Song& song);
    void VolumeSlideStep(ChannelState& ch);
    void PortaRow(ChannelState& ch, uint8_t fine, uint8_t coarse);
    void FinePortaRow(ChannelState& ch, int dir, uint8_t coarse);
    void TonePortaTick(ChannelState& ch);
    void VibratoTick(ChannelState& ch);
    uint8_t ReadSample(MixVoice& v, uint32_t index);
    FarPtr SyncBlock() const;

    Player& p_;
    Song* song_ = nullptr;
    FarPtr frameBuffer_;
    uint16_t frameBufferSize_ = 0;
    bool silentSeen_ = false;
    bool inTick_ = false;
    std::vector<uint16_t> noteLookup_;
    std::vector<int16_t> frames_;
    // A window of sample bytes read from machine memory.
    std::vector<uint8_t> window_;
    FarPtr windowAt_;
    uint32_t windowStart_ = 0;
    uint32_t windowLen_ = 0;
};

}  // namespace pel::player
