// Frame capture for the front-ends and tests: PNG files, the text screen as
// code page 437 bytes, a pixel hash, and a video recording through ffmpeg.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vga/vga.hpp"

namespace pel {

// The frame in screen dots (a 256-colour pixel is two dots wide) as packed
// RGB; width and height receive the size.
std::vector<uint8_t> FrameDots(const VgaFrame& f, int& width, int& height);
// Writes the frame as an RGB PNG in screen dots.  Returns an error text,
// empty on success.
std::string WritePng(const std::string& path, const VgaFrame& f);
// FNV-1a over the frame's size and the colour of every pixel.
uint64_t FrameHash(const VgaFrame& f);
// The 80x25 text screen the frame showed: 25 lines of code page 437 bytes,
// each ending in a newline.  Empty when the frame is not a text frame.
std::string TextScreen(const VgaFrame& f);

// Pipes frames into ffmpeg at the VGA's 70.086 Hz, scaled to one fixed size
// and converted to studio-range YUV 4:2:0 here, into an H.264 MP4.  Frames are taken at the output rate from
// virtual time, so frames of another rate or a pause in scan-out keep the
// recording in step with the machine's clock.
class Recorder {
public:
    // The output frame rate: 25,175,000 / (800 x 449) Hz.
    static constexpr int64_t kRateNum = 125875;
    static constexpr int64_t kRateDen = 1796;
    // Square pixels at 4:3: a 720-dot text line is doubled exactly, so one
    // dot is one colour sample wide; a 320-pixel line is scaled by 4.5 and
    // 400 lines by 2.7, each source pixel covering the same area.
    static constexpr int kWidth = 1440, kHeight = 1080;
    // Dithered pictures and palette fades keep their detail at quality 23;
    // above it the dither smears.
    static constexpr const char* kPreset = "veryfast";
    static constexpr int kCrf = 23;
    // One output cell from at most two source cells: (wa * a + (256 - wa) * b) / 256.
    struct Tap {
        uint16_t a = 0, b = 0;
        uint16_t wa = 256;
    };

    explicit Recorder(std::string path);
    ~Recorder();
    bool open(std::string& err);
    // Called for every completed frame.
    void frame(const VgaFrame& f);
    // The sound track, 8-bit unsigned PCM, as it is played: encoded to AAC
    // while the recording runs and muxed in when it closes.  The format of
    // the first call holds throughout.  Without it the video is silent.
    void sound(int channels, uint32_t rate, const uint8_t* data, size_t n);
    // Ends the recording; returns an error text, empty on success.
    std::string close();
    uint64_t framesWritten() const { return written_; }

private:
    // The output frame `written_`: the frame on screen.
    void emit(bool last = false);
    // When output frame `n` starts, to the nearest nanosecond.
    static uint64_t FrameNanoseconds(uint64_t n);
    std::string path_, videoPath_, soundPath_;
    FILE* pipe_ = nullptr;
    FILE* soundPipe_ = nullptr;  // the sound encoder's input, once sound came
    bool soundFailed_ = false;
    std::vector<uint8_t> current_;  // the frame on screen, kWidth x kHeight YUV 4:2:0
    bool changed_ = true;           // since it was last sent
    // Across: output columns and colour-sample columns; down: output rows
    // and colour-sample rows; for the source size in tapsFor_.
    std::vector<Tap> columnTaps_, pairTaps_, rowTaps_, rowPairTaps_;
    int tapsFor_[2] = {0, 0};
    std::vector<uint8_t> lineY_, lineCb_, lineCr_;  // each source line resampled across
    // The last frame's lines as scaled: pixels and palette key, and which
    // lines this frame changed.
    std::vector<uint8_t> seenPixels_;
    std::vector<uint64_t> seenLineKey_;
    std::vector<uint8_t> lineChanged_;
    std::vector<std::array<uint32_t, 256>> yccOf_;  // per palette: Y | Cb << 8 | Cr << 16
    std::vector<bool> yccDone_;
    uint64_t written_ = 0;
    uint64_t lastProgress_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool failed_ = false;
};

}  // namespace pel
