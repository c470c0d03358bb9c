// The readable score of one song (see assets/music/README.md) and its
// translation into a module file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "modfile.hpp"
#include "synth.hpp"

namespace pel::modbuild {

struct Instrument {
    std::string name;
    int number = 0;  // 1-based
    int volume = 64;
    int octaves = 0;  // sample rate shift: middle C has 2^octaves x 32 samples a cycle
    Recipe recipe;
};

struct Score {
    std::string title;
    int channels = 4;
    int speed = 6, tempo = 125;
    int restart = 0;  // 1-based, 0 = the song ends
    std::map<std::string, int> marks;  // name -> counter
    std::vector<Instrument> instruments;
    std::map<std::string, std::vector<std::string>> tracks;  // name -> tokens
    struct PatternText {
        std::string name;
        int rows = 64;
        std::map<int, std::vector<std::string>> channels;  // 1-based channel -> tokens
        std::vector<std::pair<int, std::string>> effects;  // 1-based row -> three hex digits
        int line = 0;
    };
    std::vector<PatternText> patterns;
    std::vector<std::string> order;
};

// Throws std::runtime_error("LINE: message").
Score ParseScore(const std::string& text);

// Builds the module: patterns, order list, synthesised samples; `rates`, when
// given, receives each sample's rate as stored.
mod::ModFile BuildModule(const Score& score, std::vector<double>* rates = nullptr);

}  // namespace pel::modbuild
