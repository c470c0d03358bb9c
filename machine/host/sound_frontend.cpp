#include "sound_frontend.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_out.hpp"
#include "options.hpp"
#include "pc.hpp"
#include "soundblaster/soundblaster.hpp"
#include "wav_writer.hpp"

namespace pel {

SoundFrontend::SoundFrontend(Pc& pc, const HostOptions& opt) : pc_(pc), opt_(opt) {}

SoundFrontend::~SoundFrontend() {
    SoundBlaster* sb = pc_.soundBlaster();
    if (sb) {
        if (wav_) sb->removeSink(wav_.get());
        if (track_) sb->removeSink(track_.get());
    }
    audio_.reset();
}

bool SoundFrontend::start(std::string& err) {
    SoundBlaster* sb = pc_.soundBlaster();
    // The file and the track cover the run from virtual time 0, as the video does.
    if (!opt_.wav.empty()) {
        wav_ = std::make_unique<WavWriter>();
        if (!wav_->open(opt_.wav, 0, err)) {
            err = "--wav: " + err;
            return false;
        }
        if (sb) sb->addSink(wav_.get());
    }
    if (trackOut_) {
        track_ = std::make_unique<WavWriter>();
        track_->openStream(trackOut_, 0);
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

bool SoundFrontend::behind() const { return audio_ && audio_->behind(); }

std::string SoundFrontend::finish() {
    std::string errors;
    SoundBlaster* sb = pc_.soundBlaster();
    // Done while the writers are still attached, since complete() below takes them off the card.
    if (sb) sb->catchUp();
    const Time end = pc_.machine().now();
    if (audio_) {
        // The underrun count is read after closing and before reset destroys the object.
        audio_->close();
        if (audio_->underruns())
            errors += "the sound ran dry " + std::to_string(audio_->underruns()) +
                      " times: the machine fell behind real time\n";
        audio_.reset();
    }
    // Skips a file that was not requested. Both files get the same end time, and one failing does
    // not stop the other from being finished.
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

}  // namespace pel
