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
};

// Parses argv; on error returns false with a message in `err`.
bool ParseHostOptions(int argc, char** argv, HostOptions& out, std::string& err);
const char* HostUsage();

}  // namespace pel
