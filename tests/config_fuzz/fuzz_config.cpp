// libFuzzer target: the player's command line, response files and
// configuration files, and the setup's settings file, from arbitrary bytes.
// An input holds four parts split at "\n=====\n": the command tail, the
// response file LIST.ZTO, ZT.CFG and PELUMBRI.CFG (the setup's settings
// record, and the configuration file named after the player's own file).
// Per input CFGSETUP.EXE (the setup's reader, which writes PELUMBRI.ZTO) and
// then PELUMBRI.002 with the tail run beside a tiny module S.MOD, with
// Ctrl+Z and Enter typed every 0.1 seconds (a response file may name
// standard input).  One PC serves many inputs in turn, as one machine runs
// program after program: booting a PC for each input would take most of the
// time.  A crash, a sanitizer report, a machine fault, a C++ exception in a
// program (exit code 255), a run-time error or a run that does not end
// within a minute of virtual time stops the fuzzer.  Built by
// `make fuzz-config`.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keys.hpp"
#include "pc.hpp"
#include "vga/vga.hpp"

namespace fs = std::filesystem;

namespace {

const std::string_view kSplit = "\n=====\n";

// A module of one empty pattern: the song search finds something to play.
std::string TinyModule() {
    std::string m(1084 + 1024, '\0');
    m.replace(0, 4, "tiny");
    m[950] = 1;
    m[1080] = 'M';
    return m;
}

void Put(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Drive {
    fs::path dir;
    std::vector<pel::KeyEvent> keys;  // Ctrl+Z and Enter once, from 0
    Drive() {
        dir = fs::temp_directory_path() / ("pel_fuzz_config_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (fs::path p : {fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", fs::path(PEL_FUZZ_DRIVE) / "CFGSETUP.EXE"}) {
            fs::copy_file(p, dir / p.filename());
            // Kept open, so the programs stay mapped from one run to the next.
            if (!dlopen((dir / p.filename()).c_str(), RTLD_NOW | RTLD_LOCAL)) std::abort();
        }
        Put(dir / "S.MOD", TinyModule());
        std::string err;
        if (!pel::ParseKeyScript("0:Ctrl+Z/0.02,0.05:Enter/0.02", keys, err)) std::abort();
    }
    ~Drive() { fs::remove_all(dir); }
};

// The machine the inputs run on, made anew now and then: virtual time stays
// far from its limit, and the handler slots the programs take (given back
// at their ends, reused only once all have been taken) stay few.
class Machine {
public:
    explicit Machine(const Drive& d) : drive_(d) {}

    pel::Pc& next() {
        if (!pc_ || ++inputs_ > kInputsPerMachine) {
            keys_.reset();
            pc_.reset();
            pel::PcConfig cfg;
            cfg.showDir = drive_.dir.string();
            cfg.clock = "2020-01-01T00:00:00";
            pc_ = std::make_unique<pel::Pc>(cfg);
            pc_->consoleSink = [](const uint8_t*, size_t) {};
            // Nothing takes the frames: none is drawn.
            pc_->vga().wantFrame = [](uint64_t, pel::Time, pel::Time) { return false; };
            keys_ = std::make_unique<pel::KeyScript>(pc_->machine(), pc_->keyboard());
            keysUntil_ = 0;
            inputs_ = 0;
        }
        pel::Machine& m = pc_->machine();
        const pel::Time now = m.now();
        // Keys typed every 0.1 s through the next ten seconds (a hundred
        // lines of standard input), none twice.
        std::vector<pel::KeyEvent> more;
        for (; keysUntil_ < now + 10 * pel::kPicosPerSecond; keysUntil_ += pel::kPicosPerSecond / 10)
            for (pel::KeyEvent e : drive_.keys) {
                e.at += keysUntil_;
                more.push_back(e);
            }
        keys_->add(more);
        // Keys the last input left in the BIOS buffer are not this one's; its
        // output starts at the top of the screen, so it seldom scrolls.
        m.wr16(pel::FarPtr(0x40, 0x1A), m.rd16(pel::FarPtr(0x40, 0x1C)));
        m.wr16(pel::FarPtr(0x40, 0x50), 0);
        m.setStopTime(now + 60 * pel::kPicosPerSecond, 124);
        return *pc_;
    }

private:
    static constexpr int kInputsPerMachine = 500;
    const Drive& drive_;
    std::unique_ptr<pel::Pc> pc_;
    std::unique_ptr<pel::KeyScript> keys_;
    pel::Time keysUntil_ = 0;
    int inputs_ = 0;
};

void Expect(int code, const char* program) {
    // 0 and 1 are the programs' own ends; 124 is the time limit, 125 a machine
    // fault, 255 an exception, 200 and up the run-time errors.
    if (code == 0 || code == 1) return;
    std::fprintf(stderr, "%s ended with exit code %d\n", program, code);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Drive d;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (int i = 0; i < 3; ++i) {
        size_t cut = in.find(kSplit);
        if (cut == std::string_view::npos) break;
        parts.push_back(in.substr(0, cut));
        in.remove_prefix(cut + kSplit.size());
    }
    parts.push_back(in);
    parts.resize(4);
    // A response file that names response files more than once is read a
    // number of times exponential in its names (eight levels deep): slow, not
    // wrong, and it would take the fuzzer's whole time.  Such inputs are left
    // out; one name still nests the file in itself to the deepest level.
    if (std::count(parts[1].begin(), parts[1].end(), '@') > 1) return -1;
    std::string tail(parts[0].substr(0, 126));
    Put(d.dir / "LIST.ZTO", parts[1]);
    Put(d.dir / "ZT.CFG", parts[2]);
    Put(d.dir / "PELUMBRI.CFG", parts[3]);
    fs::remove(d.dir / "PELUMBRI.ZTO");

    static Machine machine(d);
    pel::Pc& pc = machine.next();
    Expect(pc.run("CFGSETUP.EXE"), "CFGSETUP.EXE");
    Expect(pc.run("PELUMBRI.002", tail), "PELUMBRI.002");
    return 0;
}
