// The sound output layer: the list of output devices, the current device,
// the output ring in machine memory and the poll that feeds it.
//
// What is here: device registration, lookup by name and selection; the ring
// carved from the top of the main heap inside one 64 KB page; start and stop
// of output on the current device; the guarded poll with its tick callback
// and block source hooks; the play position.  Still to come with the mixing
// and the Sound Blaster drivers: copying blocks into the ring (the poll takes
// and drops them for now) and the DMA play position (the play offset is 0
// while no DMA channel is programmed).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "pelumbria/cpu.hpp"
#include "pstring.hpp"

namespace pel::player {

struct Player;

// A block of mixed frames the engine hands to the output.
struct MixBlock {
    uint8_t Busy = 0;
    uint16_t Frames = 0;
    uint16_t Rate = 0;
    uint16_t Channels = 0;
    uint16_t WordSlots = 0;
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

class Output {
public:
    static constexpr uint16_t kRingCarved = 46000;
    static constexpr uint16_t kNoDmaChannel = 0x00FF;

    explicit Output(Player& p) : p_(p) {}

    void RegisterDevice(SoundDevice* device);
    // The first device whose name begins with `name` (a to z without regard
    // to case); nullptr when none does.
    SoundDevice* FindDevice(std::string_view name) const;
    void SelectDevice(SoundDevice* device);

    void SetTickCallback(std::function<void()> callback, uint8_t tickRate);
    void SetBlockSource(std::function<MixBlock*()> source);

    void InitOutputRing();
    void StartOutput();
    void StopOutput();
    // One guarded poll: refill, then the tick callback.  Re-entry returns at once.
    void PollOutput();
    // 100 bytes behind the play position, inside the ring.
    FarPtr PlayPosition();

    SoundDevice* DeviceList = nullptr;
    SoundDevice* CurrentDevice = nullptr;
    bool OutputRunning = false;
    uint16_t RingSize = kRingCarved;
    FarPtr OutputRing;
    FarPtr WritePos;
    uint8_t TickRate = 0;
    uint16_t DeviceRate = 0;
    uint16_t UnderrunCount = 0;
    bool Stereo = false;
    uint8_t BytesPerFrame = 1;
    uint16_t OutputDmaChannel = kNoDmaChannel;
    bool SilentTiming = false;
    uint8_t PollGuard = 0;
    // The silent device's 50 Hz counter.
    uint16_t SilenceTicks = 0;

private:
    void RefillRing();

    Player& p_;
    std::function<void()> tickCallback_;
    std::function<MixBlock*()> blockSource_;
    MixBlock* currentBlock_ = nullptr;
};

// The device records: the four Sound Blaster devices and the silent device.
void RegisterSbDevices(Player& p);
void RegisterSilence(Player& p);

}  // namespace pel::player
