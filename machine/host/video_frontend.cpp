#include "video_frontend.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture.hpp"
#include "options.hpp"
#include "pc.hpp"
#include "vga/vga.hpp"
#include "window.hpp"

namespace pel {

struct VideoFrontend::Capture {
    bool screen = false;  // text screen, else PNG
    bool atEnd = false;
    bool taken = false;
    std::string file;
    Timer timer;
    Capture(std::function<void()> fn) : timer(std::move(fn)) {}
};

VideoFrontend::VideoFrontend(Pc& pc, const HostOptions& opt) : pc_(pc), opt_(opt) {}

VideoFrontend::~VideoFrontend() {
    pc_.vga().onFrame = nullptr;
    pc_.vga().wantFrame = nullptr;
    for (auto& c : captures_) pc_.machine().removeTimer(&c->timer);
}

bool VideoFrontend::start(std::string& err) {
    Machine& m = pc_.machine();
    if (!opt_.headless && DisplayAvailable()) {
        window_ = std::make_unique<Window>(m, pc_.keyboard());
        if (!window_->open(err)) return false;
    }
    if (!opt_.framesDir.empty()) {
        struct stat st;
        if (stat(opt_.framesDir.c_str(), &st) != 0 && mkdir(opt_.framesDir.c_str(), 0777) != 0) {
            err = "--frames: cannot create " + opt_.framesDir + ": " + std::strerror(errno);
            return false;
        }
        // Found out once, before the run, rather than at every frame.
        std::string probe = opt_.framesDir + "/.pelumbria-write-test";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            err = "--frames: cannot write into " + opt_.framesDir + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
        std::remove(probe.c_str());
    }
    if (!opt_.record.empty()) {
        recorder_ = std::make_unique<Recorder>(opt_.record);
        if (!recorder_->open(err)) {
            err = "--record: " + err;
            return false;
        }
    }
    auto add = [&](const HostOptions::TimedFile& t, bool screen) {
        auto c = std::make_unique<Capture>(nullptr);
        Capture* raw = c.get();
        c->timer = Timer([this, raw] { take(*raw); });
        c->screen = screen;
        c->atEnd = t.atEnd;
        c->file = t.file;
        m.addTimer(&c->timer);
        if (!t.atEnd) m.arm(c->timer, Time(t.time * double(kPicosPerSecond)));
        captures_.push_back(std::move(c));
    };
    for (const auto& s : opt_.shots) add(s, false);
    for (const auto& s : opt_.screens) add(s, true);
    pc_.vga().onFrame = [this](const VgaFrame&) { onFrame(); };
    pc_.vga().wantFrame = [this](uint64_t n, Time start, Time period) { return wanted(n, start, period); };
    return true;
}

bool VideoFrontend::wanted(uint64_t number, Time start, Time period) {
    if (recorder_) return true;
    // The window draws what it shows and drops frames while behind.
    if (window_ && window_->takeFrame()) return true;
    if (!opt_.framesDir.empty() && !framesFailed_ && number % uint64_t(std::max(1, opt_.frameStep)) == 0)
        return true;
    for (const auto& c : captures_) {
        // The frame on screen at a capture's time started less than two
        // periods before it; a third covers a period that grows meanwhile.
        // A capture at the end of the run needs every frame.
        if (c->atEnd) return true;
        // A frame start is looked at when the scan-out catches up, which can
        // be as the capture is being taken: until then the capture counts.
        if (!c->taken && start <= c->timer.when() && c->timer.when() - start < 3 * period) return true;
    }
    return false;
}

void VideoFrontend::followAudioClock(std::function<bool()> behind) {
    if (window_) window_->followAudioClock(std::move(behind));
}

void VideoFrontend::recordSound(int channels, uint32_t rate, const uint8_t* data, size_t n) {
    if (recorder_) recorder_->sound(channels, rate, data, n);
}

void VideoFrontend::onFrame() {
    const VgaFrame& f = pc_.vga().lastFrame();
    if (window_) window_->present(f);
    if (recorder_) recorder_->frame(f);
    if (!opt_.framesDir.empty() && !framesFailed_) {
        if (f.number % uint64_t(std::max(1, opt_.frameStep)) == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%06llu.png", (unsigned long long)f.number);
            std::string e = WritePng(opt_.framesDir + name, f);
            if (!e.empty()) {
                // One message, and no more frames: the next would fail alike.
                errors_ += "--frames: " + e + "; no more frames written\n";
                framesFailed_ = true;
            }
        }
    }
}

void VideoFrontend::take(Capture& c) {
    // A shot at a time shows the tube as it is lit then; at the end, and for
    // a text screen, the screen as it stays.
    const VgaFrame f = c.atEnd || c.screen ? pc_.vga().screenStays() : pc_.vga().screenShown();
    c.taken = true;
    std::string e;
    if (c.screen) {
        std::string text = TextScreen(f);
        if (text.empty()) {
            e = "--screen " + c.file + ": the display is not in a text mode";
        } else {
            FILE* fp = std::fopen(c.file.c_str(), "wb");
            if (!fp || std::fwrite(text.data(), 1, text.size(), fp) != text.size()) e = "cannot write " + c.file;
            if (fp && std::fclose(fp) != 0) e = "cannot write " + c.file;
        }
    } else {
        e = WritePng(c.file, f);
        if (!e.empty()) e = "--shot " + c.file + ": " + e;
    }
    if (!e.empty()) errors_ += e + "\n";
}

std::string VideoFrontend::finish() {
    for (auto& c : captures_) {
        if (c->atEnd) take(*c);
        else if (c->timer.armed()) errors_ += (c->screen ? "--screen " : "--shot ") + c->file + ": the run ended before that time\n";
        pc_.machine().disarm(c->timer);
    }
    if (window_ && window_->framesDropped())
        errors_ += "the window dropped " + std::to_string(window_->framesDropped()) +
                   " frames: the machine fell behind real time\n";
    if (recorder_) {
        std::string e = recorder_->close();
        if (!e.empty()) errors_ += e + "\n";
        else std::fprintf(stderr, "pelumbria: recording written to %s\n", opt_.record.c_str());
        recorder_.reset();
    }
    return errors_;
}

}  // namespace pel
