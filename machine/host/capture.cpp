/*
 * Turns a finished VGA frame into a picture, a hash, text or video. The free functions keep no
 * state; Recorder holds one converted picture in current_. frame() first writes that picture once
 * for each output time that has passed and only then replaces it, so written_ is also the
 * recording's clock. The order is open(), frame() as frames complete, then close(), which writes
 * the last picture and adds the sound. A failed write sets failed_, which stops further writing
 * and is reported by close().
 */
#include "capture.hpp"

#include <png.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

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

Recorder::Recorder(std::string path, std::string audioWav) : path_(std::move(path)), audio_(std::move(audioWav)) {
    // Black: Y 16, Cb and Cr 128 (studio range).
    current_.assign(size_t(kWidth) * kHeight * 3 / 2, 128);
    // The Y plane comes first, 288,000 bytes, followed by Cb and Cr with 72,000 each; frame()
    // relies on the same layout.
    std::memset(current_.data(), 16, size_t(kWidth) * kHeight);
}

// An error text from this close() is lost; a caller who needs it must call close() first.
Recorder::~Recorder() {
    if (pipe_) close();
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
    // The <= lets an empty last entry, as in "/bin:", take its turn; an empty entry means the
    // current directory.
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
}  // namespace

bool Recorder::open(std::string& err) {
    if (!OnPath("ffmpeg")) {
        err = "ffmpeg is not on the PATH; it makes the recording";
        return false;
    }
    // The video goes to a file of its own; close() muxes in the sound, if any.
    videoPath_ = path_ + ".video.mp4";
    // A missing or failing ffmpeg must show as an error, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Frames go in as studio-range YUV 4:2:0, converted here: half the bytes
    // of RGB through the pipe and no conversion pass inside ffmpeg.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -color_range tv "
                      "-colorspace bt470bg -s " +
                      std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + std::to_string(kRateNum) +
                      "/" + std::to_string(kRateDen) + " -i -";
    // 720x400 with pixels 20:27 wide shows as 4:3.
    cmd += " -vf setsar=20/27 -c:v libx264 -preset ultrafast -crf 18 -f mp4 " + Quote(videoPath_);
    // This starts a shell, so it can succeed even when ffmpeg then fails; such a failure shows in
    // a later write or in pclose().
    pipe_ = popen(cmd.c_str(), "w");
    started_ = std::chrono::steady_clock::now();
    if (!pipe_) {
        err = "cannot start ffmpeg: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

void Recorder::emit() {
    if (!pipe_ || failed_) return;
    if (std::fwrite(current_.data(), 1, current_.size(), pipe_) != current_.size()) {
        failed_ = true;
        return;
    }
    ++written_;
    // A progress line every 10 s of video: rewritten in place on a terminal,
    // a line each elsewhere.
    if (written_ - lastProgress_ >= 700) {
        const auto now = std::chrono::steady_clock::now();
        lastProgress_ = written_;
        const bool tty = isatty(2);
        // Whole seconds, rounded down: 700 frames are 700 * 1796 / 125875 = 9.99 s and print as 9.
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

void Recorder::frame(const VgaFrame& f) {
    // Every output frame whose time came before this frame was complete shows
    // the frame before it.
    auto outTime = [](uint64_t n) {
        // Worked out from the frame number each time, so rounding does not add up; 128 bits keep
        // the product from wrapping in a long recording. Frame 1 falls at about 14.27 ms.
        return Time((unsigned __int128)n * kPicosPerSecond * uint64_t(kRateDen) / uint64_t(kRateNum));
    };
    while (outTime(written_) < f.time && pipe_ && !failed_) emit();
    // Tested after the loop above, so an empty frame still moves the recording forward with the
    // old picture.
    if (f.width <= 0 || f.height <= 0) return;
    // Which source pixel each output column shows, and each palette's
    // colours in Y, Cb and Cr, worked out once a frame.
    if (columnsFor_ != f.width) {
        columnOf_.resize(size_t(kWidth));
        // At 640 pixels, columns 0 to 8 show pixels 0, 0, 1, 2, 3, 4, 5, 6, 7: one in nine is
        // doubled. The result stays below f.width.
        for (int x = 0; x < kWidth; ++x) columnOf_[size_t(x)] = uint16_t(x * f.width / kWidth);
        columnsFor_ = f.width;
    }
    // Sized here and not again during the frame, because lut below keeps pointers into yccOf_. Old
    // entries are dropped since the next frame may bring other colours.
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
    // All 256 entries are black, so a blank line needs no test per pixel, whatever its pixel bytes
    // hold.
    static const std::array<uint32_t, 256> kBlack = [] {
        std::array<uint32_t, 256> a{};
        a.fill(16u | 128u << 8 | 128u << 16);
        return a;
    }();
    uint8_t* lumaPlane = current_.data();
    uint8_t* cbPlane = lumaPlane + size_t(kWidth) * kHeight;
    uint8_t* crPlane = cbPlane + size_t(kWidth / 2) * (kHeight / 2);
    // Two rows at a time: each pair of rows shares one row of colour samples,
    // the mean of its four pixels' samples.
    for (int y = 0; y < kHeight; y += 2) {
        const std::array<uint32_t, 256>* lut[2];
        const uint8_t* src[2];
        for (int k = 0; k < 2; ++k) {
            // Nearest row above: 200 source rows are each shown twice, while of 480 rows one in
            // six is skipped.
            const int sy = (y + k) * f.height / kHeight;
            const uint16_t p = f.linePalette[size_t(sy)];
            lut[k] = p == VgaFrame::kBlankLine ? &kBlack : &ycc(p);
            src[k] = &f.pixels[size_t(sy) * size_t(f.width)];
            uint8_t* luma = lumaPlane + size_t(y + k) * kWidth;
            for (int x = 0; x < kWidth; ++x) luma[x] = uint8_t((*lut[k])[src[k][columnOf_[size_t(x)]]]);
        }
        uint8_t* cb = cbPlane + size_t(y / 2) * (kWidth / 2);
        uint8_t* cr = crPlane + size_t(y / 2) * (kWidth / 2);
        for (int x = 0; x < kWidth / 2; ++x) {
            const size_t c0 = columnOf_[size_t(2 * x)], c1 = columnOf_[size_t(2 * x + 1)];
            const uint32_t s0 = (*lut[0])[src[0][c0]], s1 = (*lut[0])[src[0][c1]], s2 = (*lut[1])[src[1][c0]],
                           s3 = (*lut[1])[src[1][c1]];
            // The 2 rounds to nearest: 128, 128, 128 and 130 give 129, not 128.
            cb[x] = uint8_t((((s0 >> 8) & 255) + ((s1 >> 8) & 255) + ((s2 >> 8) & 255) + ((s3 >> 8) & 255) + 2) / 4);
            cr[x] = uint8_t(((s0 >> 16) + (s1 >> 16) + (s2 >> 16) + (s3 >> 16) + 2) / 4);
        }
    }
}

std::string Recorder::close() {
    if (!pipe_) return {};
    // frame() writes a picture only when a later frame arrives, so the newest one is still waiting
    // here.
    emit();  // the last frame on screen
    // Closing the pipe tells ffmpeg the input has ended; the wait lets it finish the file before
    // it is renamed or read.
    int status = pclose(pipe_);
    pipe_ = nullptr;
    if (lastProgress_) std::fprintf(stderr, "\n");
    if (failed_ || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(videoPath_.c_str());
        return failed_ ? "ffmpeg stopped taking frames for " + path_ : "ffmpeg failed to write " + path_;
    }
    std::string cmd;
    if (audio_.empty()) {
        if (std::rename(videoPath_.c_str(), path_.c_str()) != 0)
            return "cannot write " + path_ + ": " + std::strerror(errno);
        return {};
    }
    // The WAV must be complete by now. The video is copied without encoding it again, and the
    // output ends with the shorter of the two.
    cmd = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(videoPath_) + " -i " + Quote(audio_) +
          " -c:v copy -c:a aac -b:a 192k -shortest " + Quote(path_);
    status = std::system(cmd.c_str());
    std::remove(videoPath_.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "ffmpeg failed to add the sound " + audio_ + " to " + path_;
    return {};
}

}  // namespace pel
