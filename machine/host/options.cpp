/*
 * Turns the command line into a HostOptions and holds the usage text. Parsing walks argv once with
 * a shared index: options come first, then the program name, then the words of its command tail.
 * Values are range-checked here, except that --machine lists go to PcConfig::apply and the key
 * script is stored as text for the caller to parse. The first error stops the walk with a message.
 */
#include "options.hpp"

#include <cstdlib>
#include <cstring>

#include "keys.hpp"

namespace pel {

// A string literal that ends in a newline; the caller must not free it. Defaults and limits named
// in it are written out by hand, so they have to be changed along with the code that sets them.
const char* HostUsage() {
    return "usage: pelumbria [options] [PROGRAM [command tail]]\n"
           "Runs PROGRAM (default PELUMBRI.EXE) from the show directory on the virtual PC\n"
           "and exits with its DOS exit code.\n"
           "\n"
           "  --show DIR          the directory that is drive C: (default build/show)\n"
           "  --headless          no window or sound device; virtual time as fast as it goes\n"
           "  --until SECONDS     stop after that much virtual time (exit code 124)\n"
           "  --keys SCRIPT       timed key presses: TIME:KEY[/HOLD],... in virtual seconds\n"
           "  --wav FILE          write what the Sound Blaster plays to FILE (8-bit PCM WAV)\n"
           "  --machine K=V,...   cpu=8086|286|386, v86=0|1, conv=KB, umb=KB, mouse=0|1,\n"
           "                      clock=host|YYYY-MM-DDTHH:MM:SS, disk=BYTES, env=NAME=VALUE,\n"
           "                      vga=0|1 (0: a BIOS without int 10h AX=1A00h),\n"
           "                      sb=none|sb1|sb2|sbpro|sb16, sbport=HEX, sbirq=N, sbdma=N, sbhdma=N\n"
           "  --frames DIR        write every displayed frame to DIR as a PNG\n"
           "  --frame-step N      with --frames, every Nth frame only\n"
           "  --shot TIME:FILE    save the frame on screen at TIME (seconds, or end) as PNG\n"
           "  --screen TIME:FILE  save the 80x25 text screen at TIME (or end), code page 437\n"
           "  --record FILE       record the frames to a video through ffmpeg\n"
           "  --check-display     exit 0 when a window can be opened here, else 1\n"
           "  --help              this text\n";
}

// Writes into out as it goes, so after a failure out holds the options read before the error. A
// repeated option replaces the earlier value, while --shot and --screen add to their lists and
// --machine applies on top of what is set.
bool ParseHostOptions(int argc, char** argv, HostOptions& out, std::string& err) {
    int i = 1;
    // Moves i onto the value, and the loop's own ++i then steps past it. The next word is taken as
    // it is, even if it starts with two dashes.
    auto value = [&](const char* opt) -> const char* {
        if (i + 1 >= argc) {
            err = std::string(opt) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    // A file or directory option given an empty name.
    auto path = [&](const char* opt) -> const char* {
        const char* v = value(opt);
        if (v && !*v) {
            err = std::string(opt) + " needs a name, not an empty one";
            return nullptr;
        }
        return v;
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // The first word without two leading dashes is the program. A word with a single dash
        // therefore ends the options too.
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) break;
        // Skips the marker itself, so the word after it becomes the program even if it begins with
        // two dashes.
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help") {
            // Parsing goes on after this, so a bad option later in the line still gives an error
            // instead of the help text.
            out.help = true;
        } else if (a == "--headless") {
            out.headless = true;
        } else if (a == "--show") {
            const char* v = path("--show");
            if (!v) return false;
            out.machine.showDir = v;
        } else if (a == "--until") {
            const char* v = value("--until");
            if (!v) return false;
            char* end = nullptr;
            double s = std::strtod(v, &end);
            // Written as a negated range so that NaN, which strtod can return for "nan", fails as
            // well.
            if (!end || *end || !(s >= 0 && s <= kMaxHostSeconds)) {
                err = "--until needs a number of seconds from 0 to 10000000";
                return false;
            }
            out.until = s;
        } else if (a == "--keys") {
            const char* v = value("--keys");
            if (!v) return false;
            out.keys = v;
        } else if (a == "--wav") {
            const char* v = path("--wav");
            if (!v) return false;
            out.wav = v;
        } else if (a == "--frames") {
            const char* v = path("--frames");
            if (!v) return false;
            out.framesDir = v;
        } else if (a == "--frame-step") {
            const char* v = value("--frame-step");
            if (!v) return false;
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            // The upper limit makes the cast to int below lossless, and an overflowing number is
            // refused too because strtol then returns the largest long.
            if (!end || *end || n < 1 || n > 1000000) {
                err = "--frame-step needs a whole number of frames from 1";
                return false;
            }
            out.frameStep = int(n);
        } else if (a == "--shot" || a == "--screen") {
            const char* v = value(a.c_str());
            if (!v) return false;
            std::string s = v;
            // Splits at the first colon, so the file name may contain more of them: "2.5:a:b.png"
            // is time 2.5 and file "a:b.png". An empty file name is refused.
            size_t colon = s.find(':');
            HostOptions::TimedFile t;
            if (colon == std::string::npos || colon + 1 == s.size()) {
                err = a + " needs TIME:FILE";
                return false;
            }
            t.file = s.substr(colon + 1);
            std::string when = s.substr(0, colon);
            if (when == "end") {
                t.atEnd = true;
            } else {
                char* end = nullptr;
                t.time = std::strtod(when.c_str(), &end);
                // An empty time needs its own test: strtod would return 0 with end on the
                // terminator, which looks like a valid number.
                if (when.empty() || !end || *end || !(t.time >= 0 && t.time <= kMaxHostSeconds)) {
                    err = a + " needs a time in seconds (0 to 10000000) or end before the colon";
                    return false;
                }
            }
            (a == "--shot" ? out.shots : out.screens).push_back(t);
        } else if (a == "--record") {
            const char* v = path("--record");
            if (!v) return false;
            out.record = v;
        } else if (a == "--check-display") {
            out.checkDisplay = true;
        } else if (a == "--machine") {
            const char* v = value("--machine");
            if (!v) return false;
            // Settings in the list before the faulty one stay applied.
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
    // Without a program word the default name in HostOptions stands and the tail stays empty.
    if (i < argc) out.program = argv[i++];
    // The tail as COMMAND.COM passes it: a blank, then the words.
    for (; i < argc; ++i) {
        // The words "/a" and "b" give the tail " /a b". Quoting is not restored, so a word with
        // blanks inside looks like several to the program.
        out.tail += ' ';
        out.tail += argv[i];
    }
    return true;
}

}  // namespace pel
