/*
 * Drives a Sound Blaster by polled port access, from finding its base address to starting output
 * blocks. A successful DSP reset settles Base, to which the register accesses are relative. SbInit
 * then reads the version, on which the high-speed choice and the card tests depend. Those tests
 * latch flags that pick the command sequences for stereo, time constants and playback, so they
 * have to run first.
 */
#include "output/sbdsp.hpp"

#include "settings.hpp"

namespace pel::player {

namespace {
constexpr uint16_t kMixer = 0x4, kMixerData = 0x5, kReset = 0x6, kRead = 0xA, kWrite = 0xC, kStatus = 0xE;

// Compares the rates at tc and tc + 1; a tie goes to the lower. For 44100 Hz with clock 1000000
// and tc 233 they are 43478 and 45454, off by 622 and 1354, so 43478 wins.
RateChoice Nearer(uint32_t rate, uint32_t tc, uint32_t clock) {
    uint32_t low = clock / (256 - tc);
    // At tc 255 the divisor would be zero, so 0 stands for no upper candidate.
    uint32_t high = tc < 255 ? clock / (255 - tc) : 0;
    int32_t dLow = int32_t(rate) - int32_t(low), dHigh = int32_t(high) - int32_t(rate);
    if (dLow < 0) dLow = -dLow;
    if (dHigh < 0) dHigh = -dHigh;
    // The upper candidate only while it is a 16-bit rate.
    if (high != 0 && high <= 0xFFFF && dHigh < dLow) return {uint16_t(high), uint8_t(tc + 1)};
    return {uint16_t(low), uint8_t(tc)};
}
}  // namespace

RateChoice MonoRate(uint16_t rateIn, bool highSpeed) {
    // The floor keeps the division below from a zero rate and the subtraction from wrapping; 4000
    // Hz gives tc 6.
    uint32_t rate = rateIn < 4000 ? 4000 : rateIn;
    if (!highSpeed && rate > 21800) rate = 21800;
    if (rate > 62500) rate = 62500;
    uint32_t tc = (65536 - 256000000u / rate) / 256;
    return Nearer(rate, tc, 1000000);
}

RateChoice StereoRate(uint16_t rateIn) {
    uint32_t rate = rateIn < 4000 ? 4000 : rateIn;
    if (rate > 21800) rate = 21800;
    uint32_t tc = (65536 - 128000000u / rate) / 256;
    return Nearer(rate, tc, 500000);
}

bool SbDriver::SbResetDsp() {
    cpu_.out8(uint16_t(Base + kReset), 1);
    cpu_.out8(uint16_t(Base + kReset), 0);
    uint8_t v = 0;
    for (int i = 0; i < 100; ++i) {
        cpu_.in8(uint16_t(Base + kStatus));
        v = cpu_.in8(uint16_t(Base + kRead));
        if (v == 0xAA) break;
    }
    return v == 0xAA;
}

bool SbDriver::waitWrite(uint16_t timeout) {
    for (uint32_t i = 1; i < timeout; ++i)
        if (!(cpu_.in8(uint16_t(Base + kWrite)) & 0x80)) return true;
    return false;
}

// If the DSP stays busy, one read of the data port drops a byte it may be waiting to hand over,
// then the wait is repeated. DspReady keeps the last outcome.
void SbDriver::SbWriteDsp(uint16_t timeout, uint8_t value) {
    DspReady = waitWrite(timeout);
    if (!DspReady) {
        cpu_.in8(uint16_t(Base + kRead));
        DspReady = waitWrite(timeout);
    }
    cpu_.out8(uint16_t(Base + kWrite), value);
}

// After a time-out the returned byte means nothing, so callers have to look at DspReady.
uint8_t SbDriver::SbReadDsp(uint16_t timeout) {
    DspReady = false;
    for (uint32_t i = 1; i < timeout && !DspReady; ++i) DspReady = (cpu_.in8(uint16_t(Base + kStatus)) & 0x80) != 0;
    return cpu_.in8(uint16_t(Base + kRead));
}

void SbDriver::SbWriteMixer(uint8_t reg, uint8_t value) {
    cpu_.out8(uint16_t(Base + kMixer), reg);
    cpu_.out8(uint16_t(Base + kMixerData), value);
}

uint8_t SbDriver::SbReadMixer(uint8_t reg) {
    cpu_.out8(uint16_t(Base + kMixer), reg);
    return cpu_.in8(uint16_t(Base + kMixerData));
}

bool SbDriver::SbDetectPort() {
    if (DspFound) return true;
    if (cfg_.Port < 0x8000) {
        // A base the card cannot have finds no card and touches no port:
        // the registers there belong to other devices.
        if (!IsCardBase(cfg_.Port)) return false;
        Base = cfg_.Port;
        DspFound = SbResetDsp();
        return DspFound;
    }
    // A port setting of 8000h or more means scan; the loop ends on the first answer, leaving Base
    // there.
    for (uint16_t b = kFirstBase; b <= kLastBase && !DspFound; b = uint16_t(b + 0x10)) {
        Base = b;
        DspFound = SbResetDsp();
    }
    return DspFound;
}

void SbDriver::SbInit() {
    if (!SbDetectPort()) return;
    if (!DspInitialised) {
        SbReadVersion();
        HighSpeed = DspVersion >= 0x200 && cfg_.HiSpeedDMA;
        SbWriteDsp(kDspTimeout, 0xD1);
    }
    DspInitialised = true;
}

void SbDriver::SbReadVersion() {
    SbWriteDsp(kDspTimeout, 0xE1);
    uint8_t major = 0;
    for (int i = 0; i < 10; ++i) {
        major = SbReadDsp(0xFFFF);
        // AAh is the reset reply, which may still be queued ahead of the version.
        if (major != 0xAA && DspReady) break;
    }
    uint8_t minor = SbReadDsp(kDspTimeout);
    DspVersion = uint16_t(major << 8 | minor);
}

bool SbDriver::SbMixerPresent() {
    if (mixer_) return true;
    if (!SbDetectPort()) return false;
    uint8_t old = SbReadMixer(0x22);
    SbWriteMixer(0x22, 0xF3);
    bool present = SbReadMixer(0x22) == 0xF3;
    // The register is put back whether or not the test value could be read back.
    SbWriteMixer(0x22, old);
    mixer_ = present;
    return present;
}

bool SbDriver::SbIsPro() {
    if (pro_) return true;
    // DspVersion is 0 until SbInit has read it, and 0 would pass the test below 400h.
    if (!DspInitialised) SbInit();
    pro_ = SbDetectPort() && SbMixerPresent() && DspVersion < 0x400;
    return pro_;
}

bool SbDriver::SbIs16() {
    if (sb16_) return true;
    if (!DspInitialised) SbInit();
    sb16_ = SbDetectPort() && SbMixerPresent() && DspVersion >= 0x400;
    return sb16_;
}

void SbDriver::SbSetStereo(bool stereo) {
    // Does nothing until SbIsPro has succeeded.
    if (!pro_) return;
    DspStereo = stereo;
    uint8_t r = SbReadMixer(0x0E);
    SbWriteMixer(0x0E, uint8_t((r & 0xFD) + (stereo ? 2 : 0)));
}

void SbDriver::SbSetTimeConstant(uint8_t tc) {
    if (sb16_) SbWriteDsp(kDspTimeout, 0xDA);
    SbWriteDsp(kDspTimeout, 0x40);
    SbWriteDsp(uint16_t(4 * kDspTimeout), tc);
    SentTimeConstant = tc;
    PendingTimeConstant = 0;
    if (sb16_) SbWriteDsp(kDspTimeout, 0x45);
}

void SbDriver::SbApplyTimeConstant() {
    // Zero means nothing is pending; sending clears it, so a second call sends nothing.
    if (PendingTimeConstant != 0) SbSetTimeConstant(PendingTimeConstant);
}

void SbDriver::SbPlayBlock(uint16_t frames, bool again) {
    if (frames < 10) return;
    uint16_t bytes = DspStereo ? uint16_t(frames * 2) : frames;
    // The DSP takes the byte count less one: 1000 stereo frames are 2000 bytes, sent as 1999.
    uint16_t length = uint16_t(bytes - 1);
    if (sb16_ && DspStereo) SbPlay16(length, again);
    else if (HighSpeed) SbPlayHighSpeed(length, again);
    else SbPlaySingle(length);
}

void SbDriver::SbPlaySingle(uint16_t length) {
    // Makes the next high-speed block send its length again.
    LastHighSpeedLength = 0;
    SbWriteDsp(kDspTimeout, 0x14);
    SbWriteDsp(kDspTimeout, uint8_t(length));
    SbWriteDsp(kDspTimeout, uint8_t(length >> 8));
}

void SbDriver::SbPlayHighSpeed(uint16_t length, bool again) {
    // The short re-arm relies on the block size the card already holds, so a changed length needs
    // the full sequence.
    if (length != LastHighSpeedLength) again = false;
    if (!again) {
        SbWriteDsp(kDspTimeout, 0x48);
        SbWriteDsp(kDspTimeout, uint8_t(length));
        SbWriteDsp(kDspTimeout, uint8_t(length >> 8));
        LastHighSpeedLength = length;
    }
    SbWriteDsp(kDspTimeout, 0x91);
}

void SbDriver::SbPlay16(uint16_t length, bool again) {
    // An unchanged length only needs the auto-initialised transfer continued.
    if (again && length == LastSb16Length) {
        SbWriteDsp(kDspTimeout, 0x45);
        return;
    }
    SbWriteDsp(kDspTimeout, 0xC6);
    SbWriteDsp(kDspTimeout, DspStereo ? 0x20 : 0x00);
    SbWriteDsp(kDspTimeout, uint8_t(length));
    SbWriteDsp(kDspTimeout, uint8_t(length >> 8));
    LastSb16Length = length;
}

}  // namespace pel::player
