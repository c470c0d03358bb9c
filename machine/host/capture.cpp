#include "capture.hpp"

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace pel {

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
    if (std::fclose(fp) != 0) return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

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
    current_.assign(size_t(kWidth) * kHeight * 3, 0);
}

Recorder::~Recorder() {
    if (pipe_) close();
}

namespace {
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

bool Recorder::open(std::string& err) {
    // The video goes to a file of its own; close() muxes in the sound, if any.
    videoPath_ = path_ + ".video.mp4";
    // A missing or failing ffmpeg must show as an error, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
                      std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + std::to_string(kRateNum) +
                      "/" + std::to_string(kRateDen) + " -i -";
    // 720x400 with pixels 20:27 wide shows as 4:3.
    cmd += " -vf setsar=20/27 -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -f mp4 " + Quote(videoPath_);
    pipe_ = popen(cmd.c_str(), "w");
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
    // A progress line on the terminal for recordings longer than a few seconds.
    if (written_ - lastProgress_ >= 700 && isatty(2)) {
        lastProgress_ = written_;
        std::fprintf(stderr, "\rrecording %s: %llu s", path_.c_str(),
                     (unsigned long long)(written_ * uint64_t(kRateDen) / uint64_t(kRateNum)));
        std::fflush(stderr);
    }
}

void Recorder::frame(const VgaFrame& f) {
    // Every output frame whose time came before this frame was complete shows
    // the frame before it.
    auto outTime = [](uint64_t n) {
        return Time((unsigned __int128)n * kPicosPerSecond * uint64_t(kRateDen) / uint64_t(kRateNum));
    };
    while (outTime(written_) < f.time && pipe_ && !failed_) emit();
    if (f.width <= 0 || f.height <= 0) return;
    for (int y = 0; y < kHeight; ++y) {
        int sy = y * f.height / kHeight;
        uint8_t* out = &current_[size_t(y) * kWidth * 3];
        uint16_t p = f.linePalette[size_t(sy)];
        if (p == VgaFrame::kBlankLine) {
            std::memset(out, 0, size_t(kWidth) * 3);
            continue;
        }
        const auto& pal = f.palettes[p];
        const uint8_t* src = &f.pixels[size_t(sy) * size_t(f.width)];
        for (int x = 0; x < kWidth; ++x) {
            uint32_t c = pal[src[x * f.width / kWidth]];
            out[x * 3] = uint8_t(c >> 16);
            out[x * 3 + 1] = uint8_t(c >> 8);
            out[x * 3 + 2] = uint8_t(c);
        }
    }
}

std::string Recorder::close() {
    if (!pipe_) return {};
    emit();  // the last frame on screen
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
    cmd = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(videoPath_) + " -i " + Quote(audio_) +
          " -c:v copy -c:a aac -b:a 192k -shortest " + Quote(path_);
    status = std::system(cmd.c_str());
    std::remove(videoPath_.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "ffmpeg failed to add the sound " + audio_ + " to " + path_;
    return {};
}

}  // namespace pel
