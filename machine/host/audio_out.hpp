// Real-time sound: what the DSP plays, resampled to the host audio device's
// rate, with the virtual clock held in step with the device.  The device's
// consumption is the clock: virtual time may run ahead of what the device has
// played by a short latency and then waits; when something else holds virtual
// time back (a window paced by the wall clock whose clock runs slower than
// the device's), the resampling ratio leans a little so the queue never runs
// dry.  With no real device (SDL's dummy driver) the wall clock paces the
// machine instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.hpp"
#include "soundblaster/soundblaster.hpp"
#include "wall_clock.hpp"

namespace pel {

class AudioOutput : public AudioSink {
public:
    AudioOutput(Machine& m, SoundBlaster* sb);
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the default audio device, or SDL's dummy driver when that fails.
    bool open(std::string& err);
    // Lets the queued sound play out and closes the device.
    void close();
    void played(Time t, const AudioFormat& format, bool contiguous, const uint8_t* data, size_t n) override;
    const std::string& driver() const { return driver_; }
    // How often the device found nothing queued (the machine fell behind).
    uint64_t underruns() const { return underruns_; }
    // The machine is behind the device: less than half the low mark queued
    // (paced by the wall clock: two frames behind it).
    bool behind() const;

private:
    void pace();
    void point(double t, float l, float r);
    void silenceTo(double t);
    void flush();
    double seconds(Time t) const { return double(t - start_) / double(kPicosPerSecond); }

    Machine& m_;
    SoundBlaster* sb_;
    Timer pacer_;
    uint32_t dev_ = 0;
    int rate_ = 48000;
    std::string driver_;
    Time start_ = 0;
    // Resampler: linear between the DSP's frames, at device frames.
    double outT_ = 0;              // virtual seconds of the next device frame
    double step_ = 1.0 / 48000;
    double lean_ = 1.0;            // device frames per virtual frame time (queue control)
    double prevT_ = 0;
    float prevL_ = 0, prevR_ = 0;
    double lastEnd_ = 0;           // where the DSP's last frame ended
    std::vector<uint8_t> carry_;
    std::vector<int16_t> out_;
    uint64_t underruns_ = 0;
    bool wallPaced_ = false;
    WallClock wall_{m_};
};

}  // namespace pel
