#include "options.hpp"

#include <cstdlib>
#include <cstring>

namespace pel {

const char* HostUsage() {
    return "usage: pelumbria [options] [PROGRAM [command tail]]\n"
           "Runs PROGRAM (default PELUMBRI.EXE) from the show directory on the virtual PC\n"
           "and exits with its DOS exit code.\n"
           "\n"
           "  --show DIR          the directory that is drive C: (default build/show)\n"
           "  --headless          no window or sound device; virtual time as fast as it goes\n"
           "  --until SECONDS     stop after that much virtual time (exit code 124)\n"
           "  --keys SCRIPT       timed key presses: TIME:KEY[/HOLD],... in virtual seconds\n"
           "  --machine K=V,...   cpu=8086|286|386, v86=0|1, conv=KB, umb=KB, mouse=0|1,\n"
           "                      clock=host|YYYY-MM-DDTHH:MM:SS, disk=BYTES, env=NAME=VALUE\n"
           "  --help              this text\n";
}

bool ParseHostOptions(int argc, char** argv, HostOptions& out, std::string& err) {
    int i = 1;
    auto value = [&](const char* opt) -> const char* {
        if (i + 1 >= argc) {
            err = std::string(opt) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) break;
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help") {
            out.help = true;
        } else if (a == "--headless") {
            out.headless = true;
        } else if (a == "--show") {
            const char* v = value("--show");
            if (!v) return false;
            out.machine.showDir = v;
        } else if (a == "--until") {
            const char* v = value("--until");
            if (!v) return false;
            char* end = nullptr;
            double s = std::strtod(v, &end);
            if (!end || *end || !(s >= 0)) {
                err = "--until needs a number of seconds";
                return false;
            }
            out.until = s;
        } else if (a == "--keys") {
            const char* v = value("--keys");
            if (!v) return false;
            out.keys = v;
        } else if (a == "--machine") {
            const char* v = value("--machine");
            if (!v) return false;
            std::string e = out.machine.apply(v);
            if (!e.empty()) {
                err = "--machine: " + e;
                return false;
            }
        } else {
            err = "unknown option " + a;
            return false;
        }
    }
    if (i < argc) out.program = argv[i++];
    // The tail as COMMAND.COM passes it: a blank, then the words.
    for (; i < argc; ++i) {
        out.tail += ' ';
        out.tail += argv[i];
    }
    return true;
}

}  // namespace pel
