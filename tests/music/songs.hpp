// The show's modules as the build writes them, and the sync plan the effect
// parts are timed to.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modfile.hpp"

namespace pel::music::test {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline mod::ModFile Song(const std::string& number) {
    auto f = mod::ReadMod(ReadBytes(std::filesystem::path(PEL_SHOW_DIR) / ("PELUMBRI." + number)));
    if (!f) throw std::runtime_error("PELUMBRI." + number + " is not a module");
    return *f;
}

// A mark as the song plays it: counter, engine tick, order and row.
struct PlayedMark {
    int counter;
    uint32_t tick;
    int order, row;
};

// Every 8xx cell the song plays from its start up to its loop, in order.
inline std::vector<PlayedMark> PlayedMarks(const mod::ModFile& f, const mod::Timeline& t) {
    std::vector<PlayedMark> out;
    for (const auto& r : t.rows)
        for (int c = 0; c < f.channels; ++c) {
            const mod::ModNote& n = f.patterns[size_t(r.pattern)][size_t((r.row - 1) * f.channels + c)];
            if (n.effect == 8) out.push_back({n.param, r.tick, r.order, r.row});
        }
    return out;
}

}  // namespace pel::music::test
