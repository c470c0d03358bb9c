// The Sound Blaster DSP and mixer driver: base port probing by DSP reset,
// polled command and data bytes with time-outs, the version, the speaker,
// SB Pro and SB16 tests, the SB Pro stereo switch, the time constant and the
// start and re-arm of 8-bit output blocks (single-cycle, high-speed, or the
// SB16's auto-initialised form in stereo).
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::player {

struct Settings;

// The bases a Sound Blaster can be set to: 210h, 220h, ... 280h.
constexpr uint16_t kFirstBase = 0x210, kLastBase = 0x280;
constexpr bool IsCardBase(uint16_t port) { return port >= kFirstBase && port <= kLastBase && (port & 0xF) == 0; }

class SbDriver {
public:
    static constexpr uint16_t kDspTimeout = 5000;

    SbDriver(Cpu& cpu, Settings& cfg) : cpu_(cpu), cfg_(cfg) {}

    bool SbResetDsp();
    void SbWriteDsp(uint16_t timeout, uint8_t value);
    uint8_t SbReadDsp(uint16_t timeout);
    void SbWriteMixer(uint8_t reg, uint8_t value);
    uint8_t SbReadMixer(uint8_t reg);
    bool SbDetectPort();
    void SbInit();
    void SbReadVersion();
    bool SbMixerPresent();
    bool SbIsPro();
    bool SbIs16();
    void SbSetStereo(bool stereo);
    void SbSetTimeConstant(uint8_t tc);
    void SbApplyTimeConstant();
    void SbPlayBlock(uint16_t frames, bool again);
    void SbPlaySingle(uint16_t length);
    void SbPlayHighSpeed(uint16_t length, bool again);
    void SbPlay16(uint16_t length, bool again);

    // The kept answers (true once found).
    bool KeptPro() const { return pro_; }
    bool Kept16() const { return sb16_; }

    uint16_t Base = 0x220;
    bool DspFound = false;
    bool DspInitialised = false;
    uint16_t DspVersion = 0;
    bool HighSpeed = false;
    bool DspStereo = false;
    uint8_t PendingTimeConstant = 0;
    // The time constant last sent to the card (0: none since start-up).
    uint8_t SentTimeConstant = 0;
    uint16_t LastHighSpeedLength = 0;
    uint16_t LastSb16Length = 0;
    bool DspReady = false;

private:
    bool waitWrite(uint16_t timeout);
    Cpu& cpu_;
    Settings& cfg_;
    bool mixer_ = false, pro_ = false, sb16_ = false;
};

// The rate rules of the devices: the rate the card really plays for a
// request, and the time constant that gives it.
struct RateChoice {
    uint16_t rate;
    uint8_t tc;
};
// 1,000,000 / (256 - tc) frames a second: mono, and both modes on an SB16.
// Without high speed the request is bounded to 21800 Hz; at most 62500 Hz.
RateChoice MonoRate(uint16_t rate, bool highSpeed);
// 500,000 / (256 - tc) frames a second: stereo on the SB Pro, at most 21800 Hz.
RateChoice StereoRate(uint16_t rate);

}  // namespace pel::player
