// The engine's sequencing: start and stop of a song, the mixing rate, the
// engine tick and the row step.
#include "engine/engine.hpp"

#include <algorithm>

#include "player.hpp"
#include "resident.hpp"
#include "song/song.hpp"

namespace pel::player {

namespace {
// Frames a tick may hold: eight 16-bit slots a frame in one block.
constexpr uint16_t kMaxTickFrames = uint16_t(kMaxBlock / 16);
// Rate searches walk in 100 Hz steps; this many cover every 16-bit rate.
constexpr int kRateSearchSteps = 656;
constexpr uint16_t kLowestMixRate = 1000;
}  // namespace

uint16_t Engine::TicksPerSec() const { return std::max<uint16_t>(p_.cfg.TicksPerSec, 1); }

FarPtr Engine::SyncBlock() const { return p_.resident.SyncBlock(); }

void Engine::ResetEngine() {
    Playing = false;
    MixRate = 0;
    for (uint8_t& v : ChannelVolume) v = 255;
    // Between songs the rate search is bounded by the built-in highest rate;
    // while a song plays, by the rate its frame buffer was made for.
    CeilingRate = p_.cfg.MaxFreq;
    MaxRate = CeilingRate;
    MaxFramesPerTick = std::min<uint16_t>(uint16_t(MaxRate / TicksPerSec()), kMaxTickFrames);
    SelectFilterKind();
    std::fill(std::begin(FilterHistory), std::end(FilterHistory), int16_t(0));
}

void Engine::SetMixRate(uint16_t f) {
    Settings& s = p_.cfg;
    Output& out = p_.out;
    SoundDevice* dev = out.CurrentDevice;
    auto nearest = [dev](uint16_t rate) -> uint16_t {
        return dev && dev->NearestRate ? dev->NearestRate(rate) : rate;
    };
    // Look for a request whose nearest device rate lies within 1000 Hz and
    // the highest mixing rate.  A device that has no such rate turns the
    // search round (or runs it out); the device's nearest rate to the
    // original request is kept then.
    const uint16_t asked = f;
    uint16_t r = 0;
    bool found = false;
    int direction = 0;
    for (int step = 0; step < kRateSearchSteps; ++step) {
        s.SampleFreq = f;
        r = nearest(f);
        if (r > MaxRate) {
            if (direction > 0 || f < 100) break;
            direction = -1;
            f = uint16_t(f - 100);
        } else if (r < kLowestMixRate) {
            if (direction < 0 || f > 0xFFFF - 100) break;
            direction = 1;
            f = uint16_t(f + 100);
        } else {
            found = true;
            break;
        }
    }
    if (!found) {
        s.SampleFreq = asked;
        r = nearest(asked);
    }
    if (r == MixRate) return;
    MixRate = r;
    // From inside a tick (the fall-back) the callback running is ours already.
    if (!inTick_) out.SetTickCallback([this] { EngineTickCallback(); }, uint8_t((s.TicksPerSec * 3) >> 1));
    // Half a second of output, within the ring carved at start-up.
    uint16_t ring = uint16_t((out.Stereo ? r : r >> 1) & 0xFFFC);
    out.RingSize = std::min<uint16_t>(ring, Output::kRingCarved & 0xFFFC);
    SilenceTicksTaken = out.SilenceTicks;
}

void Engine::ClearChannels() {
    for (ChannelState& c : ChannelStates) {
        c = ChannelState{};
        c.Instrument = 1;
        c.BasePeriod = 800;
        c.Effect = 0;
        c.OutputPeriod = 800;
    }
}

bool Engine::StartPlaying(Song& song) {
    Cpu& cpu = p_.cpu;
    Settings& s = p_.cfg;
    Output& out = p_.out;
    cpu.Cli();
    song_ = &song;
    PlayFirst = RequestedFirst;
    PlayRestart = RequestedRestart;
    PlayLast = RequestedLast ? RequestedLast : song.SongLength;
    // The row position holds 8-bit order numbers.
    PlayLast = std::min<uint16_t>(PlayLast, 255);
    CurrentOrder = PlayFirst ? PlayFirst : 1;
    if (CurrentOrder > PlayLast) {
        cpu.Sti();
        return false;
    }
    if (PlayRestart == 0 && song.RestartOrder != 0 && song.RestartOrder <= PlayLast) PlayRestart = song.RestartOrder;
    LoopAllowed = PlayRestart != 0 || s.ForceLoopMod;
    RowTick = 254;
    Speed = song.InitialSpeed;
    Tempo = song.InitialTempo;
    TempoAccumulator = 0;
    NextRowNumber = 1;
    RenderPending = false;
    FramesPerTick = 1;
    // The highest mixing rate: MaxFreq, or the device's nearest rate to it
    // when that lies above (the card plays that rate, so the engine must be
    // allowed to mix at it).
    SoundDevice* dev = out.CurrentDevice;
    uint16_t devMax = dev && dev->NearestRate ? dev->NearestRate(s.MaxFreq) : s.MaxFreq;
    MaxRate = std::max(s.MaxFreq, devMax);
    MaxFramesPerTick = std::min<uint16_t>(uint16_t(MaxRate / TicksPerSec()), kMaxTickFrames);
    if (PlayRestart < CurrentOrder) PlayRestart = CurrentOrder;
    PlayRestart = std::min(PlayRestart, PlayLast);
    RowPosition = RowPos{0, 6, 0, 0};
    ClearChannels();

    Block = MixBlock{};
    frameBufferSize_ = uint16_t(std::max<uint32_t>(uint32_t(MaxFramesPerTick) * 16, 16));
    p_.mem->MemoryPool.Alloc(frameBuffer_, frameBufferSize_);
    if (IsNull(frameBuffer_)) {
        song.LoadStatus = kLoadNoMemory;
        StopPlaying();
        cpu.Sti();
        return false;
    }
    cpu.fillBlock(frameBuffer_, 0, frameBufferSize_);
    Block.Data = frameBuffer_;
    for (MixVoice& v : MixVoices) v = MixVoice{};
    SetMixRate(s.SampleFreq);
    cpu.Sti();

    out.SetBlockSource([]() -> MixBlock* { return nullptr; });
    FallBackArmed = false;
    Playing = true;
    out.StartOutput();
    out.SetBlockSource([this]() -> MixBlock* { return EngineBlockSource(); });
    out.UnderrunCount = 0;
    FallBackArmed = s.CanFallBack;
    // Silent-device ticks counted before the song are not the song's.
    SilenceTicksTaken = out.SilenceTicks;
    silentSeen_ = out.SilentTiming;
    return true;
}

void Engine::StopPlaying() {
    Playing = false;
    MaxRate = CeilingRate;
    p_.out.SetBlockSource([]() -> MixBlock* { return nullptr; });
    if (!IsNull(frameBuffer_)) p_.mem->MemoryPool.Free(frameBuffer_, frameBufferSize_);
    frameBuffer_ = FarPtr();
}

void Engine::EngineTickCallback() {
    if (!Playing || !song_) return;
    // Most polls: the rendered block still waits for room in the ring, so
    // the tick waits too (what EngineTick does then, without its calls).
    if (RenderPending && Block.Busy && !p_.out.SilentTiming) {
        silentSeen_ = false;
        return;
    }
    inTick_ = true;
    EngineTick(*song_);
    inTick_ = false;
}

void Engine::EngineTick(Song& song) {
    Output& out = p_.out;
    Cpu& cpu = p_.cpu;
    if (out.SilentTiming) {
        // Silent timing has just begun: the counter's earlier steps are not ours.
        if (!silentSeen_) {
            silentSeen_ = true;
            SilenceTicksTaken = out.SilenceTicks;
        }
        if (SilenceTicksTaken == out.SilenceTicks) return;
        SilenceTicksTaken = uint16_t(SilenceTicksTaken + 1);
    } else {
        silentSeen_ = false;
    }
    if (RenderPending) {
        RenderTick();
        if (Block.Busy) return;
    }
    FarPtr tc = SyncBlock() + sync::kTickCount;
    cpu.wr32(tc, cpu.rd32(tc) + 1);

    TempoAccumulator = uint16_t(TempoAccumulator + Tempo);
    RowTick = uint8_t(RowTick + TempoAccumulator / 125);
    TempoAccumulator = uint16_t(TempoAccumulator % 125);
    if (RowTick >= RowPosition.Speed) {
        NextRow(song);
        if (!Playing) return;
        RowTick = 0;
    }

    // Rate fall-back on underruns.
    if (!FallBackArmed) out.UnderrunCount = 0;
    if (out.UnderrunCount != 0) {
        out.UnderrunCount = 0;
        SoundDevice* dev = out.CurrentDevice;
        if (dev && dev->NearestRate) {
            Settings& s = p_.cfg;
            for (int step = 0; step < kRateSearchSteps && s.SampleFreq >= 100; ++step) {
                if (dev->NearestRate(s.SampleFreq) != MixRate || dev->NearestRate(0) == MixRate) break;
                s.SampleFreq = uint16_t(s.SampleFreq - 100);
            }
            SetMixRate(s.SampleFreq);
        }
    }

    const int channels = std::min<int>(song.Channels, kMaxChannels);
    if (RowTick > 0 || song.Tick0Effects)
        for (int ch = channels; ch >= 1; --ch) TickEffect(ChannelStates[ch]);

    const unsigned divisor = std::max<unsigned>(unsigned(song.Channels + 1) & 0xFFFE, 1);
    for (int ch = 1; ch <= channels; ++ch) {
        MixVoice& v = MixVoices[ch];
        ChannelState& c = ChannelStates[ch];
        v.Flags |= kVoiceActive;
        v.Volume = uint8_t(std::min<unsigned>(127, ((unsigned(ChannelVolume[ch - 1]) * c.Volume) / 16) / divisor));
        UpdateStep(c, v);
        SelectFilterKind();
    }
    RenderTick();
}

void Engine::FetchSample(ChannelState& c, uint8_t instrument, Song& song) {
    c.Instrument = instrument;
    SampleObject o = song.Instrument(instrument);
    c.Sample = o ? o.Header() : kNull;
    c.PeriodScale = c.PeriodScaleBase = 8192;
    if (!IsNull(c.Sample)) {
        SampleHeader h = SampleHeader::Read(p_.cpu, c.Sample);
        c.PeriodScale = h.PeriodScale;
        c.PeriodScaleBase = h.PeriodScaleBase;
    }
}

void Engine::NextRow(Song& song) {
    Cpu& cpu = p_.cpu;
    FarPtr sb = SyncBlock();
    if (cpu.rd8(sb + sync::kJumpRequest)) {
        cpu.wr8(sb + sync::kJumpRequest, 0);
        // Orders and rows count from 1.
        CurrentOrder = std::max<uint8_t>(cpu.rd8(sb + sync::kJumpOrder), 1);
        NextRowNumber = std::max<uint8_t>(cpu.rd8(sb + sync::kJumpRow), 1);
    }
    if (NextRowNumber == kSongEnd) {
        if (!LoopAllowed) {
            Playing = false;
            return;
        }
        CurrentOrder = std::max(PlayRestart, PlayFirst);
        NextRowNumber = 1;
    }
    RowPosition.Row = uint8_t(NextRowNumber);
    RowPosition.Order = uint8_t(CurrentOrder);

    WordTable pattern = song.PatternAtOrder(CurrentOrder);
    uint8_t rows = pattern ? pattern.RowCount() : 0;
    if (rows > RowPosition.Row) {
        NextRowNumber = uint16_t(RowPosition.Row + 1);
    } else {
        CurrentOrder = uint16_t(CurrentOrder + 1);
        NextRowNumber = CurrentOrder > PlayLast ? kSongEnd : 1;
    }

    if (song.OrderPattern(RowPosition.Order) == 0) {
        // No pattern here: a fresh start at the next order that has one.
        Speed = song.InitialSpeed;
        Tempo = song.InitialTempo;
        ClearChannels();
        uint16_t order = RowPosition.Order;
        do {
            order = uint16_t(order + 1);
            NextRowNumber = order > PlayLast ? kSongEnd : 2;
        } while (NextRowNumber != kSongEnd && song.OrderPattern(order) == 0);
        RowPosition.Order = uint8_t(order);
        CurrentOrder = order;
    }

    if (RowPosition.Row == 1) {
        uint8_t os = song.OrderSpeed(RowPosition.Order);
        if (os) {
            Speed = os;
        } else {
            WordTable here = song.PatternAtOrder(RowPosition.Order);
            if (here && here.PatternSpeed()) Speed = here.PatternSpeed();
        }
    }

    const int channels = std::min<int>(song.Channels, kMaxChannels);
    for (int ch = 1; ch <= channels; ++ch) {
        PatternCell cell;
        song.SongCell(RowPosition.Order, RowPosition.Row, uint16_t(ch), cell);
        ChannelState& c = ChannelStates[ch];
        bool restart = (cell.Instrument && cell.Instrument != c.Instrument) ||
                       (cell.Period && cell.Effect != kFxTonePorta && cell.Effect != kFxTonePortaVolSlide);
        if (restart) {
            if (cell.Instrument) FetchSample(c, cell.Instrument, song);
            StartVoice(MixVoices[ch], c.Sample);
        } else if (cell.Instrument && IsNull(c.Sample)) {
            // A channel without a sample (fresh, or after an order without a
            // pattern) takes the one its cell names, so that later notes play;
            // the voice itself starts only with a note.
            FetchSample(c, cell.Instrument, song);
        }
        if (cell.Instrument && !IsNull(c.Sample)) c.Volume = SampleHeader::Read(cpu, c.Sample).SampleVolume;
        if (cell.Volume) c.Volume = uint8_t(cell.Volume - 1);
        if (c.Volume > 64) c.Volume = 64;
        RowEffects(song, c, cell);
    }
    RowPosition.Speed = Speed;

    FramesPerTick = std::min<uint16_t>(uint16_t(MixRate / TicksPerSec()), MaxFramesPerTick);
    BlockRate = MixRate ? MixRate : 1;
    StepConstant = (917504000u / BlockRate) << 4;
}

}  // namespace pel::player
