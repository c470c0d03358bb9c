// Module files of the player's MOD family as C++ structures: the writer (the
// 31-instrument layout with a channel tag or the 15-instrument layout without
// one, big-endian fields, delta-coded sample data) and a reader of the
// 31-instrument layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pel::mod {

struct ModNote {
    uint8_t instrument = 0;  // 0-31
    uint16_t period = 0;     // 11 bits
    uint8_t effect = 0;      // file effect 0-F
    uint8_t param = 0;
    bool operator==(const ModNote&) const = default;
};

struct ModSample {
    std::string name;
    std::vector<int8_t> data;       // the decoded sample values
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

// The tag of a channel count the player knows by one letter: 4 ("F"), 6, 8.
inline std::array<uint8_t, 4> ChannelTag(int channels) {
    return {uint8_t(channels == 6 ? '6' : channels == 8 ? '8' : 'F'), 0, 0, 0};
}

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

// Reads a 31-instrument module with the tag "M", "F", "6" or "8" (4, 4, 6, 8
// channels).  Sample data is delta-decoded as the writer codes it.  Nothing
// when the file is shorter than its records say or carries another tag.
inline std::optional<ModFile> ReadMod(const std::vector<uint8_t>& in) {
    if (in.size() < 1084) return std::nullopt;
    auto get16 = [&](size_t at) { return uint16_t(in[at] << 8 | in[at + 1]); };
    ModFile f;
    f.title.clear();
    for (size_t i = 0; i < 20 && in[i]; ++i) f.title.push_back(char(in[i]));
    std::array<uint8_t, 4> tag = {in[1080], in[1081], in[1082], in[1083]};
    if (tag[1] || tag[2] || tag[3]) return std::nullopt;
    if (tag[0] == 'M' || tag[0] == 'F') f.channels = 4;
    else if (tag[0] == '6') f.channels = 6;
    else if (tag[0] == '8') f.channels = 8;
    else return std::nullopt;
    f.tag = tag;
    f.songLength = in[950];
    f.restart = in[951];
    int highest = 0;
    for (size_t i = 0; i < 128; ++i) {
        f.orders[i] = in[952 + i];
        highest = std::max<int>(highest, f.orders[i]);
    }
    size_t at = 1084;
    const size_t block = size_t(f.channels) * 256;
    for (int p = 0; p <= highest; ++p) {
        if (at + block > in.size()) return std::nullopt;
        std::vector<ModNote> notes(size_t(64 * f.channels));
        for (ModNote& n : notes) {
            n.instrument = uint8_t((in[at] & 0x10) | (in[at + 2] >> 4));
            n.period = uint16_t((in[at] & 0x07) << 8 | in[at + 1]);
            n.effect = uint8_t(in[at + 2] & 0x0F);
            n.param = in[at + 3];
            at += 4;
        }
        f.patterns.push_back(std::move(notes));
    }
    for (size_t i = 0; i < 31; ++i) {
        size_t r = 20 + 30 * i;
        ModSample s;
        for (size_t j = 0; j < 22 && in[r + j]; ++j) s.name.push_back(char(in[r + j]));
        s.lengthWords = get16(r + 22);
        s.finetune = in[r + 24];
        s.volume = in[r + 25];
        s.loopStartWords = get16(r + 26);
        s.loopLengthWords = get16(r + 28);
        size_t bytes = size_t(s.lengthWords) * 2;
        if (at + bytes > in.size()) return std::nullopt;
        uint8_t acc = 0;
        for (size_t j = 0; j < bytes; ++j) {
            acc = bytes <= 65520 ? uint8_t(acc + in[at + j]) : in[at + j];
            s.data.push_back(int8_t(acc));
        }
        at += bytes;
        f.samples.push_back(std::move(s));
    }
    return f;
}

}  // namespace pel::mod

namespace pel::mod {

// The row timeline of a module as the player's engine steps it at 50 engine
// ticks a second: every row played from the song's start up to the row step
// that ends the song or loops it, with the engine tick of each row step.
// Follows set speed/tempo (F), pattern breaks (D), position jumps (B) and
// pattern lengths cut by the first break or jump.
struct TimelineRow {
    uint32_t tick = 0;    // TickCount after the engine tick that plays the row
    int order = 0;        // 1-based
    int row = 0;          // 1-based
    int pattern = 0;      // 0-based pattern number
    int speed = 6;        // in force for the row, after its own effects
    int tempo = 125;
};

struct Timeline {
    std::vector<TimelineRow> rows;
    uint32_t endTick = 0;  // the row step after the last row: the song ends or loops there
    int loopOrder = 0;     // 1-based order the song restarts at; 0 = it ends
};

// Rows of a pattern as the loader counts them: up to the first row holding
// a pattern break or position jump in any channel, else 64.
inline int PatternRows(const ModFile& f, int pattern) {
    const auto& p = f.patterns[size_t(pattern)];
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < f.channels; ++c) {
            uint8_t e = p[size_t(r * f.channels + c)].effect;
            if (e == 0xB || e == 0xD) return r + 1;
        }
    return 64;
}

inline Timeline SimulateTimeline(const ModFile& f, uint32_t maxTicks = 1000000) {
    Timeline t;
    const int last = f.songLength;
    const int restart = f.restart + 1 <= last ? f.restart + 1 : 0;
    int order = 1, next = 1, speed = 6, tempo = 125, rowSpeed = 6;
    unsigned rowTick = 254, acc = 0;
    for (uint32_t tick = 1; tick <= maxTicks; ++tick) {
        acc += unsigned(tempo);
        rowTick = (rowTick + acc / 125) & 0xFF;
        acc %= 125;
        if (int(rowTick) < rowSpeed) continue;
        rowTick = 0;
        if (next == 0xFFFF) {
            t.endTick = tick;
            t.loopOrder = restart;
            return t;
        }
        TimelineRow r;
        r.tick = tick;
        r.row = next;
        r.order = order;
        r.pattern = f.orders[size_t(order - 1)];
        if (PatternRows(f, r.pattern) > r.row) next = r.row + 1;
        else {
            ++order;
            next = order > last ? 0xFFFF : 1;
        }
        const auto& p = f.patterns[size_t(r.pattern)];
        for (int c = 0; c < f.channels && r.row <= 64; ++c) {
            const ModNote& n = p[size_t((r.row - 1) * f.channels + c)];
            if (n.effect == 0xF) {
                if (n.param > 48) tempo = n.param;
                else if (n.param) speed = n.param;
            } else if (n.effect == 0xD) {
                if (next != 1) ++order;
                next = order > last ? 0xFFFF : 1;
            } else if (n.effect == 0xB) {
                order = (n.param >> 4) * 10 + (n.param & 15) + 1;
                next = order >= last ? 0xFFFF : 1;
            }
        }
        rowSpeed = speed;
        r.speed = speed;
        r.tempo = tempo;
        t.rows.push_back(r);
    }
    return t;
}

// A mark as the song plays it: counter, engine tick, order and row.
struct PlayedMark {
    int counter;
    uint32_t tick;
    int order, row;
};

// Every 8xx cell the song plays from its start up to its loop, in order.
inline std::vector<PlayedMark> PlayedMarks(const ModFile& f, const Timeline& t) {
    std::vector<PlayedMark> out;
    for (const auto& r : t.rows)
        for (int c = 0; c < f.channels; ++c) {
            const ModNote& n = f.patterns[size_t(r.pattern)][size_t((r.row - 1) * f.channels + c)];
            if (n.effect == 8) out.push_back({n.param, r.tick, r.order, r.row});
        }
    return out;
}

}  // namespace pel::mod
