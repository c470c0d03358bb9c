// fuzz_programs HOST SHOWDIR WORKDIR [SEED [RUNS [JOBS]]]
//
// For each shipped program file, RUNS runs (default 150): a copy of the show
// in which one byte of that file, chosen at random anywhere in it, is given
// another random value, then the whole show from the launcher with the
// setup's defaults, headless, in a host process of its own.  A run is a host
// fault when that process dies by a signal, exits 127 (the dynamic loader's
// own failures) or does not end within a minute of wall time (a native
// endless loop the virtual time limit cannot stop).  Every byte choice
// follows from SEED, the file and the run number, so a run is repeated by
// the same arguments.  Prints the outcomes by file and each host fault;
// exits 1 when there was any.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kPrograms[] = {"PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.004",
                                 "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.009", "PELUMBRI.010",
                                 "PELUMBRI.011", "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.015"};
constexpr int kProgramCount = sizeof kPrograms / sizeof kPrograms[0];
constexpr auto kWallLimit = std::chrono::seconds(60);

struct Run {
    int file = 0, index = 0;
    uint64_t offset = 0;
    uint8_t from = 0, to = 0;
    fs::path dir;
    pid_t pid = 0;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The outcome's name, and whether it is a host fault.
std::string Outcome(int status, bool killed, bool& fault) {
    fault = true;
    if (killed) return "no end in a minute";
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    int code = WEXITSTATUS(status);
    if (code == 127) return "exit 127";
    fault = false;
    return "exit " + std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fuzz_programs HOST SHOWDIR WORKDIR [SEED [RUNS [JOBS]]]\n");
        return 2;
    }
    const std::string host = fs::absolute(argv[1]).string();
    const fs::path show = argv[2], work = argv[3];
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 150;
    const int jobs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 4;

    std::vector<std::string> originals;
    for (const char* p : kPrograms) {
        originals.push_back(Slurp(show / p));
        if (originals.back().empty()) {
            std::fprintf(stderr, "fuzz_programs: no %s in %s\n", p, show.c_str());
            return 2;
        }
    }
    std::vector<fs::path> shipped;
    for (const auto& e : fs::directory_iterator(show))
        if (e.is_regular_file() && e.path().filename().string().rfind("PELUMBRI.", 0) == 0) shipped.push_back(e.path());
    fs::create_directories(work);

    std::vector<Run> pending;
    for (int f = 0; f < kProgramCount; ++f)
        for (int i = 0; i < runs; ++i) {
            Run r;
            r.file = f;
            r.index = i;
            std::seed_seq s{uint32_t(seed), uint32_t(seed >> 32), uint32_t(f), uint32_t(i)};
            std::mt19937_64 rng(s);
            const std::string& o = originals[size_t(f)];
            r.offset = rng() % o.size();
            r.from = uint8_t(o[r.offset]);
            r.to = uint8_t(r.from ^ (1 + rng() % 255));
            pending.push_back(r);
        }

    std::map<std::string, std::map<std::string, int>> byFile;
    std::vector<std::string> faults;
    std::vector<Run> running;
    size_t next = 0, done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto start = [&](Run r) {
        r.dir = work / ("run" + std::to_string(r.file) + "-" + std::to_string(r.index));
        fs::remove_all(r.dir);
        fs::create_directories(r.dir);
        for (const fs::path& p : shipped) fs::copy_file(p, r.dir / p.filename());
        std::string bytes = originals[size_t(r.file)];
        bytes[r.offset] = char(r.to);
        std::ofstream(r.dir / kPrograms[r.file], std::ios::binary | std::ios::trunc) << bytes;
        r.started = std::chrono::steady_clock::now();
        r.pid = fork();
        if (r.pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            const std::string dir = r.dir.string();
            execl(host.c_str(), host.c_str(), "--headless", "--show", dir.c_str(), "--until", "900", "--keys",
                  "6:Enter", "PELUMBRI.EXE", (char*)nullptr);
            _exit(126);
        }
        running.push_back(r);
    };
    while (next < pending.size() || !running.empty()) {
        while (running.size() < size_t(jobs) && next < pending.size()) start(pending[next++]);
        bool reaped = false;
        for (size_t k = 0; k < running.size();) {
            Run& r = running[k];
            int status = 0;
            pid_t w = waitpid(r.pid, &status, WNOHANG);
            if (w == 0 && !r.killed && std::chrono::steady_clock::now() - r.started > kWallLimit) {
                kill(r.pid, SIGKILL);
                r.killed = true;
            }
            if (w != r.pid) {
                ++k;
                continue;
            }
            bool fault = false;
            const std::string what = Outcome(status, r.killed, fault);
            ++byFile[kPrograms[r.file]][what];
            if (fault) {
                char line[200];
                std::snprintf(line, sizeof line, "%s byte %llu %02X->%02X: %s", kPrograms[r.file],
                              (unsigned long long)r.offset, r.from, r.to, what.c_str());
                faults.push_back(line);
            }
            fs::remove_all(r.dir);
            running.erase(running.begin() + long(k));
            reaped = true;
            if (++done % 100 == 0)
                std::printf("%zu of %zu runs, %zu host faults, %.0f s\n", done, pending.size(), faults.size(),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::fflush(stdout);
        }
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::printf("seed %llu, %d runs per program file, %zu runs:\n", (unsigned long long)seed, runs, pending.size());
    for (const auto& [file, outcomes] : byFile) {
        std::printf("  %s:", file.c_str());
        for (const auto& [what, n] : outcomes) std::printf("  %s %d", what.c_str(), n);
        std::printf("\n");
    }
    for (const std::string& f : faults) std::printf("host fault: %s\n", f.c_str());
    std::printf("%zu host faults\n", faults.size());
    return faults.empty() ? 0 : 1;
}
