// The sound output layer: the list of output devices, the current device,
// the output ring in machine memory and the poll that feeds it.
//
// The replay engine fills one MixBlock per engine tick (16-bit channel
// slots); PollOutput copies at most one block into the ring through the ring
// writer the device chose (mono or stereo, 8-bit unsigned samples) as soon
// as the DMA has played enough of the ring to make room, then calls the
// engine's tick callback once.  The engine renders into its block only while
// Busy is clear, and follows SilenceTicks instead of the ring while
// SilentTiming is set.  The engine sets RingSize when its rate changes and,
// when OutputDmaChannel is not kNoDmaChannel, reprograms that channel over
// the ring (DmaSetup of irqdma.hpp with kDmaPlayMode).
//
// A Sound Blaster device whose card does not consume the ring (no DSP, a
// DMA channel the card's 8-bit transfers never run on, or a DMA count that
// stands still for about a third of a second while polled) goes over to
// silent timing on the serial-port clock of the Silence device, so the song
// keeps its time without sound.  That time comes from the BIOS tick count
// while it moves and from the timer chip's count while a program that owns
// IRQ 0 holds the BIOS ticks still.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "pelumbria/cpu.hpp"
#include "pstring.hpp"

namespace pel::player {

struct Player;
struct Settings;
class Memory;
class SbDevices;
class SilenceDevice;

// A block of mixed frames the engine hands to the output.
struct MixBlock {
    uint8_t Busy = 0;
    uint16_t Frames = 0;
    uint16_t Rate = 0;
    uint8_t Channels = 0;
    uint8_t WordSlots = 0;
    FarPtr Data;
};

// An output device: its name and its operations.
struct SoundDevice {
    rt::PString<20> Name;
    bool Buffered = true;
    std::function<bool()> Detect;
    std::function<void(uint16_t rate)> Start;
    std::function<void(uint16_t rate)> SetRate;
    std::function<uint16_t(uint16_t rate)> NearestRate;
    std::function<void()> Poll;
    std::function<void()> Stop;
    SoundDevice* Next = nullptr;
};

enum class RingWriterKind : uint8_t { Mono, Stereo };

// The ring writers: `frames` frames of `channels` signed 16-bit slots from
// src to the ring's segment at dest; both are advanced past what was used.
// Slots k with k mod 4 of 0 or 3 sum to the left, 1 or 2 to the right (16-bit
// sums that wrap); a sample is the high byte with its top bit flipped.  Mono
// adds left and right with saturation to 7FFFh and 8001h.
void MonoWriter(Cpu& cpu, uint16_t frames, uint16_t channels, FarPtr& src, FarPtr& dest);
void StereoWriter(Cpu& cpu, uint16_t frames, uint16_t channels, FarPtr& src, FarPtr& dest);

class Output {
public:
    static constexpr uint16_t kRingCarved = 46000;
    static constexpr uint16_t kNoDmaChannel = 0x00FF;
    // BIOS ticks (about 55 ms each) a running card's DMA count may stand
    // still while polled before the song goes over to silent timing.
    static constexpr uint16_t kStallTicks = 6;
    // The same while the BIOS ticks stand still, in counts of the timer
    // chip's channel 0: a third of a second in its square-wave mode, which
    // counts down by two per input clock (1,193,182 Hz).
    static constexpr uint32_t kStallTimerCounts = 2 * 1193182 / 3;

    explicit Output(Player& p);
    // Without a player: the ring is carved from `mem` by InitOutputRing(mem).
    Output(Cpu& cpu, Settings& cfg);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void RegisterDevice(SoundDevice* device);
    // The first device whose name begins with `name` (a to z without regard
    // to case); nullptr when none does.
    SoundDevice* FindDevice(std::string_view name) const;
    void SelectDevice(SoundDevice* device);

    void SetTickCallback(std::function<void()> callback, uint8_t tickRate);
    void SetBlockSource(std::function<MixBlock*()> source);

    void InitOutputRing();
    void InitOutputRing(Memory& mem);
    void StartOutput();
    void StopOutput();
    // One guarded poll: refill, then the tick callback.  Re-entry returns at once.
    void PollOutput();
    // 100 bytes behind the play position, inside the ring.
    FarPtr PlayPosition();

    // The steps of the poll.
    uint16_t NextBlock();
    void RefillRing();
    void WriteBlock();
    void SelectWriter(bool stereo) { RingWriter = stereo ? RingWriterKind::Stereo : RingWriterKind::Mono; }
    // Half a second of output at `rate` in the current channel mode, a
    // multiple of 4 and at most the carved size.
    uint16_t RingSizeFor(uint16_t rate) const;
    // Silent timing on the serial-port clock for a device whose card does not
    // play (see the header comment).  `direct`: vector written without DOS.
    void FallBackToSilentTiming(bool direct);
    bool FallenBack() const { return fallenBack_; }
    // Programs the running card's DMA channel over the whole ring.
    void ProgramRingDma();

    Cpu& cpu() { return cpu_; }
    Settings& cfg() { return cfg_; }
    SbDevices& sb() { return *sb_; }
    SilenceDevice& silence() { return *silence_; }

    SoundDevice* DeviceList = nullptr;
    SoundDevice* CurrentDevice = nullptr;
    bool OutputRunning = false;
    uint16_t RingSize = kRingCarved;
    FarPtr OutputRing;
    FarPtr WritePos;
    uint8_t TickRate = 0;
    MixBlock* CurrentBlock = nullptr;
    MixBlock* QueuedBlock = nullptr;
    FarPtr BlockData;
    uint16_t BlockFrames = 0;
    uint16_t BlockChannels = 0;
    uint16_t DeviceRate = 0;
    bool NeedBlock = true;
    uint16_t UnderrunCount = 0;
    bool Stereo = false;
    uint8_t BytesPerFrame = 1;
    uint16_t OutputDmaChannel = kNoDmaChannel;
    bool SilentTiming = false;
    RingWriterKind RingWriter = RingWriterKind::Mono;
    uint8_t PollGuard = 0;
    // The silent device's 50 Hz counter (raised by its interrupt handler).
    uint16_t SilenceTicks = 0;
    // Called when silent timing starts in the middle of output, so the engine
    // drops the silent ticks counted before (the player sets it).
    std::function<void()> OnSilentTimingStarted;

private:
    // Ring offset (0 .. RingSize - 1) of WritePos; a position outside the ring
    // (the ring shrank, or its end) counts as its start.
    uint32_t writeIndex() const;
    void watchPlayback(uint16_t count);
    // The stall watch's look at the timer chip, once the count has stood
    // through kStillPolls polls within one BIOS tick.
    [[gnu::noinline]] void watchTimer();

    Cpu& cpu_;
    Settings& cfg_;
    Player* player_ = nullptr;
    std::unique_ptr<SbDevices> sb_;
    std::unique_ptr<SilenceDevice> silence_;
    std::function<void()> tickCallback_;
    std::function<MixBlock*()> blockSource_;
    bool fallenBack_ = false;
    // The ring size the running card's DMA channel was last programmed with.
    uint16_t dmaRingSize_ = 0;
    // Stall watch: the last count seen, and the BIOS ticks of the poll that
    // first saw it and of the last poll.
    bool watching_ = false;
    uint16_t watchCount_ = 0, watchSince_ = 0, watchLast_ = 0;
    // While the BIOS ticks stand still: the timer chip's count at the last
    // poll (valid when timerSeen_) and the counts gone by since they stopped.
    // Polls in a row that found the count standing (the first ones do not
    // read the timer).
    static constexpr uint16_t kStillPolls = 64;
    uint16_t stillPolls_ = 0;
    bool timerSeen_ = false;
    uint16_t timerLast_ = 0;
    uint32_t timerCounts_ = 0;
};

// The device records: the four Sound Blaster devices (registered first) and
// the silent device (registered last, so it heads the list).
void RegisterSbDevices(Player& p);
void RegisterSilence(Player& p);
void RegisterSbDevices(Output& out, SoundDevice (&devices)[4]);
void RegisterSilence(Output& out, SoundDevice& device);

}  // namespace pel::player
