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

using mod::PlayedMark;
using mod::PlayedMarks;

}  // namespace pel::music::test
