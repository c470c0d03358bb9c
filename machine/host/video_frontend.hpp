// What the host does with the frames: the real-time window, PNG frames and
// shots, text screens and the video recording.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine.hpp"

namespace pel {

class Pc;
class Recorder;
class Window;
struct HostOptions;

class VideoFrontend {
public:
    VideoFrontend(Pc& pc, const HostOptions& opt);
    ~VideoFrontend();
    VideoFrontend(const VideoFrontend&) = delete;
    VideoFrontend& operator=(const VideoFrontend&) = delete;

    // Opens the window (when asked for and a display is there), the
    // recording and the capture timers.  False with a message in `err`.
    bool start(std::string& err);
    // The first program has ended: the "end" shots and screens, the end of
    // the recording.  Returns the errors met, one a line (empty: none).
    std::string finish();
    bool windowed() const { return window_ != nullptr; }
    bool recording() const { return recorder_ != nullptr; }
    // The recording's sound track as it is played: 8-bit unsigned PCM.
    void recordSound(int channels, uint32_t rate, const uint8_t* data, size_t n);
    // The sound device's clock paces virtual time; the window only follows,
    // and drops frames while `behind` says the machine lags the device.
    void followAudioClock(std::function<bool()> behind);

private:
    struct Capture;
    void onFrame();
    bool wanted(uint64_t number, Time start, Time period);
    void take(Capture& c);

    Pc& pc_;
    const HostOptions& opt_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<Recorder> recorder_;
    std::vector<std::unique_ptr<Capture>> captures_;
    std::string errors_;
    bool framesFailed_ = false;  // a frame could not be written: no more tried
};

}  // namespace pel
