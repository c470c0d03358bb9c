#include "sound_frontend.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_out.hpp"
#include "options.hpp"
#include "pc.hpp"
#include "soundblaster/soundblaster.hpp"
#include "wav_writer.hpp"

namespace pel {

namespace {
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// "dir/show.mp4" -> "dir/show.NAME.mp4": a file beside it that ffmpeg still
// takes for the same container.
std::string Beside(const std::string& path, const std::string& name) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "." + name;
    return path.substr(0, dot) + "." + name + path.substr(dot);
}
}  // namespace

SoundFrontend::SoundFrontend(Pc& pc, const HostOptions& opt) : pc_(pc), opt_(opt) {}

SoundFrontend::~SoundFrontend() {
    SoundBlaster* sb = pc_.soundBlaster();
    if (sb) {
        if (wav_) sb->removeSink(wav_.get());
        if (track_) sb->removeSink(track_.get());
    }
    audio_.reset();
    if (!trackPath_.empty()) std::remove(trackPath_.c_str());
}

bool SoundFrontend::start(std::string& err) {
    SoundBlaster* sb = pc_.soundBlaster();
    // Both files cover the run from virtual time 0, as the video does.
    if (!opt_.wav.empty()) {
        wav_ = std::make_unique<WavWriter>();
        if (!wav_->open(opt_.wav, 0, err)) {
            err = "--wav: " + err;
            return false;
        }
        if (sb) sb->addSink(wav_.get());
    }
    if (!opt_.record.empty()) {
        trackPath_ = Beside(opt_.record, "sound") + ".wav";
        track_ = std::make_unique<WavWriter>();
        if (!track_->open(trackPath_, 0, err)) {
            err = "--record: " + err;
            trackPath_.clear();
            return false;
        }
        if (sb) sb->addSink(track_.get());
    }
    if (!opt_.headless && sb) {
        audio_ = std::make_unique<AudioOutput>(pc_.machine(), sb);
        std::string e;
        if (!audio_->open(e)) {
            std::fprintf(stderr, "pelumbria: %s; going on without sound\n", e.c_str());
            audio_.reset();
        }
    }
    return true;
}

std::string SoundFrontend::finish() {
    std::string errors;
    SoundBlaster* sb = pc_.soundBlaster();
    if (sb) sb->catchUp();
    const Time end = pc_.machine().now();
    if (audio_) {
        audio_->close();
        if (audio_->underruns())
            errors += "the sound ran dry " + std::to_string(audio_->underruns()) +
                      " times: the machine fell behind real time\n";
        audio_.reset();
    }
    auto complete = [&](std::unique_ptr<WavWriter>& w, const char* what) {
        if (!w) return;
        if (sb) sb->removeSink(w.get());
        std::string e;
        if (!w->finish(end, e)) errors += std::string(what) + ": " + e + "\n";
    };
    complete(wav_, "--wav");
    complete(track_, "--record");
    return errors;
}

std::string SoundFrontend::muxRecording() {
    if (!track_ || trackPath_.empty()) return {};
    struct stat st;
    std::string err;
    if (stat(opt_.record.c_str(), &st) != 0) {
        err = "--record: no video to add the sound to\n";
    } else {
        std::string tmp = Beside(opt_.record, "muxing");
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(opt_.record) + " -i " + Quote(trackPath_) +
                          " -map 0:v:0 -map 1:a:0 -c:v copy -c:a aac -b:a 192k -shortest " + Quote(tmp);
        int status = std::system(cmd.c_str());
        if (status != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            err = "--record: ffmpeg could not add the sound; the video has none\n";
            std::remove(tmp.c_str());
        } else if (std::rename(tmp.c_str(), opt_.record.c_str()) != 0) {
            err = "--record: cannot replace " + opt_.record + "\n";
            std::remove(tmp.c_str());
        }
    }
    std::remove(trackPath_.c_str());
    trackPath_.clear();
    return err;
}

}  // namespace pel
