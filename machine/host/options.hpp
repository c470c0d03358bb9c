// The host program's command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pc.hpp"

namespace pel {

struct HostOptions {
    PcConfig machine;
    bool headless = false;
    std::optional<double> until;  // virtual seconds
    std::string keys;             // key script
    std::string program = "PELUMBRI.EXE";
    std::string tail;             // command tail as the program gets it
    bool help = false;
    std::string wav;              // --wav FILE: what the Sound Blaster plays
    // Video capture.
    struct TimedFile {
        double time = 0;     // virtual seconds
        bool atEnd = false;  // when the first program ends
        std::string file;
    };
    std::string framesDir;            // --frames: every displayed frame as a PNG
    int frameStep = 1;                // --frame-step: every Nth frame only
    std::vector<TimedFile> shots;     // --shot TIME:FILE.png
    std::vector<TimedFile> screens;   // --screen TIME:FILE.txt
    std::string record;               // --record FILE.mp4
    bool checkDisplay = false;        // --check-display: exit 0 when a window can open
};

// Parses argv; on error returns false with a message in `err`.
bool ParseHostOptions(int argc, char** argv, HostOptions& out, std::string& err);
const char* HostUsage();

}  // namespace pel
