#include "capture.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace pel {

// Repeats each pixel k times sideways and leaves the height alone. With k = 2, source pixel 5
// fills output pixels 10 and 11, bytes 30 to 35.
std::vector<uint8_t> FrameDots(const VgaFrame& f, int& width, int& height) {
    int k = std::max(1, f.dotsPerPixel);
    width = f.width * k;
    height = f.height;
    std::vector<uint8_t> rgb(size_t(f.width) * size_t(f.height) * 3);
    f.toRgb24(rgb.data());
    if (k == 1) return rgb;
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
    for (size_t i = 0, n = size_t(f.width) * size_t(f.height); i < n; ++i)
        for (int j = 0; j < k; ++j) std::memcpy(&out[(i * size_t(k) + size_t(j)) * 3], &rgb[i * 3], 3);
    return out;
}

std::string WritePng(const std::string& path, const VgaFrame& f) {
    if (f.width <= 0 || f.height <= 0) return "no frame has been shown yet";
    int w, h;
    std::vector<uint8_t> rgb = FrameDots(f, w, h);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return "cannot write " + path + ": " + std::strerror(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        std::fclose(fp);
        return "out of memory writing " + path;
    }
    // libpng reports an error by jumping back here, so everything the cleanup needs is set before
    // this point and not changed after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return "cannot write " + path;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[size_t(y) * size_t(w) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may be written out only now, so a full disk can first show here.
    if (std::fclose(fp) != 0) return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

// The size goes in first, so a 2x1 and a 1x2 frame of one colour feed different input. Values are
// split low byte first, which makes the hash independent of the host's byte order.
uint64_t FrameHash(const VgaFrame& f) {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    mix(uint32_t(f.width));
    mix(uint32_t(f.height));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) mix(f.rgb(x, y));
    return h;
}

// The result has a fixed shape of 25 x 81 bytes: smaller screens are padded with spaces, and
// columns past 80 or rows past 25 are cut off.
std::string TextScreen(const VgaFrame& f) {
    if (!f.text || f.textColumns <= 0) return {};
    std::string s;
    int rows = std::min(25, f.textRows());
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            uint8_t ch = 0x20;
            if (r < rows && c < f.textColumns) ch = uint8_t(f.textCells[size_t(r * f.textColumns + c)]);
            s += char(ch);
        }
        s += '\n';
    }
    return s;
}

// ---------------------------------------------------------------- recording

Recorder::Recorder(std::string path) : path_(std::move(path)) {
    // Black: Y 16, Cb and Cr 128 (studio range).
    current_.assign(size_t(kWidth) * kHeight * 3 / 2, 128);
    std::memset(current_.data(), 16, size_t(kWidth) * kHeight);
}

Recorder::~Recorder() {
    if (pipe_) close();
    if (soundPipe_) pclose(soundPipe_);
}

namespace {
// Makes one shell word: it's becomes 'it'\''s', since a quote cannot be escaped inside single
// quotes.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

namespace {
// Whether a program of that name can be run from a directory of the PATH.
bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string file = (dir.empty() ? "." : dir) + "/" + program;
        if (access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool ExitedWell(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// x264's frame threads: past a dozen, at this picture size, more of them only
// wait on one another (each frame's rows on those of the frame it refers to)
// and lose the cores they need to other work on a busy machine.
int EncoderThreads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 12u)); }

// The frames go to ffmpeg in Matroska, as much of it as carries raw pictures
// with their times: an element is its ID, an eight-byte size and its payload.
std::string Bytes(uint64_t v, int n) {
    std::string s(size_t(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8) s[size_t(i)] = char(v & 255);
    return s;
}
std::string Id(uint32_t id) { return Bytes(id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1); }
std::string Size(uint64_t n) { return '\x01' + Bytes(n, 7); }
std::string Element(uint32_t id, const std::string& payload) { return Id(id) + Size(payload.size()) + payload; }
std::string Uint(uint32_t id, uint64_t v) { return Element(id, Bytes(v, 8)); }

// The stream's start: one uncompressed 4:2:0 video track, times in
// nanoseconds, and a segment whose size is unknown (it ends with the stream).
std::string MatroskaStart(int width, int height, uint64_t frameNs) {
    std::string s = Element(0x1A45DFA3, Uint(0x4286, 1) + Uint(0x42F7, 1) + Uint(0x42F2, 4) + Uint(0x42F3, 8) +
                                            Element(0x4282, "matroska") + Uint(0x4287, 4) + Uint(0x4285, 2));
    s += Id(0x18538067) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    s += Element(0x1549A966, Uint(0x2AD7B1, 1));
    const std::string video = Uint(0xB0, uint64_t(width)) + Uint(0xBA, uint64_t(height)) + Element(0x2EB524, "I420");
    s += Element(0x1654AE6B, Element(0xAE, Uint(0xD7, 1) + Uint(0x73C5, 1) + Uint(0x83, 1) +
                                               Element(0x86, "V_UNCOMPRESSED") + Uint(0x23E383, frameNs) +
                                               Element(0xE0, video)));
    return s;
}

// What comes before a picture of `bytes` at `ns`: a cluster of its own
// holding its time and a block of track 1, a key frame.
std::string MatroskaPicture(uint64_t ns, size_t bytes) {
    const std::string block = Id(0xA3) + Size(4 + bytes) + std::string("\x81\x00\x00\x80", 4);
    const std::string time = Uint(0xE7, ns);
    return Id(0x1F43B675) + Size(time.size() + block.size() + bytes) + time + block;
}
}  // namespace

bool Recorder::open(std::string& err) {
    if (!OnPath("ffmpeg")) {
        err = "ffmpeg is not on the PATH; it makes the recording";
        return false;
    }
    // The video and the sound go to files of their own; close() puts them
    // together.
    videoPath_ = path_ + ".video.mp4";
    soundPath_ = path_ + ".sound.m4a";
    // A missing or failing ffmpeg must show as an error, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Frames go in as studio-range YUV 4:2:0, converted here: half the bytes
    // of RGB through the pipe and no conversion pass inside ffmpeg.  A frame
    // the same as the one before is not sent: the frame rate filter repeats
    // each picture until the next one's time, so the encoder gets every
    // output frame as if all had been sent.
    const std::string rate = std::to_string(kRateNum) + "/" + std::to_string(kRateDen);
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f matroska -color_range tv -colorspace bt470bg -i - "
                      "-vf fps=" + rate + " -fps_mode passthrough";
    // Square pixels at 4:3, so every player shows it right without aspect
    // metadata; a key frame every 10 s.
    cmd += " -c:v libx264 -preset " + std::string(kPreset) + " -crf " + std::to_string(kCrf) +
           " -threads " + std::to_string(EncoderThreads()) + " -g 700 -pix_fmt yuv420p -f mp4 " + Quote(videoPath_);
    pipe_ = popen(cmd.c_str(), "w");
    started_ = std::chrono::steady_clock::now();
    if (!pipe_) {
        err = "cannot start ffmpeg: " + std::string(std::strerror(errno));
        return false;
    }
    // A frame is 2.3 MB: a wide pipe and whole frames a write keep the
    // copying through the kernel cheap.
    fcntl(fileno(pipe_), F_SETPIPE_SZ, 1 << 20);
    setvbuf(pipe_, nullptr, _IONBF, 0);
    const std::string start = MatroskaStart(kWidth, kHeight, FrameNanoseconds(1));
    if (std::fwrite(start.data(), 1, start.size(), pipe_) != start.size()) failed_ = true;
    return true;
}

uint64_t Recorder::FrameNanoseconds(uint64_t n) {
    return uint64_t(((unsigned __int128)n * uint64_t(kRateDen) * 2000000000u + uint64_t(kRateNum)) /
                    (2 * uint64_t(kRateNum)));
}

void Recorder::sound(int channels, uint32_t rate, const uint8_t* data, size_t n) {
    if (!pipe_ || soundFailed_ || n == 0) return;
    if (!soundPipe_) {
        // Encoded as it comes, on a core of its own: nothing of it is left
        // for the end but copying.
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f u8 -ar " + std::to_string(rate) + " -ac " +
                                std::to_string(channels) + " -i - -c:a aac -b:a 192k -f mp4 " + Quote(soundPath_);
        soundPipe_ = popen(cmd.c_str(), "w");
        if (!soundPipe_) {
            soundFailed_ = true;
            return;
        }
    }
    if (std::fwrite(data, 1, n, soundPipe_) != n) soundFailed_ = true;
}

void Recorder::emit(bool last) {
    if (!pipe_ || failed_) return;
    // The last frame goes whatever it shows: its time ends the stream.
    if (changed_ || last) {
        const std::string head = MatroskaPicture(FrameNanoseconds(written_), current_.size());
        if (std::fwrite(head.data(), 1, head.size(), pipe_) != head.size() ||
            std::fwrite(current_.data(), 1, current_.size(), pipe_) != current_.size()) {
            failed_ = true;
            return;
        }
        changed_ = false;
    }
    ++written_;
    // A progress line every 10 s of video: rewritten in place on a terminal,
    // a line each elsewhere.
    if (written_ - lastProgress_ >= 700) {
        const auto now = std::chrono::steady_clock::now();
        lastProgress_ = written_;
        const bool tty = isatty(2);
        std::fprintf(stderr, "%srecording %s: %llu s of video in %.1f s%s", tty ? "\r" : "", path_.c_str(),
                     (unsigned long long)(written_ * uint64_t(kRateDen) / uint64_t(kRateNum)),
                     std::chrono::duration<double>(now - started_).count(), tty ? "" : "\n");
        std::fflush(stderr);
    }
}

namespace {
// Studio-range BT.601, as video players expect from yuv420p.
inline uint8_t LumaOf(int r, int g, int b) { return uint8_t((66 * r + 129 * g + 25 * b + 128 + 16 * 256) >> 8); }
// The weights add up to zero, so any grey gives 128. The 128 * 256 keeps the sum positive before
// the shift: pure blue gives 240 and pure yellow 16.
inline uint8_t BlueDiffOf(int r, int g, int b) { return uint8_t((-38 * r - 74 * g + 112 * b + 128 + 128 * 256) >> 8); }
inline uint8_t RedDiffOf(int r, int g, int b) { return uint8_t((112 * r - 94 * g - 18 * b + 128 + 128 * 256) >> 8); }
}  // namespace

namespace {
// Box resampling from `from` source cells onto `to` output cells (from <= to):
// output cell i covers the source interval [i * from / to, (i + 1) * from / to),
// so every source cell covers the same output area; a cell that straddles two
// source cells mixes them by how much of it each covers.
std::vector<Recorder::Tap> BoxTaps(int from, int to) {
    std::vector<Recorder::Tap> taps(size_t(std::max(to, 0)));
    for (int i = 0; i < to; ++i) {
        Recorder::Tap& t = taps[size_t(i)];
        const int64_t lo = int64_t(i) * from, hi = int64_t(i + 1) * from;  // in source cells times `to`
        const int a = int(lo / to);
        t.a = uint16_t(std::min(a, from - 1));
        t.b = t.a;
        t.wa = 256;
        if (from < to && hi > int64_t(a + 1) * to && a + 1 < from) {
            t.b = uint16_t(a + 1);
            t.wa = uint16_t((int64_t(a + 1) * to - lo) * 256 / from);
        }
    }
    return taps;
}

// Each output cell from the one source cell under its centre.
std::vector<Recorder::Tap> CentreTaps(int from, int to) {
    std::vector<Recorder::Tap> taps(size_t(std::max(to, 0)));
    for (int i = 0; i < to; ++i) {
        const int a = int((int64_t(2 * i + 1) * from) / (2 * int64_t(to)));
        taps[size_t(i)].a = taps[size_t(i)].b = uint16_t(std::min(a, from - 1));
    }
    return taps;
}

inline uint8_t Mix(const Recorder::Tap& t, const uint8_t* v) {
    return t.wa == 256 ? v[t.a] : uint8_t((t.wa * v[t.a] + (256 - t.wa) * v[t.b] + 128) >> 8);
}
}  // namespace

void Recorder::frame(const VgaFrame& f) {
    // Every output frame whose time came before this frame was complete shows
    // the frame before it.
    auto outTime = [](uint64_t n) {
        return Time((unsigned __int128)n * kPicosPerSecond * uint64_t(kRateDen) / uint64_t(kRateNum));
    };
    while (outTime(written_) < f.time && pipe_ && !failed_) emit();
    if (f.width <= 0 || f.height <= 0) return;
    // The resampling taps depend on the source size alone.
    const bool resized = tapsFor_[0] != f.width || tapsFor_[1] != f.height;
    if (resized) {
        columnTaps_ = BoxTaps(f.width, kWidth);
        pairTaps_ = BoxTaps(f.width, kWidth / 2);
        rowTaps_ = BoxTaps(f.height, kHeight);
        // A row of colour samples takes the colour of the line under its
        // centre: a line one scan line tall covers 2.7 output rows, so it
        // always holds a sample's centre and keeps its colour whole.
        rowPairTaps_ = CentreTaps(f.height, kHeight / 2);
        tapsFor_[0] = f.width;
        tapsFor_[1] = f.height;
        seenPixels_.assign(f.pixels.size(), 0);
        seenLineKey_.assign(size_t(f.height), 0);
    }
    // Each palette's colours in Y, Cb and Cr, worked out once a frame.
    yccOf_.assign(f.palettes.size(), {});
    yccDone_.assign(f.palettes.size(), false);
    auto ycc = [&](uint16_t p) -> const std::array<uint32_t, 256>& {
        if (!yccDone_[p]) {
            for (int i = 0; i < 256; ++i) {
                const uint32_t c = f.palettes[p][size_t(i)];
                const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), bl = int(c & 255);
                yccOf_[p][size_t(i)] = uint32_t(LumaOf(r, g, bl)) | uint32_t(BlueDiffOf(r, g, bl)) << 8 |
                                       uint32_t(RedDiffOf(r, g, bl)) << 16;
            }
            yccDone_[p] = true;
        }
        return yccOf_[p];
    };
    static const std::array<uint32_t, 256> kBlack = [] {
        std::array<uint32_t, 256> a{};
        a.fill(16u | 128u << 8 | 128u << 16);
        return a;
    }();
    // Across: each source line in Y at the output width and in Cb and Cr at
    // half of it (a colour sample covers two output columns).
    const size_t w = size_t(f.width), half = size_t(kWidth / 2);
    lineY_.resize(size_t(f.height) * kWidth);
    lineCb_.resize(size_t(f.height) * half);
    lineCr_.resize(size_t(f.height) * half);
    std::vector<uint8_t> y(w), cb(w), cr(w);
    // Only the lines that differ from the last frame's are scaled again: a
    // line is the same when its pixels and its palette's colours are.
    std::vector<uint64_t> paletteKey(f.palettes.size());
    for (size_t p = 0; p < f.palettes.size(); ++p) {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t c : f.palettes[p]) h = (h ^ c) * 1099511628211ull;
        paletteKey[p] = h | 1;  // never 0, the key of a line not seen yet
    }
    lineChanged_.assign(size_t(f.height), 0);
    for (int sy = 0; sy < f.height; ++sy) {
        const uint16_t p = f.linePalette[size_t(sy)];
        const uint8_t* src = &f.pixels[size_t(sy) * w];
        const uint64_t key = p == VgaFrame::kBlankLine ? 2 : paletteKey[p];
        uint8_t* seen = &seenPixels_[size_t(sy) * w];
        if (!resized && seenLineKey_[size_t(sy)] == key && std::memcmp(seen, src, w) == 0) continue;
        seenLineKey_[size_t(sy)] = key;
        std::memcpy(seen, src, w);
        lineChanged_[size_t(sy)] = 1;
        changed_ = true;
        const std::array<uint32_t, 256>& lut = p == VgaFrame::kBlankLine ? kBlack : ycc(p);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = lut[src[x]];
            y[x] = uint8_t(v);
            cb[x] = uint8_t(v >> 8);
            cr[x] = uint8_t(v >> 16);
        }
        uint8_t* oy = &lineY_[size_t(sy) * kWidth];
        for (int x = 0; x < kWidth; ++x) oy[x] = Mix(columnTaps_[size_t(x)], y.data());
        uint8_t* ocb = &lineCb_[size_t(sy) * half];
        uint8_t* ocr = &lineCr_[size_t(sy) * half];
        for (size_t x = 0; x < half; ++x) {
            ocb[x] = Mix(pairTaps_[x], cb.data());
            ocr[x] = Mix(pairTaps_[x], cr.data());
        }
    }
    // Down: each output row, and each row of colour samples (two output
    // rows), from the source lines it covers.
    uint8_t* lumaPlane = current_.data();
    uint8_t* cbPlane = lumaPlane + size_t(kWidth) * kHeight;
    uint8_t* crPlane = cbPlane + half * (kHeight / 2);
    auto mixRows = [this](const Tap& t, const uint8_t* rows, size_t n, uint8_t* out) {
        if (!lineChanged_[t.a] && !lineChanged_[t.b]) return;
        const uint8_t* a = rows + t.a * n;
        if (t.wa == 256) {
            std::memcpy(out, a, n);
            return;
        }
        const uint8_t* b = rows + t.b * n;
        const int wa = t.wa, wb = 256 - t.wa;
        for (size_t x = 0; x < n; ++x) out[x] = uint8_t((wa * a[x] + wb * b[x] + 128) >> 8);
    };
    for (int oy = 0; oy < kHeight; ++oy)
        mixRows(rowTaps_[size_t(oy)], lineY_.data(), size_t(kWidth), lumaPlane + size_t(oy) * kWidth);
    for (int oy = 0; oy < kHeight / 2; ++oy) {
        mixRows(rowPairTaps_[size_t(oy)], lineCb_.data(), half, cbPlane + size_t(oy) * half);
        mixRows(rowPairTaps_[size_t(oy)], lineCr_.data(), half, crPlane + size_t(oy) * half);
    }
}

std::string Recorder::close() {
    if (!pipe_) return {};
    emit(true);  // the last frame on screen
    const bool videoWritten = ExitedWell(pclose(pipe_)) && !failed_;
    pipe_ = nullptr;
    const bool withSound = soundPipe_ != nullptr;
    bool soundWritten = !soundFailed_;
    if (soundPipe_) soundWritten = ExitedWell(pclose(soundPipe_)) && soundWritten;
    soundPipe_ = nullptr;
    if (lastProgress_) std::fprintf(stderr, "\n");
    std::string err;
    if (!videoWritten) err = failed_ ? "ffmpeg stopped taking frames for " + path_ : "ffmpeg failed to write " + path_;
    else if (!soundWritten) err = "ffmpeg failed to encode the sound of " + path_;
    if (err.empty()) {
        // Both streams copied, with the index in front, so that a player can
        // start before it has the whole file.
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(videoPath_);
        if (withSound) cmd += " -i " + Quote(soundPath_) + " -shortest";
        cmd += " -c copy -movflags +faststart " + Quote(path_);
        if (!ExitedWell(std::system(cmd.c_str())))
            err = withSound ? "ffmpeg failed to add the sound to " + path_ : "ffmpeg failed to write " + path_;
    }
    std::remove(videoPath_.c_str());
    if (withSound) std::remove(soundPath_.c_str());
    return err;
}

}  // namespace pel
