/*
 * Gathers the bytes of successive sounds in a 64 KB buffer and hands them on in order to a file or
 * a stream callback, with pauses filled in as silence. The first sound fixes the format; later
 * sound in that format goes through unchanged and the rest is resampled. last_ holds where sound
 * ended in virtual time, dataBytes_ where the output stands within a frame. finish() must come
 * last, since it writes the real header.
 */
#include "wav_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pel {

namespace {
constexpr uint8_t kSilence = 0x80;
constexpr size_t kHeaderSize = 44;

void le16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
    le16(p, v);
    le16(p + 2, v >> 16);
}
}  // namespace

WavWriter::~WavWriter() {
    if (!file_) return;
    flush();
    std::fclose(file_);
}

void WavWriter::openStream(Stream out, Time start) {
    stream_ = std::move(out);
    last_ = {start, 0, 1, 1};
}

void WavWriter::write(const uint8_t* d, size_t n) {
    if (stream_) stream_(fmt_, d, n);
    else if (std::fwrite(d, 1, n, file_) != n) failed_ = true;
}

bool WavWriter::open(const std::string& path, Time start, std::string& err) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    last_ = {start, 0, 1, 1};
    // Zeros hold the place of the header, since the format and the data length are known only in
    // finish(), which seeks back to fill it in.
    uint8_t header[kHeaderSize] = {};
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
    return true;
}

void WavWriter::put(const uint8_t* d, size_t n) {
    // The DSP plays a few bytes at a time: they gather here and go to the
    // file in large writes.
    if (pendingLen_ + n > kPendingBytes) flush();
    // A block this large has just forced a flush above, so writing it directly keeps the byte
    // order.
    if (n > kPendingBytes) {
        write(d, n);
    } else {
        if (!pending_) pending_ = std::make_unique<uint8_t[]>(kPendingBytes);
        std::memcpy(pending_.get() + pendingLen_, d, n);
        pendingLen_ += n;
    }
    dataBytes_ += n;
}

void WavWriter::flush() {
    if (pendingLen_) write(pending_.get(), pendingLen_);
    pendingLen_ = 0;
}

void WavWriter::silenceUntil(Time t) {
    static const std::vector<uint8_t> quiet(4096, kSilence);
    // Complete a frame left half written.
    size_t ch = size_t(fmt_.channels);
    if (dataBytes_ % ch) put(quiet.data(), ch - dataBytes_ % ch);
    const Time lastEnd = last_.end();
    if (t <= lastEnd) return;
    // Whole frames of the pause, rounded to the nearest.
    const unsigned __int128 twice = (unsigned __int128)(t - lastEnd) * fmt_.rateNum * 2 / ((unsigned __int128)kPicosPerSecond * fmt_.rateDen);
    // At 8000 frames a second a pause of 100 microseconds is 0.8 of a frame: twice is 1 and one
    // frame is written. At 50 microseconds twice is 0 and none is.
    uint64_t bytes = uint64_t((twice + 1) / 2) * ch;
    last_ = {t, 0, 1, 1};
    while (bytes) {
        size_t n = size_t(std::min<uint64_t>(bytes, quiet.size()));
        put(quiet.data(), n);
        bytes -= n;
    }
}

void WavWriter::fixFormat(const AudioFormat& f) {
    fmt_ = f;
    haveFormat_ = true;
}

void WavWriter::putConverted(const AudioFormat& f, const uint8_t* d, size_t n) {
    const size_t outCh = size_t(fmt_.channels);
    if (dataBytes_ % outCh) {
        static const uint8_t pad[2] = {kSilence, kSilence};
        put(pad, outCh - dataBytes_ % outCh);
    }
    // Output frames due for one input frame: 2.0 from 11025 to 22050 Hz writes each frame twice,
    // 0.5 the other way writes every second one. phase_ keeps the fraction between calls.
    const double step = fmt_.frameRate() / f.frameRate();
    for (size_t i = 0; i < n; ++i) {
        carry_.push_back(d[i]);
        if (carry_.size() < size_t(f.channels)) continue;
        uint8_t l = carry_[0], r = f.channels > 1 ? carry_[1] : carry_[0];
        carry_.clear();
        phase_ += step;
        while (phase_ >= 1.0) {
            phase_ -= 1.0;
            if (outCh == 1) {
                uint8_t m = uint8_t((unsigned(l) + unsigned(r) + 1) / 2);
                put(&m, 1);
            } else {
                uint8_t fr[2] = {l, r};
                put(fr, 2);
            }
        }
    }
}

void WavWriter::played(Time t, const AudioFormat& f, bool contiguous, const uint8_t* d, size_t n) {
    if (!isOpen()) return;
    bool first = !haveFormat_;
    // The format must be set before silenceUntil(), which counts the pause in frames of the file.
    if (first) fixFormat(f);
    if (!contiguous || first) {
        carry_.clear();
        phase_ = 0;
        silenceUntil(t);
    }
    if (f == fmt_) put(d, n);
    else putConverted(f, d, n);
    // The rate is that of the sound as played, not the file's, since n counts input bytes.
    last_ = {t, n, f.byteRateNum(), f.rateDen};
}

bool WavWriter::finish(Time end, std::string& err) {
    if (!isOpen()) return true;
    // With no sound at all, the whole recording becomes silence in the default format.
    if (!haveFormat_) fixFormat(AudioFormat{});
    silenceUntil(end);
    flush();
    if (stream_) {
        stream_ = nullptr;
        return true;
    }
    uint64_t data = dataBytes_;
    // RIFF chunks are padded to an even length: 5 data bytes give a data size of 5, one pad byte
    // and a RIFF size of 36 + 5 + 1 = 42.
    if (data & 1) {
        uint8_t pad = 0;
        if (std::fwrite(&pad, 1, 1, file_) != 1) failed_ = true;
    }
    // Capped so that the RIFF size, up to 37 more, still fits 32 bits.
    uint32_t size32 = data > 0xFFFFFFFFull - 64 ? uint32_t(0xFFFFFFFFu - 64) : uint32_t(data);
    uint8_t h[kHeaderSize];
    std::memcpy(h, "RIFF", 4);
    le32(h + 4, uint32_t(36 + size32 + (size32 & 1)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1);  // PCM
    le16(h + 22, uint32_t(fmt_.channels));
    le32(h + 24, fmt_.nearestRate());
    le32(h + 28, fmt_.nearestRate() * uint32_t(fmt_.channels));
    le16(h + 32, uint32_t(fmt_.channels));
    le16(h + 34, 8);
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, size32);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) {
        err = "writing " + path_ + " failed";
        return false;
    }
    return true;
}

}  // namespace pel
