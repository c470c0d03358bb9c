#include "output/output.hpp"

#include "output/devices.hpp"
#include "output/irqdma.hpp"
#include "player.hpp"
#include "strings.hpp"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pel::player {

Output::Output(Player& p) : Output(p.cpu, p.cfg) {
    player_ = &p;
    OnSilentTimingStarted = [&p] { p.engine.SilenceTicksTaken = p.out.SilenceTicks; };
}

Output::Output(Cpu& cpu, Settings& cfg)
    : cpu_(cpu), cfg_(cfg), sb_(std::make_unique<SbDevices>(*this)),
      silence_(std::make_unique<SilenceDevice>(*this)) {
    // Both hooks hold a callable from the start, so the poll can call them without testing for
    // empty ones.
    tickCallback_ = [] {};
    blockSource_ = []() -> MixBlock* { return nullptr; };
}

// Defined here, where SbDevices and SilenceDevice are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
Output::~Output() = default;

// ---------------------------------------------------------------- device list

void Output::RegisterDevice(SoundDevice* device) {
    // New devices go to the head, so FindDevice meets the latest one first, while the first one
    // registered becomes the current device.
    device->Next = DeviceList;
    DeviceList = device;
    if (!CurrentDevice) SelectDevice(device);
}

SoundDevice* Output::FindDevice(std::string_view name) const {
    for (SoundDevice* d = DeviceList; d; d = d->Next) {
        std::string_view n = d->Name.view();
        // A name longer than the device's cannot be a prefix of it; an empty name matches the head
        // of the list.
        if (name.size() > n.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = rt::UpCase(name[i]) == rt::UpCase(n[i]);
        if (same) return d;
    }
    return nullptr;
}

void Output::SelectDevice(SoundDevice* device) {
    if (!device) return;
    if (OutputRunning && device != CurrentDevice) {
        // StopOutput works on CurrentDevice, so the old device must be stopped before the pointer
        // changes. Selecting the running device again does not restart it.
        StopOutput();
        CurrentDevice = device;
        StartOutput();
    } else {
        CurrentDevice = device;
    }
}

// ---------------------------------------------------------------- engine hooks

void Output::SetTickCallback(std::function<void()> callback, uint8_t tickRate) {
    // The poll may run inside an interrupt handler, so interrupts stay off while the callable is
    // replaced; Popf then restores the caller's interrupt state.
    uint16_t f = cpu_.Pushf();
    cpu_.Cli();
    tickCallback_ = callback ? std::move(callback) : [] {};
    cpu_.Popf(f);
    TickRate = tickRate;
}

void Output::SetBlockSource(std::function<MixBlock*()> source) {
    uint16_t f = cpu_.Pushf();
    cpu_.Cli();
    blockSource_ = source ? std::move(source) : []() -> MixBlock* { return nullptr; };
    cpu_.Popf(f);
}

// ---------------------------------------------------------------- the ring

void Output::InitOutputRing() { InitOutputRing(*player_->mem); }

void Output::InitOutputRing(Memory& mem) {
    tickCallback_ = [] {};
    blockSource_ = []() -> MixBlock* { return nullptr; };
    // The allocator's current state is the main heap's.
    FarPtr old = mem.Current.HeapTop;
    uint32_t start = LinearAddress(old);
    uint32_t gap = 0;
    // Ending exactly at the page end is allowed.
    if ((start & 0xFFFF) + RingSize > 0x10000) {
        // A DMA transfer cannot carry into the next 64 KB page. A heap top at 1F000h with a ring
        // of 46000 (B3B0h) bytes would cross, so the gap is 1000h and the ring starts at 20000h.
        gap = 0x10000 - (start & 0xFFFF);
        start = (start & 0xF0000) + 0x10000;
    }
    // The segment is the start of the 64 KB page, so a linear start of 24000h becomes 2000:4000
    // and offsets do not wrap inside the ring.
    OutputRing = FarPtr(uint16_t((start >> 4) & 0xF000), uint16_t(start & 0xFFFF));
    WritePos = OutputRing;
    FarPtr newTop(uint16_t((start + RingSize + 16) >> 4), 0);
    mem.SetHeapTop(newTop);
    cpu_.fillBlock(newTop, 0, 8);  // an empty free-range record
    // The skipped bytes go back to the heap, after the top has been moved beyond the ring. The gap
    // is smaller than the ring, so it fits 16 bits.
    if (gap > 0) mem.HeapFree(old, uint16_t(gap));
}

uint16_t Output::RingSizeFor(uint16_t rate) const {
    // In mono a frame is one byte, so 22050 Hz gives 11025, rounded down to 11024; in stereo it
    // gives 22048. A rate of 0 gives 0, which StartOutput ignores.
    uint32_t bytes = (Stereo ? uint32_t(rate) : uint32_t(rate >> 1)) & 0xFFFC;
    return uint16_t(bytes > kRingCarved ? kRingCarved & 0xFFFC : bytes);
}

uint32_t Output::writeIndex() const {
    int32_t w = int32_t(WritePos.off) - int32_t(OutputRing.off);
    if (WritePos.seg != OutputRing.seg || w < 0 || w >= int32_t(RingSize)) return 0;
    return uint32_t(w);
}

// ---------------------------------------------------------------- start and stop

void Output::StartOutput() {
    CurrentBlock = nullptr;
    QueuedBlock = nullptr;
    BlockFrames = 0;
    UnderrunCount = 0;
    WritePos = OutputRing;
    NeedBlock = true;
    Stereo = false;
    BytesPerFrame = 1;
    watching_ = false;
    // 80h is the zero level of unsigned 8-bit samples, so the card plays silence until the first
    // block arrives.
    cpu_.fillBlock(OutputRing, 0x80, RingSize);
    if (CurrentDevice) {
        // The device starts with interrupts off. Sti then turns them on whatever the caller's
        // state was, so do not call this where they must stay off.
        cpu_.Cli();
        OutputRunning = true;
        if (CurrentDevice->Start) CurrentDevice->Start(cfg_.SampleFreq);
        cpu_.Sti();
    }
    BytesPerFrame = Stereo ? 2 : 1;
    // The ring holds half a second in the mode the device has just set, also
    // when a song changes the mode but not the rate.
    if (CurrentDevice && CurrentDevice->NearestRate && !SilentTiming) {
        uint16_t want = RingSizeFor(CurrentDevice->NearestRate(cfg_.SampleFreq));
        if (want != 0 && want != RingSize) {
            RingSize = want;
            cpu_.fillBlock(OutputRing, 0x80, RingSize);
            if (OutputDmaChannel != kNoDmaChannel && sb_->Running()) ProgramRingDma();
        }
    }
}

void Output::StopOutput() {
    if (!CurrentDevice || !OutputRunning) return;
    cpu_.fillBlock(OutputRing, 0x80, RingSize);
    cpu_.Cli();
    if (CurrentDevice->Stop) CurrentDevice->Stop();
    // Only a clock started by FallBackToSilentTiming is stopped here; one that belongs to the
    // current device is left to that device's Stop.
    if (fallenBack_) {
        silence_->StopClock();
        SilentTiming = false;
        fallenBack_ = false;
    }
    cpu_.Sti();
    OutputRunning = false;
}

void Output::ProgramRingDma() {
    uint16_t f = cpu_.Pushf();
    cpu_.Cli();
    DmaSetup(cpu_, OutputDmaChannel, kDmaPlayMode, OutputRing, RingSize);
    // RefillRing compares this with RingSize to notice that the ring was resized while the card
    // was running.
    dmaRingSize_ = RingSize;
    cpu_.Popf(f);
}

void Output::FallBackToSilentTiming(bool direct) {
    if (fallenBack_ || SilentTiming) return;
    fallenBack_ = true;
    SilentTiming = true;
    uint16_t f = cpu_.Pushf();
    cpu_.Cli();
    silence_->StartClock(direct);
    cpu_.Popf(f);
    if (OnSilentTimingStarted) OnSilentTimingStarted();
}

// ---------------------------------------------------------------- the poll

uint16_t Output::NextBlock() {
    // The block queued by the previous call comes first; the source is asked directly only when
    // nothing was queued. Busy is set on taking a block, so the engine does not render into it
    // before it is copied.
    CurrentBlock = QueuedBlock;
    if (!CurrentBlock) {
        CurrentBlock = blockSource_();
        if (CurrentBlock) CurrentBlock->Busy = 1;
    }
    if (!CurrentBlock) {
        BlockFrames = 0;
        return 0;
    }
    BlockData = CurrentBlock->Data;
    BlockFrames = CurrentBlock->Frames;
    BlockChannels = CurrentBlock->Channels;
    if (CurrentBlock->Rate != DeviceRate) {
        DeviceRate = CurrentBlock->Rate;
        if (CurrentDevice && CurrentDevice->SetRate) CurrentDevice->SetRate(DeviceRate);
    }
    if (!CurrentDevice || CurrentDevice->Buffered) {
        // The frames cut are the last ones of the block; computed wide, so a
        // large DMAOffset leaves 5 frames rather than more than the block.
        // 5 frames (under 10: not written) when the cut leaves too few; but
        // a block of 10 frames or more keeps at least 10, or a large
        // DMAOffset would hold every block back and stop the music.
        if (uint32_t(cfg_.DMAOffset) + 5 < BlockFrames) BlockFrames = uint16_t(BlockFrames - cfg_.DMAOffset);
        else BlockFrames = 5;
        // With 441 frames, a DMAOffset of 30 leaves 411, and one of 500 leaves 5, raised to 10
        // here. A block of 8 frames stays under 10 and RefillRing does not write it.
        if (BlockFrames < 10 && CurrentBlock->Frames >= 10) BlockFrames = 10;
    }
    QueuedBlock = blockSource_();
    if (QueuedBlock) QueuedBlock->Busy = 1;
    return BlockFrames;
}

namespace {
// Channel 0 of the timer chip, latched and read with interrupts off, so that
// a frame-timer interrupt cannot come between the two bytes.
uint16_t TimerCount(Cpu& cpu) {
    uint16_t f = cpu.Pushf();
    cpu.Cli();
    cpu.out8(0x43, 0x00);
    uint16_t c = cpu.in8(0x40);
    c = uint16_t(c | cpu.in8(0x40) << 8);
    cpu.Popf(f);
    return c;
}
}  // namespace

// Inline in the poll: its common case is a few compares.
[[gnu::always_inline]] inline void Output::watchPlayback(uint16_t count) {
    uint16_t now = cpu_.rd16(0x40, 0x6C);
    if (!watching_ || count != watchCount_ || uint16_t(now - watchLast_) > 2) {
        watching_ = true;
        watchCount_ = count;
        watchSince_ = now;
        watchLast_ = now;
        timerSeen_ = false;
        timerCounts_ = 0;
        stillPolls_ = 0;
        return;
    }
    if (now != watchLast_) {
        // The BIOS ticks move: they are the clock.
        watchLast_ = now;
        timerSeen_ = false;
        timerCounts_ = 0;
        if (uint16_t(now - watchSince_) >= kStallTicks) FallBackToSilentTiming(true);
        return;
    }
    // No BIOS tick since the last poll: many polls within one tick, or a
    // program that owns IRQ 0 keeps the BIOS ticks still.  Then the timer
    // chip tells the time, once the count has stood through more polls than
    // a playing card takes for a byte (a card that plays never costs the
    // reads).  It counts down whatever it is set to; a count above the last
    // one was reloaded in between, after at least the last one's counts.
    if (stillPolls_ < kStillPolls) {
        ++stillPolls_;
        return;
    }
    watchTimer();
}

void Output::watchTimer() {
    uint16_t t = TimerCount(cpu_);
    if (timerSeen_) timerCounts_ += t <= timerLast_ ? uint32_t(timerLast_ - t) : timerLast_;
    timerSeen_ = true;
    timerLast_ = t;
    if (timerCounts_ >= kStallTimerCounts) FallBackToSilentTiming(true);
}

void Output::RefillRing() {
    if (SilentTiming) {
        // Blocks are taken and released at once, so the engine can go on rendering although
        // nothing is played.
        NextBlock();
        if (CurrentBlock) CurrentBlock->Busy = 0;
        return;
    }
    uint16_t frames = BlockFrames;
    // When NeedBlock is false, the block of an earlier poll is still waiting and BlockFrames still
    // holds its length. The flag is raised again below, and only the paths that keep the block
    // clear it.
    if (NeedBlock) frames = NextBlock();
    NeedBlock = true;
    if (frames < 10) return;
    uint32_t bytes = uint32_t(frames) * BytesPerFrame;
    if (sb_->Running() && RingSize != dmaRingSize_) {
        // The ring size changed with the rate: the card plays the new ring
        // from its start.
        cpu_.fillBlock(OutputRing, 0x80, RingSize);
        ProgramRingDma();
        WritePos = OutputRing;
    }
    uint16_t count = DmaCount(cpu_, OutputDmaChannel);
    if (sb_->Running()) {
        watchPlayback(count);
        if (SilentTiming) {  // the card does not play: the block goes unheard
            if (CurrentBlock) CurrentBlock->Busy = 0;
            return;
        }
    }
    // A count beyond the ring (no stable read, or a channel that does not
    // play the ring) frees nothing this time.
    if (count >= RingSize) {
        NeedBlock = false;
        return;
    }
    // The next byte the DMA reads; the ring is free from the write position
    // up to it (equal positions: a full ring).
    int32_t next = int32_t(RingSize) - int32_t(count) - 1;
    // With a ring of 11024 and a count of 8000, next is 3023. Writing at 1000 leaves 2023 bytes
    // free; writing at 5000 gives -1977, which wraps to 9047.
    int32_t free = next - int32_t(writeIndex());
    if (free < 0) free += RingSize;
    if (uint32_t(free) >= bytes) {
        WriteBlock();
        return;
    }
    NeedBlock = false;
}

void Output::WriteBlock() {
    const uint32_t size = RingSize, bpf = BytesPerFrame;
    const uint16_t channels = BlockChannels;
    uint32_t idx = writeIndex();
    uint32_t frames = BlockFrames;
    FarPtr src = BlockData;
    auto put = [&](uint32_t n, uint32_t at) {
        FarPtr d(OutputRing.seg, uint16_t(OutputRing.off + at));
        if (RingWriter == RingWriterKind::Stereo) StereoWriter(cpu_, uint16_t(n), channels, src, d);
        else MonoWriter(cpu_, uint16_t(n), channels, src, d);
        return at + n * bpf;
    };
    if (idx + frames * bpf <= size) {
        idx = put(frames, idx);
    } else {
        // With a ring of 11024 mono bytes, 411 frames at 10800 split into 224 up to the end and
        // 187 from the start. The writer advances src, so the second part continues where the
        // first stopped.
        uint32_t first = (size - idx) / bpf;
        if (first > 0) put(first, idx);
        uint32_t rest = frames - first;
        if (rest > size / bpf) rest = size / bpf;  // never past the ring's end
        idx = put(rest, 0);
    }
    WritePos = FarPtr(OutputRing.seg, uint16_t(OutputRing.off + idx));
    // Released only after the copy, because the engine may overwrite the data as soon as Busy is
    // clear.
    if (CurrentBlock) CurrentBlock->Busy = 0;
}

void Output::PollOutput() {
    if (PollGuard) return;
    PollGuard = 1;
    RefillRing();
    tickCallback_();
    PollGuard = 0;
}

FarPtr Output::PlayPosition() {
    if (RingSize == 0) return OutputRing;
    int32_t playOffset = int32_t(RingSize) - int32_t(DmaCount(cpu_, OutputDmaChannel));
    // The remainder keeps the sign of a negative offset, hence the correction below: in a ring of
    // 11024, a play offset of 24 gives -76 and then 10948.
    int32_t pos = (playOffset - 100) % int32_t(RingSize);
    if (pos < 0) pos += RingSize;
    return FarPtr(OutputRing.seg, uint16_t(OutputRing.off + pos));
}

// ---------------------------------------------------------------- ring writers

namespace {
// Sums of one frame's slots: k mod 4 of 0 or 3 to the left, 1 or 2 to the right.
// (Sums wrap at 16 bits, so the order of the additions does not matter.)
// Ch is the number of slots when known at compile time (0: `channels`).
template <unsigned Ch>
inline void Sums(const uint8_t* f, unsigned channels, unsigned& l, unsigned& r) {
    const unsigned n = Ch ? Ch : channels;
    auto slot = [f](unsigned k) { return unsigned(f[2 * k] | f[2 * k + 1] << 8); };
    unsigned sl = 0, sr = 0, k = 0;
    for (; k + 4 <= n; k += 4) {
        sl += slot(k) + slot(k + 3);
        sr += slot(k + 1) + slot(k + 2);
    }
    for (; k < n; ++k) ((k & 3) == 0 ? sl : sr) += slot(k);  // 0, 1 or 2 left over
    l = sl & 0xFFFF;
    r = sr & 0xFFFF;
}
inline uint8_t Sample(unsigned v) { return uint8_t((v >> 8) ^ 0x80); }
inline uint16_t Slots(uint16_t channels) { return channels < 2 ? 2 : channels > 32 ? 32 : channels; }

// The bytes for the ring of frames `from` to `frames`, written over the slots
// they come from (frame i's bytes lie below frame i's slots).
template <unsigned Ch, bool Stereo>
void Convert(uint8_t* b, size_t from, size_t frames, unsigned channels) {
    const size_t frameBytes = size_t(Ch ? Ch : channels) * 2;
    for (size_t i = from; i < frames; ++i) {
        unsigned l, r;
        Sums<Ch>(b + i * frameBytes, channels, l, r);
        if constexpr (Stereo) {
            b[2 * i] = Sample(l);
            b[2 * i + 1] = Sample(r);
        } else {
            int32_t m = int32_t(int16_t(l)) + int32_t(int16_t(r));
            if (m > 0x7FFF) m = 0x7FFF;
            else if (m < -0x8000) m = -0x7FFF;  // 8001h
            b[i] = Sample(uint16_t(m));
        }
    }
}

#if defined(__SSE2__)
// Four frames of 4 or 8 slots at a time, sums in 16-bit lanes (which wrap as
// the sums above do).  Mono takes each frame's left and right widened and
// added, packed back with saturation: a sum below -8000h comes out as 8000h
// rather than 8001h, which has the same high byte.
template <unsigned Ch, bool Stereo>
size_t ConvertFours(uint8_t* b, size_t frames) {
    static_assert(Ch == 4 || Ch == 8);
    const __m128i ones = _mm_set1_epi16(1), flip = _mm_set1_epi8(char(0x80));
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const uint8_t* f = b + i * Ch * 2;
        auto load = [f](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + at)); };
        // Each frame's left and right sums as the two words of one dword:
        // a + (a with its words reversed) holds s0 + s3 and s1 + s2 in words 0 and 1.
        auto pair = [](__m128i a) { return _mm_add_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0x1B), 0x1B)); };
        __m128i lr;  // L0 R0 L1 R1 L2 R2 L3 R3
        if constexpr (Ch == 8) {
            auto fold = [](__m128i a) { return _mm_add_epi16(a, _mm_srli_si128(a, 8)); };  // slots k and k + 4
            const __m128i p0 = pair(fold(load(0))), p1 = pair(fold(load(16)));
            const __m128i p2 = pair(fold(load(32))), p3 = pair(fold(load(48)));
            lr = _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
        } else {
            const __m128i p01 = _mm_shuffle_epi32(pair(load(0)), 0xD8), p23 = _mm_shuffle_epi32(pair(load(16)), 0xD8);
            lr = _mm_unpacklo_epi64(p01, p23);
        }
        if constexpr (Stereo) {
            const __m128i bytes = _mm_xor_si128(_mm_packus_epi16(_mm_srli_epi16(lr, 8), _mm_setzero_si128()), flip);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 2 * i), bytes);
        } else {
            const __m128i m = _mm_madd_epi16(lr, ones);
            const __m128i w = _mm_srai_epi16(_mm_packs_epi32(m, m), 8);
            const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(w, w), flip);
            const int v = _mm_cvtsi128_si32(bytes);
            std::memcpy(b + i, &v, 4);
        }
    }
    return i;
}
#endif

// The frames of a block: four at a time where the slot count allows, the
// rest one by one.
template <unsigned Ch, bool Stereo>
void ConvertAll(uint8_t* b, size_t frames, unsigned channels) {
    size_t done = 0;
#if defined(__SSE2__)
    if constexpr (Ch == 4 || Ch == 8) done = ConvertFours<Ch, Stereo>(b, frames);
#endif
    Convert<Ch, Stereo>(b, done, frames, channels);
}

template <bool Stereo>
void WriteFrames(Cpu& cpu, uint16_t frames, uint16_t channels, FarPtr& src, FarPtr& dest) {
    if (frames == 0) return;
    const uint16_t ch = Slots(channels);
    const size_t inBytes = size_t(frames) * ch * 2, outBytes = size_t(frames) * (Stereo ? 2 : 1);
    std::unique_ptr<uint8_t[]> b(new uint8_t[inBytes]);
    cpu.readBlock(src, b.get(), inBytes);
    switch (ch) {
    case 2: ConvertAll<2, Stereo>(b.get(), frames, ch); break;
    case 3: ConvertAll<3, Stereo>(b.get(), frames, ch); break;
    case 4: ConvertAll<4, Stereo>(b.get(), frames, ch); break;
    case 5: ConvertAll<5, Stereo>(b.get(), frames, ch); break;
    case 6: ConvertAll<6, Stereo>(b.get(), frames, ch); break;
    case 7: ConvertAll<7, Stereo>(b.get(), frames, ch); break;
    case 8: ConvertAll<8, Stereo>(b.get(), frames, ch); break;
    default: ConvertAll<0, Stereo>(b.get(), frames, ch); break;
    }
    cpu.writeBlock(dest, b.get(), outBytes);
    src = src + int(inBytes);
    dest = dest + int(outBytes);
}
}  // namespace

void MonoWriter(Cpu& cpu, uint16_t frames, uint16_t channels, FarPtr& src, FarPtr& dest) {
    WriteFrames<false>(cpu, frames, channels, src, dest);
}

void StereoWriter(Cpu& cpu, uint16_t frames, uint16_t channels, FarPtr& src, FarPtr& dest) {
    WriteFrames<true>(cpu, frames, channels, src, dest);
}

}  // namespace pel::player
