// Writes module files of the player's MOD family from C++ structures: the
// 31-instrument layout with a channel tag or the 15-instrument layout without
// one, big-endian fields, delta-coded sample data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pel::player::test {

struct ModNote {
    uint8_t instrument = 0;  // 0-31
    uint16_t period = 0;     // 11 bits
    uint8_t effect = 0;      // file effect 0-F
    uint8_t param = 0;
};

struct ModSample {
    std::string name;
    std::vector<int8_t> data;  // the decoded sample values
    uint16_t lengthWords = 0xFFFF;  // FFFFh: data.size() / 2
    uint16_t loopStartWords = 0;
    uint16_t loopLengthWords = 0;
    uint8_t volume = 64;
    uint8_t finetune = 0;
};

struct ModFile {
    std::string title = "test song";
    bool fifteen = false;                   // 15-instrument layout, no tag
    std::array<uint8_t, 4> tag = {'M', 0, 0, 0};
    int channels = 4;                       // of the pattern blocks written
    uint8_t songLength = 1;
    uint8_t restart = 127;
    std::array<uint8_t, 128> orders{};      // 0-based pattern numbers
    // Each pattern: 64 rows x channels notes, row-major.  Written as given.
    std::vector<std::vector<ModNote>> patterns;
    std::vector<ModSample> samples;         // instruments 1 on
    size_t cutAt = ~size_t(0);              // file cut to this many bytes
};

// An empty pattern of `channels` channels.
inline std::vector<ModNote> EmptyPattern(int channels) { return std::vector<ModNote>(size_t(64 * channels)); }

inline std::vector<uint8_t> WriteMod(const ModFile& f) {
    std::vector<uint8_t> out;
    auto put16 = [&](uint16_t v) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    };
    std::string title = f.title.substr(0, 20);
    for (size_t i = 0; i < 20; ++i) out.push_back(i < title.size() ? uint8_t(title[i]) : 0);
    const size_t records = f.fifteen ? 15 : 31;
    for (size_t i = 0; i < records; ++i) {
        ModSample s = i < f.samples.size() ? f.samples[i] : ModSample{};
        if (i >= f.samples.size()) s.volume = 0;  // an unused record is all zero
        std::string name = s.name.substr(0, 22);
        for (size_t j = 0; j < 22; ++j) out.push_back(j < name.size() ? uint8_t(name[j]) : 0);
        put16(s.lengthWords == 0xFFFF ? uint16_t(s.data.size() / 2) : s.lengthWords);
        out.push_back(s.finetune);
        out.push_back(s.volume);
        put16(s.loopStartWords);
        put16(s.loopLengthWords);
    }
    out.push_back(f.songLength);
    out.push_back(f.restart);
    out.insert(out.end(), f.orders.begin(), f.orders.end());
    if (!f.fifteen) out.insert(out.end(), f.tag.begin(), f.tag.end());
    for (const auto& p : f.patterns) {
        for (const ModNote& n : p) {
            out.push_back(uint8_t((n.instrument & 0x10) | ((n.period >> 8) & 0x07)));
            out.push_back(uint8_t(n.period));
            out.push_back(uint8_t(((n.instrument & 0x0F) << 4) | (n.effect & 0x0F)));
            out.push_back(n.param);
        }
    }
    for (size_t i = 0; i < records && i < f.samples.size(); ++i) {
        const ModSample& s = f.samples[i];
        // Delta coding, except for samples longer than one block.
        uint8_t prev = 0;
        bool delta = s.data.size() <= 65520;
        for (int8_t v : s.data) {
            uint8_t b = uint8_t(v);
            out.push_back(delta ? uint8_t(b - prev) : b);
            prev = b;
        }
    }
    if (f.cutAt < out.size()) out.resize(f.cutAt);
    return out;
}

}  // namespace pel::player::test
