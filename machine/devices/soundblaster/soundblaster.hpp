// Sound Blaster family card: the DSP (versions 1.05, 2.01, 3.02, 4.05) playing
// 8-bit DMA output from the 8237 at its exact byte rate on the virtual clock
// (and on the 4.xx model 16-bit output from the 16-bit channel, which reaches
// the sinks as its high bytes), and the mixer chip of the SB Pro and SB16.
//
// The DSP is lazy: it moves the bytes that are due whenever something could
// observe it (its own ports, any DMA port, a block-end timer, a sink that
// asks), so a count read back from the DMA controller is exact at that moment
// and a block-end interrupt comes at the exact time of the block's last byte.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "machine.hpp"

namespace pel {

class Dma;
class Pic;

// What the DSP plays: frames of `channels` unsigned 8-bit samples (left
// first) at rateNum/rateDen frames a second; the byte rate is `channels`
// times that.
struct AudioFormat {
    uint64_t rateNum = 22050;
    uint64_t rateDen = 1;
    int channels = 1;
    bool operator==(const AudioFormat&) const = default;
    uint64_t byteRateNum() const { return rateNum * uint64_t(channels); }
    // The nearest whole number of frames a second (what a WAV header holds).
    uint32_t nearestRate() const { return uint32_t((rateNum + rateDen / 2) / rateDen); }
    double frameRate() const { return double(rateNum) / double(rateDen); }
};

// Receives what the DSP plays.  `t` is the virtual time at which the first
// byte starts sounding; byte k of the chunk starts at
// EventTime(t, k, format.byteRateNum(), format.rateDen).  `contiguous` says
// the chunk follows the previous one directly on the same clock and format;
// otherwise the DSP was silent (stopped, paused, starved) in between, or its
// format or rate changed.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void played(Time t, const AudioFormat& format, bool contiguous, const uint8_t* data, size_t n) = 0;
};

enum class SbModel { None, Sb1, Sb2, SbPro, Sb16 };

struct SoundBlasterConfig {
    SbModel model = SbModel::Sb16;
    uint16_t port = 0x220;
    int irq = 7;    // 2 is delivered on the AT's IRQ 9
    int dma = 1;    // 8-bit channel
    int hdma = 5;   // 16-bit channel (SB16)
};

// Checks one machine setting; returns true when `key` is a Sound Blaster key
// (sb, sbport, sbirq, sbdma, sbhdma), with `err` set when its value is bad.
bool CheckSoundBlasterSetting(const std::string& key, const std::string& value, std::string& err);
// The card's configuration from the machine settings; false with `err` set
// when one is bad.
bool SoundBlasterConfigFrom(const std::map<std::string, std::string>& settings, SoundBlasterConfig& out,
                            std::string& err);

class SoundBlaster : public PortDevice {
public:
    SoundBlaster(Machine& m, Pic& pic, Dma& dma, const SoundBlasterConfig& cfg);
    ~SoundBlaster() override;
    SoundBlaster(const SoundBlaster&) = delete;
    SoundBlaster& operator=(const SoundBlaster&) = delete;

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // Brings the output up to the machine's "now" (sinks call this before
    // they read up to now).
    void catchUp() { catchUpTo(m_.now()); }
    void addSink(AudioSink* s);
    void removeSink(AudioSink* s);

    const SoundBlasterConfig& config() const { return cfg_; }
    uint16_t version() const { return version_; }
    bool hasMixer() const { return cfg_.model == SbModel::SbPro || cfg_.model == SbModel::Sb16; }
    int irqLine() const { return cfg_.irq == 2 ? 9 : cfg_.irq; }
    bool playing() const { return active_ && !paused_ && !stalled_; }
    uint8_t mixerRegister(uint8_t reg) const { return mixer_[reg]; }

private:
    // ---- DSP ----
    void dspReset();
    void dspWrite(uint8_t v);
    void execute();
    int argCount(uint8_t cmd) const;
    void pushRead(uint8_t v) { readBuf_.push_back(v); }
    void setRate(uint64_t num, uint64_t den);
    void startOutput(uint32_t length, bool autoInit, bool highSpeed, bool stereo, bool isSigned, bool fromBlockSize,
                     bool wide = false);
    int channel() const { return wide_ ? cfg_.hdma : cfg_.dma; }
    void startSilence(uint32_t length);
    void stopOutput();
    void resume();
    // Output clock.
    uint64_t byteRateNum() const;
    uint64_t byteRateDen() const { return rateDen_; }
    int outChannels() const;
    Time byteTime(uint64_t k) const;
    struct ByteTimeMemo {
        uint64_t k = ~uint64_t(0);
        Time epoch = 0;
        uint64_t num = 0, den = 0;
        Time t = 0;
    };
    mutable std::array<ByteTimeMemo, 2> byteTimes_{};
    mutable size_t nextMemo_ = 0;
    // The output state a catch-up left, and the time before which nothing is
    // due in it: a catch-up in the same state before then has nothing to do.
    struct QuietState {
        Time epoch = 0;
        uint64_t ticks = 0, rateNum = 0, rateDen = 0;
        uint32_t blockLen = 0, blockDone = 0;
        bool stereo = false;
        bool operator==(const QuietState&) const = default;
    };
    QuietState quietState() const;
    QuietState quiet_;
    Time quietUntil_ = 0;
    uint64_t bytesDueBy(Time t) const;
    // The last answer of bytesDueBy and the times it holds for, [from, until).
    struct DueMemo {
        Time epoch = 0, from = 1, until = 0;
        uint64_t num = 0, den = 0, n = 0;
    };
    mutable DueMemo due_;
    void reEpoch();
    void catchUpTo(Time t);
    // What a catch-up to `t` would take from the DMA controller (see Dma::Lazy).
    bool dmaDueBy(Time t, int& channel, uint64_t& units, Time& until) const;
    void endBlock();
    void emit(Time t, const uint8_t* d, size_t n);
    void armBlockEnd();
    void dmaChanged();
    // Interrupts.
    void raiseIrq(bool wide);
    void ackIrq(bool wide);
    // ---- mixer ----
    void mixerReset();
    void mixerWrite(uint8_t reg, uint8_t v);
    uint8_t mixerRead(uint8_t reg) const;

    Machine& m_;
    Pic& pic_;
    Dma& dma_;
    SoundBlasterConfig cfg_;
    uint16_t version_ = 0;
    Timer blockTimer_;
    std::vector<AudioSink*> sinks_;

    // Command parser and buffers.
    uint8_t cmd_ = 0;
    bool haveCmd_ = false;
    int need_ = 0;
    std::vector<uint8_t> args_;
    std::deque<uint8_t> readBuf_;
    uint8_t lastRead_ = 0xFF;
    bool inReset_ = false;
    uint8_t testReg_ = 0;
    bool speaker_ = false;

    // Rate as programmed: bytes a second on DSPs below 4.00, frames a second on 4.xx.
    uint64_t rateNum_ = 1'000'000;
    uint64_t rateDen_ = 256 - 0xA5;
    uint32_t blockSize_ = 0x800;  // command 48h

    // Transfer.
    bool active_ = false;
    bool autoInit_ = false;
    bool autoFromBlockSize_ = false;
    bool exitAuto_ = false;
    bool highSpeed_ = false;
    bool stereo_ = false;      // 4.xx mode byte
    bool signed_ = false;
    bool wide_ = false;        // 16-bit samples from the 16-bit channel (4.xx)
    bool silence_ = false;     // command 80h: silence without DMA
    bool paused_ = false;
    bool stalled_ = false;
    uint32_t blockLen_ = 0, blockDone_ = 0, autoLen_ = 0;
    Time epoch_ = 0;
    uint64_t ticks_ = 0;       // samples moved since epoch_ (bytes in 8-bit transfers)
    bool contiguous_ = false;  // the next emitted chunk follows the last one
    AudioFormat lastFormat_{};
    // The format emit last worked out and what it was worked out from.
    AudioFormat emitFormat_{};
    int emitChannels_ = 0;
    uint64_t emitNum_ = 0, emitDen_ = 0;
    std::vector<uint8_t> buf_;
    bool inCatchUp_ = false;

    bool irq8_ = false, irq16_ = false, line_ = false;

    // Mixer.
    uint8_t mixIndex_ = 0;
    std::array<uint8_t, 256> mixer_{};
};

}  // namespace pel
