// Writes what the DSP plays to a WAV file: 8-bit unsigned PCM in the format
// of the first sound played (mono or stereo, the header holding the nearest
// whole rate), byte for byte as the DSP took it from memory, with silence
// (80h) for the virtual time in which the DSP played nothing.  A pause
// shorter than half a frame (a DSP re-armed between blocks) adds nothing, so
// the bytes of back-to-back blocks stay exactly as played.  Sound played
// later in another format is converted to the file's format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soundblaster/soundblaster.hpp"

namespace pel {

class WavWriter : public AudioSink {
public:
    WavWriter() = default;
    ~WavWriter() override;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates the file; `start` is the virtual time the recording covers from.
    bool open(const std::string& path, Time start, std::string& err);
    // No file: the bytes the file's data would hold go to `out` as they would
    // be written, in format(), and finish() adds no header.
    using Stream = std::function<void(const AudioFormat& format, const uint8_t* data, size_t n)>;
    void openStream(Stream out, Time start);
    bool isOpen() const { return file_ != nullptr || stream_ != nullptr; }
    void played(Time t, const AudioFormat& format, bool contiguous, const uint8_t* data, size_t n) override;
    // Silence up to `end`, then the header; closes the file.  False with
    // `err` set when a write failed.
    bool finish(Time end, std::string& err);

    const AudioFormat& format() const { return fmt_; }
    uint64_t dataBytes() const { return dataBytes_; }

private:
    void silenceUntil(Time t);
    void put(const uint8_t* d, size_t n);
    void flush();
    void write(const uint8_t* d, size_t n);
    void putConverted(const AudioFormat& f, const uint8_t* d, size_t n);
    void fixFormat(const AudioFormat& f);

    std::FILE* file_ = nullptr;
    Stream stream_;
    std::string path_;
    bool failed_ = false;
    bool haveFormat_ = false;
    AudioFormat fmt_{};
    // The last sound written (or the recording's start, with no bytes); its
    // end is worked out only when a pause follows.
    struct Chunk {
        Time start;
        uint64_t bytes, byteRateNum, rateDen;
        Time end() const { return bytes ? EventTime(start, bytes, byteRateNum, rateDen) : start; }
    };
    Chunk last_{0, 0, 1, 1};
    uint64_t dataBytes_ = 0;
    static constexpr size_t kPendingBytes = 65536;
    std::unique_ptr<uint8_t[]> pending_;  // bytes not yet written to the file
    size_t pendingLen_ = 0;
    // Conversion of sound in another format than the file's.
    std::vector<uint8_t> carry_;  // bytes of an incomplete input frame
    double phase_ = 0;            // output frames owed to the input so far
};

}  // namespace pel
