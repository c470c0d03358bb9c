// pelumbria: runs a program of the show on the virtual PC.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keys.hpp"
#include "options.hpp"
#include "pc.hpp"
#include "sound_frontend.hpp"
#include "video_frontend.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
    pel::HostOptions opt;
    std::string err;
    if (!pel::ParseHostOptions(argc, argv, opt, err)) {
        std::fprintf(stderr, "pelumbria: %s\n%s", err.c_str(), pel::HostUsage());
        return 2;
    }
    if (opt.help) {
        std::fputs(pel::HostUsage(), stdout);
        return 0;
    }
    if (opt.checkDisplay) return pel::DisplayAvailable() ? 0 : 1;
    struct stat st;
    bool exists = stat(opt.machine.showDir.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "pelumbria: --show %s: %s\n", opt.machine.showDir.c_str(),
                     exists ? "not a directory" : errno == ENOENT ? "no such directory" : std::strerror(errno));
        return 2;
    }
    std::vector<pel::KeyEvent> keys;
    if (!opt.keys.empty() && !pel::ParseKeyScript(opt.keys, keys, err)) {
        std::fprintf(stderr, "pelumbria: %s\n", err.c_str());
        return 2;
    }
    pel::Pc pc(opt.machine);
    pel::KeyScript keyScript(pc.machine(), pc.keyboard(), std::move(keys));
    if (opt.until) pc.machine().setStopTime(pel::Time(*opt.until * double(pel::kPicosPerSecond)), 124);
    pel::SoundFrontend sound(pc, opt);
    pel::VideoFrontend video(pc, opt);
    if (!video.start(err)) {
        std::fprintf(stderr, "pelumbria: %s\n", err.c_str());
        return 2;
    }
    if (video.recording())
        sound.recordTrackTo([&video](const pel::AudioFormat& f, const uint8_t* d, size_t n) {
            video.recordSound(f.channels, f.nearestRate(), d, n);
        });
    if (!sound.start(err)) {
        std::fprintf(stderr, "pelumbria: %s\n", err.c_str());
        return 2;
    }
    // Two clocks cannot both hold virtual time: the sound device's does.
    if (sound.pacing()) video.followAudioClock([&sound] { return sound.behind(); });
    int code = pc.run(opt.program, opt.tail);
    std::string soundErrors = sound.finish();
    if (!soundErrors.empty()) std::fprintf(stderr, "pelumbria: %s", soundErrors.c_str());
    std::string videoErrors = video.finish();
    if (!videoErrors.empty()) std::fprintf(stderr, "pelumbria: %s", videoErrors.c_str());
    return code;
}
