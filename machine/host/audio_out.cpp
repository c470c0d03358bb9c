#include "audio_out.hpp"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace pel {

namespace {
constexpr Time kPacePeriod = 5 * kMicrosecond * 1000;  // 5 ms of virtual time
constexpr double kLow = 0.080;     // below this much queued sound the ratio leans
constexpr double kHigh = 0.160;    // above it virtual time waits for the device
constexpr double kPrefill = 0.120;
constexpr double kMaxLean = 0.002;
constexpr int kFrameBytes = 4;     // 16-bit stereo

uint32_t OpenDevice(int& rate) {
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev) rate = have.freq;
    return dev;
}
}  // namespace

AudioOutput::AudioOutput(Machine& m, SoundBlaster* sb) : m_(m), sb_(sb), pacer_([this] { pace(); }) {
    m_.addTimer(&pacer_);
}

AudioOutput::~AudioOutput() {
    close();
    m_.removeTimer(&pacer_);
}

bool AudioOutput::open(std::string& err) {
    // A host without sound hardware or a sound server: straight to the dummy
    // driver, without the noise of the real drivers failing one by one.
    if (!std::getenv("SDL_AUDIODRIVER") && access("/dev/snd", F_OK) != 0 && !std::getenv("PULSE_SERVER"))
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        dev_ = OpenDevice(rate_);
        if (!dev_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (!dev_) {
        // No usable sound device here: SDL's dummy driver keeps the timing.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            err = std::string("no audio output: ") + SDL_GetError();
            return false;
        }
        dev_ = OpenDevice(rate_);
        if (!dev_) {
            err = std::string("no audio output: ") + SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
    }
    const char* drv = SDL_GetCurrentAudioDriver();
    driver_ = drv ? drv : "";
    // SDL's dummy driver takes sound by its own sleeps, a percent or so off
    // the wall clock: with no real device the wall clock paces the machine.
    wallPaced_ = driver_ == "dummy";
    wall_.start();
    start_ = m_.now();
    step_ = 1.0 / rate_;
    std::vector<int16_t> quiet(size_t(kPrefill * rate_) * 2, 0);
    SDL_QueueAudio(dev_, quiet.data(), uint32_t(quiet.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(dev_, 0);
    if (sb_) sb_->addSink(this);
    m_.arm(pacer_, m_.now() + kPacePeriod);
    return true;
}

void AudioOutput::close() {
    if (!dev_) return;
    if (sb_) {
        sb_->catchUp();
        sb_->removeSink(this);
    }
    if (!wallPaced_) silenceTo(std::max(lastEnd_, seconds(m_.now())) + 0.010);  // end on silence, without a click
    flush();
    m_.disarm(pacer_);
    // Let what is queued play out (bounded, in case the device stopped taking sound).
    uint32_t startMs = SDL_GetTicks();
    while (SDL_GetQueuedAudioSize(dev_) > 0 && SDL_GetTicks() - startMs < 500) SDL_Delay(5);
    SDL_CloseAudioDevice(dev_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    dev_ = 0;
}

void AudioOutput::point(double t, float l, float r) {
    while (outT_ < t) {
        double f = t > prevT_ ? (outT_ - prevT_) / (t - prevT_) : 1.0;
        f = std::clamp(f, 0.0, 1.0);
        float ol = float(prevL_ + (l - prevL_) * f), orr = float(prevR_ + (r - prevR_) * f);
        out_.push_back(int16_t(std::clamp(ol, -1.0f, 1.0f) * 32767));
        out_.push_back(int16_t(std::clamp(orr, -1.0f, 1.0f) * 32767));
        outT_ += step_;
    }
    prevT_ = t;
    prevL_ = l;
    prevR_ = r;
}

void AudioOutput::silenceTo(double t) {
    if (prevT_ < lastEnd_) point(lastEnd_, 0, 0);  // the last frame fades over its own length
    if (t > lastEnd_) {
        point(t, 0, 0);
        lastEnd_ = t;
    }
}

void AudioOutput::played(Time t, const AudioFormat& f, bool contiguous, const uint8_t* d, size_t n) {
    if (!dev_ || wallPaced_) return;  // nobody hears the dummy device
    const double ts = seconds(t);
    if (!contiguous) {
        carry_.clear();
        silenceTo(ts);
    }
    const double byteDur = double(f.rateDen) / double(f.byteRateNum());
    const size_t ch = size_t(f.channels);
    for (size_t i = 0; i < n; ++i) {
        carry_.push_back(d[i]);
        if (carry_.size() < ch) continue;
        // The frame started with its first byte.
        double ft = ts + (double(i + 1) - double(ch)) * byteDur;
        float l = (int(carry_[0]) - 128) / 128.0f;
        float r = ch > 1 ? (int(carry_[1]) - 128) / 128.0f : l;
        carry_.clear();
        point(ft, l, r);
        lastEnd_ = ft + byteDur * double(ch);
    }
    if (out_.size() >= size_t(rate_) / 10) flush();
}

void AudioOutput::flush() {
    if (out_.empty() || !dev_) return;
    SDL_QueueAudio(dev_, out_.data(), uint32_t(out_.size() * sizeof(int16_t)));
    out_.clear();
}

bool AudioOutput::behind() const {
    if (wallPaced_) return dev_ && wall_.late();
    return dev_ && double(SDL_GetQueuedAudioSize(dev_)) / kFrameBytes / rate_ < kLow / 2;
}

void AudioOutput::pace() {
    if (wallPaced_) {
        wall_.pace();
        m_.arm(pacer_, m_.now() + kPacePeriod);
        return;
    }
    if (SDL_GetQueuedAudioSize(dev_) == 0) ++underruns_;
    if (sb_) sb_->catchUp();
    const double now = seconds(m_.now());
    if (lastEnd_ < now) silenceTo(now);  // the DSP is not playing
    flush();
    auto queued = [this] { return double(SDL_GetQueuedAudioSize(dev_)) / kFrameBytes / rate_; };
    double q = queued();
    // Something else holds virtual time back: make a little more sound per
    // virtual second rather than let the device run dry.
    lean_ = q < kLow ? 1.0 + kMaxLean * (kLow - q) / kLow : 1.0;
    step_ = 1.0 / (rate_ * lean_);
    // Virtual time waits while the device has more than enough to play.
    uint32_t startMs = SDL_GetTicks();
    double before = q;
    while (q > kHigh) {
        SDL_Delay(1);
        q = queued();
        if (q < before) {
            before = q;
            startMs = SDL_GetTicks();
        } else if (SDL_GetTicks() - startMs > 250) {
            break;  // the device takes nothing: do not hang the machine on it
        }
    }
    m_.arm(pacer_, m_.now() + kPacePeriod);
}

}  // namespace pel
