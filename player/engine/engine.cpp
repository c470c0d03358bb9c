#include "engine/engine.hpp"

#include "player.hpp"

namespace pel::player {

void Engine::ResetEngine() {
    Playing = false;
    MixRate = 0;
    for (uint8_t& v : ChannelVolume) v = 255;
}

void Engine::BuildNoteLookup() {}

void Engine::SetMixRate(uint16_t f) {
    Settings& s = p_.cfg;
    Output& out = p_.out;
    SoundDevice* dev = out.CurrentDevice;
    uint16_t limit = uint16_t(MaxFramesPerTick * s.TicksPerSec);
    uint16_t r = f;
    // The search walks in 100 Hz steps; it gives up after a full sweep of
    // 16-bit rates, keeping the last rate tried.
    for (int tries = 0; tries < 660; ++tries) {
        s.SampleFreq = f;
        r = dev && dev->NearestRate ? dev->NearestRate(f) : f;
        if (r > limit && limit >= 1000) f = uint16_t(f - 100);
        else if (r < 1000) f = uint16_t(f + 100);
        else break;
    }
    if (r == MixRate) return;
    MixRate = r;
    out.SetTickCallback([] {}, uint8_t((s.TicksPerSec * 3) >> 1));
    uint16_t ring = uint16_t((out.Stereo ? r : r >> 1) & 0xFFFC);
    out.RingSize = ring > Output::kRingCarved ? uint16_t(Output::kRingCarved & 0xFFFC) : ring;
    SilenceTicksTaken = out.SilenceTicks;
}

bool Engine::StartPlaying(const SongFacts& song, bool& outOfMemory) {
    Cpu& cpu = p_.cpu;
    Settings& s = p_.cfg;
    outOfMemory = false;
    cpu.Cli();
    PlayFirst = RequestedFirst;
    PlayRestart = RequestedRestart;
    PlayLast = RequestedLast ? RequestedLast : song.SongLength;
    CurrentOrder = PlayFirst ? PlayFirst : 1;
    if (CurrentOrder > PlayLast) {
        cpu.Sti();
        return false;
    }
    if (PlayRestart == 0 && song.RestartOrder != 0 && song.RestartOrder <= PlayLast) PlayRestart = song.RestartOrder;
    LoopAllowed = PlayRestart != 0 || s.ForceLoopMod;
    MaxFramesPerTick = s.TicksPerSec ? uint16_t(s.MaxFreq / s.TicksPerSec) : 0;

    Block = MixBlock{};
    uint32_t bytes = uint32_t(MaxFramesPerTick) * 16;
    if (bytes > kMaxBlock) bytes = kMaxBlock;
    frameBufferSize_ = uint16_t(bytes);
    p_.mem->MemoryPool.Alloc(frameBuffer_, frameBufferSize_);
    if (IsNull(frameBuffer_)) {
        outOfMemory = true;
        StopPlaying();
        cpu.Sti();
        return false;
    }
    cpu.fillBlock(frameBuffer_, 0, frameBufferSize_);
    Block.Data = frameBuffer_;
    SetMixRate(s.SampleFreq);
    cpu.Sti();

    p_.out.SetBlockSource([]() -> MixBlock* { return nullptr; });
    Playing = true;
    p_.out.StartOutput();
    p_.out.UnderrunCount = 0;
    return true;
}

void Engine::StopPlaying() {
    Playing = false;
    p_.out.SetBlockSource([]() -> MixBlock* { return nullptr; });
    if (!IsNull(frameBuffer_)) p_.mem->MemoryPool.Free(frameBuffer_, frameBufferSize_);
    frameBuffer_ = FarPtr();
}

}  // namespace pel::player
