// The host program end to end: the player rendering a module to WAV through
// the whole machine beside general-purpose module renderers (xmp and
// openmpt123 --render, when installed) on the same module at the same rate;
// the same with the silent device; the setup's menu headless; the whole show
// and the maze under the player headless; the whole show recorded to a video;
// and the real-time window under a virtual X display (Xvfb, when installed;
// Mesa's GL rasterises in software there, so the window takes SDL's software
// renderer): the process's share of a core, the times the sound ran dry and
// the frames dropped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_module.hpp"

namespace fs = std::filesystem;

namespace {

// A module of 39 orders: 300 s at speed 6 and 125 BPM.
constexpr int kOrders = 39;
constexpr double kSongSeconds = kOrders * 64 * 6 * 0.02;
// The player's rate with /f:22000 on the card: time constant 211, 22,222 Hz.
constexpr int kRate = 22222;

struct Run {
    int code = -1;
    double wall = 0, cpu = 0;  // seconds
    std::string err;
};

Run Shell(const std::string& cmd) {
    Run r;
    fs::path errFile = fs::temp_directory_path() / ("pelbench_err_" + std::to_string(getpid()));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto t0 = std::chrono::steady_clock::now();
    int st = std::system((cmd + " 2> '" + errFile.string() + "'").c_str());
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& a, const timeval& b) { return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) / 1e6; };
    r.cpu = secs(before.ru_utime, after.ru_utime) + secs(before.ru_stime, after.ru_stime);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream f(errFile);
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    fs::remove(errFile);
    return r;
}

bool OnPath(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// A drive with the player, LISTEN.EXE and the bench set: the four- and the
// eight-channel module, each in both forms (SONG/COMMON, SONG8/COMMON8).
fs::path SongDrive() {
    fs::path d = fs::temp_directory_path() / ("pelbench_" + std::to_string(getpid()));
    fs::create_directories(d);
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", d / "PELUMBRI.002", fs::copy_options::overwrite_existing);
    fs::copy_file(PEL_LISTEN, d / "LISTEN.EXE", fs::copy_options::overwrite_existing);
    std::ofstream(d / "SONG.MOD", std::ios::binary) << pelbench::BenchModule(kOrders, true);
    std::ofstream(d / "COMMON.MOD", std::ios::binary) << pelbench::BenchModule(kOrders, false);
    std::ofstream(d / "SONG8.MOD", std::ios::binary) << pelbench::BenchModule(kOrders, true, 8);
    std::ofstream(d / "COMMON8.MOD", std::ios::binary) << pelbench::BenchModule(kOrders, false, 8);
    return d;
}

std::string Host() { return std::string(PEL_HOST_PROGRAM); }

// `song`: SONG or SONG8 (its common form COMMON or COMMON8 for the references).
void PlayerToWav(benchmark::State& state, const std::string& device, const std::string& song = "SONG") {
    const std::string common = "COMMON" + song.substr(4) + ".MOD";
    fs::path d = SongDrive();
    Run player;
    for (auto _ : state) {
        player = Shell(Host() + " --headless --show '" + d.string() + "' --wav '" + (d / "out.wav").string() +
                       "' PELUMBRI.002 " + song + ".MOD " + device + " /sh:LISTEN.EXE " + std::to_string(int(kSongSeconds)) +
                       " > /dev/null");
        state.SetIterationTime(player.wall);
    }
    if (player.code != 0) state.SkipWithError(("the player failed: " + player.err).c_str());
    state.counters["player_s"] = player.wall;
    state.counters["virtual_s_per_wall_s"] = kSongSeconds / player.wall;
    if (OnPath("xmp")) {
        // Its defaults: spline interpolation, 16-bit mixing; mono at the rate.
        Run ref = Shell("xmp --quiet --norc --mono -f " + std::to_string(kRate) + " -o '" + (d / "xmp.wav").string() +
                        "' '" + (d / common).string() + "' > /dev/null");
        if (ref.code == 0) {
            state.counters["xmp_s"] = ref.wall;
            state.counters["xmp_s_per_player_s"] = ref.wall / player.wall;
        }
    }
    if (OnPath("openmpt123")) {
        Run ref = Shell("openmpt123 --quiet --force --render --samplerate " + std::to_string(kRate) +
                        " --channels 1 --no-float '" + (d / common).string() + "' > /dev/null");
        if (ref.code == 0) {
            state.counters["openmpt123_s"] = ref.wall;
            // Above 1: the machine with the player is that many times faster.
            state.counters["openmpt123_s_per_player_s"] = ref.wall / player.wall;
        }
    } else {
        state.SetLabel("openmpt123 not installed (tools/bootstrap.sh bench): no comparison");
    }
    fs::remove_all(d);
}
void BM_PlayerModuleToWavOnSb16(benchmark::State& state) { PlayerToWav(state, "/d:DMA-SB-Mono /f:22000"); }
void BM_PlayerModuleToWavSilence(benchmark::State& state) { PlayerToWav(state, "/d:Silence /f:22000"); }
void BM_Player8ChannelModuleToWavOnSb16(benchmark::State& state) {
    PlayerToWav(state, "/d:DMA-SB-Mono /f:22000", "SONG8");
}
BENCHMARK(BM_PlayerModuleToWavOnSb16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Player8ChannelModuleToWavOnSb16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerModuleToWavSilence)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The setup's main menu waiting 120 s for a key, headless.
void BM_SetupMenuHeadless(benchmark::State& state) {
    constexpr double kSeconds = 120;
    Run r;
    for (auto _ : state) {
        r = Shell(Host() + " --headless --until " + std::to_string(int(kSeconds)) + " --show '" PEL_SHOW_DIR
                           "' --keys 0.5:y,0.7:y,0.9:y,1.1:y,1.3:y,1.5:y,1.7:y,1.9:y PELUMBRI.001 > /dev/null");
        state.SetIterationTime(r.wall);
    }
    if (r.code != 124) state.SkipWithError(("the setup ended early: " + r.err).c_str());
    state.counters["virtual_s_per_wall_s"] = kSeconds / r.wall;
}
BENCHMARK(BM_SetupMenuHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The key script of `make show`: the setup's defaults, then the demo.
const char* kShowKeys = "0.5:y,0.7:y,0.9:y,1.1:y,1.3:y,1.5:y,1.7:y,1.9:y,2.1:y,2.3:y,2.5:y,2.7:y,2.9:y,3.1:y,3.3:y,"
                        "3.5:y,3.7:y,6:Enter";

// The virtual length of a run: the WAV it wrote (8-bit, its byte rate in the header).
double WavSeconds(const fs::path& wav) {
    std::ifstream f(wav, std::ios::binary);
    char h[44] = {};
    f.read(h, 44);
    auto le32 = [&](int at) {
        return uint32_t(uint8_t(h[at])) | uint32_t(uint8_t(h[at + 1])) << 8 | uint32_t(uint8_t(h[at + 2])) << 16 |
               uint32_t(uint8_t(h[at + 3])) << 24;
    };
    uint32_t byteRate = le32(28);
    return byteRate ? double(fs::file_size(wav) - 44) / byteRate : 0;
}

// A headless run that writes its sound, `program` after the options and the
// WAV: the wall time, and virtual seconds (the WAV's length) a wall second as
// `<what>_virtual_s` and `virtual_s_per_wall_s`; a good run ends with 0 or
// `expect`.
void HeadlessWithSound(benchmark::State& state, const std::string& what, const std::string& options,
                       const std::string& program, int expect = 0) {
    fs::path wav = fs::temp_directory_path() / ("pelbench_" + what + "_" + std::to_string(getpid()) + ".wav");
    Run r;
    for (auto _ : state) {
        r = Shell(Host() + " --headless " + options + " --wav '" + wav.string() + "' " + program + " > /dev/null");
        state.SetIterationTime(r.wall);
    }
    if (r.code != 0 && r.code != expect) state.SkipWithError(("the " + what + " failed: " + r.err).c_str());
    double seconds = WavSeconds(wav);
    state.counters[what + "_virtual_s"] = seconds;
    state.counters["virtual_s_per_wall_s"] = seconds / r.wall;
    fs::remove(wav);
}

void BM_WholeShowHeadless(benchmark::State& state) {
    HeadlessWithSound(state, "show", std::string("--until 1200 --show '" PEL_SHOW_DIR "' --keys ") + kShowKeys, "");
}
BENCHMARK(BM_WholeShowHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The maze with its song under the player as the show runs it: after the
// first picture part, on the unchained screen that part leaves (alone the
// maze would draw into a text mode, where its stores go nowhere).  Two runs
// of the player on a response file, the first song with its part and then
// the same with the maze's song and part: the maze's wall and virtual time
// are the differences.
void BM_MazeUnderThePlayerHeadless(benchmark::State& state) {
    fs::path d = fs::temp_directory_path() / ("pelbench_maze_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::copy(PEL_SHOW_DIR, d, fs::copy_options::recursive);
    const std::string options = "/d:DMA-SB-Mono\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:20000\r\n/nobf\r\n/v:80\r\n";
    const std::string first = "  pelumbri.003 /sh:pelumbri.004\r\n", maze = "/ pelumbri.005 /sh:pelumbri.006\r\n";
    std::ofstream(d / "FIRST.ZTO", std::ios::binary) << options << first;
    std::ofstream(d / "MAZE.ZTO", std::ios::binary) << options << first << maze;
    auto run = [&](const char* list, const char* wav, double& seconds) {
        Run r = Shell(Host() + " --headless --show '" + d.string() + "' --wav '" + (d / wav).string() +
                      "' PELUMBRI.002 /nb @" + list + " > /dev/null");
        if (r.code != 0) state.SkipWithError(("the player failed: " + r.err).c_str());
        seconds = WavSeconds(d / wav);
        return r.wall;
    };
    double before = 0, with = 0, wall = 0;
    for (auto _ : state) {
        wall = run("MAZE.ZTO", "maze.wav", with) - run("FIRST.ZTO", "first.wav", before);
        state.SetIterationTime(wall);
    }
    state.counters["maze_virtual_s"] = with - before;
    state.counters["virtual_s_per_wall_s"] = (with - before) / wall;
    fs::remove_all(d);
}
BENCHMARK(BM_MazeUnderThePlayerHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole show recorded headless (--record: H.264 through ffmpeg), or its
// first PEL_BENCH_RECORD_SECONDS; its virtual length is its sound's.
void BM_ShowRecordedHeadless(benchmark::State& state) {
    if (!OnPath("ffmpeg")) {
        state.SkipWithError("ffmpeg not installed (tools/bootstrap.sh): no recording");
        for (auto _ : state) {
        }
        return;
    }
    const char* env = std::getenv("PEL_BENCH_RECORD_SECONDS");
    const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 1200;
    fs::path video = fs::temp_directory_path() / ("pelbench_show_" + std::to_string(getpid()) + ".mp4");
    HeadlessWithSound(state, "recorded",
                      "--until " + std::to_string(seconds) + " --show '" PEL_SHOW_DIR "' --keys " + kShowKeys +
                          " --record '" + video.string() + "'",
                      "", 124);
    if (fs::exists(video)) state.counters["video_MB"] = double(fs::file_size(video)) / 1e6;
    fs::remove(video);
}
BENCHMARK(BM_ShowRecordedHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A run in the real-time window on a virtual X display: the process's share
// of a core, the times the sound ran dry and the frames dropped.  `args`
// follow the host program's name; a good run ends with 0 or `expect`.
// `seconds`: the virtual time the run lasts, for how far its wall time is off
// it (start-up and the close included: a tenth of a second or two).
void InWindow(benchmark::State& state, const std::string& args, int expect, double seconds) {
    if (!OnPath("Xvfb")) {
        state.SkipWithError("Xvfb not installed (tools/bootstrap.sh bench): no window measurement");
        for (auto _ : state) {
        }
        return;
    }
    std::string display = std::to_string(90 + getpid() % 500);
    display.insert(display.begin(), ':');
    pid_t x = fork();
    if (x == 0) {
        std::freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char*)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Run r;
    for (auto _ : state) {
        r = Shell("DISPLAY=" + display + " " + Host() + " " + args + " > /dev/null");
        state.SetIterationTime(r.wall);
    }
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    state.counters["core_percent"] = 100.0 * r.cpu / r.wall;
    size_t at = r.err.find("ran dry ");
    state.counters["sound_ran_dry"] = at == std::string::npos ? 0 : std::atof(r.err.c_str() + at + 8);
    at = r.err.find("dropped ");
    state.counters["frames_dropped"] = at == std::string::npos ? 0 : std::atof(r.err.c_str() + at + 8);
    state.counters["wall_over_virtual_percent"] = 100.0 * (r.wall - seconds) / seconds;
    if (r.code != expect && r.code != 0) state.SetLabel("exit " + std::to_string(r.code) + ": " + r.err.substr(0, 200));
}

// The player with its text screen for 60 s.
void BM_WindowUnderXvfb(benchmark::State& state) {
    constexpr int kSeconds = 60;
    fs::path d = SongDrive();
    InWindow(state,
             "--until " + std::to_string(kSeconds + 2) + " --show '" + d.string() +
                 "' PELUMBRI.002 SONG.MOD /d:DMA-SB-Mono /f:22000 /sh:LISTEN.EXE " + std::to_string(kSeconds),
             0, kSeconds);
    fs::remove_all(d);
}
BENCHMARK(BM_WindowUnderXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The show in the window: its first 120 s (the setup, the demo's first
// parts), or PEL_BENCH_SHOW_SECONDS of it (600: the whole show).
void BM_ShowInWindowUnderXvfb(benchmark::State& state) {
    const char* env = std::getenv("PEL_BENCH_SHOW_SECONDS");
    const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 120;
    InWindow(state, "--until " + std::to_string(seconds) + " --show '" PEL_SHOW_DIR "' --keys " + kShowKeys, 124,
             seconds);
}
BENCHMARK(BM_ShowInWindowUnderXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
