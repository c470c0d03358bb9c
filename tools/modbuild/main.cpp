// modbuild: turns one song's score into the player's module file.
//   modbuild SCORE OUT.MOD [PREVIEW_DIR]
// In PREVIEW_DIR it writes timeline.txt, where every sync mark falls (engine
// tick, order, row) and where the song loops, and each instrument as a WAV
// file at its own sample rate, to listen to.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "modfile.hpp"
#include "score.hpp"

namespace {

// An 8-bit mono WAV of a sample, its loop played twice more.
void WriteWav(const std::filesystem::path& path, const pel::mod::ModSample& s, double rate) {
    std::vector<uint8_t> pcm;
    // Samples are signed but 8-bit WAV data is unsigned, so each byte shifts by 128: -128 becomes
    // 0, silence becomes 128 and 127 becomes 255.
    for (int8_t v : s.data) pcm.push_back(uint8_t(v + 128));
    size_t ls = size_t(s.loopStartWords) * 2, ll = size_t(s.loopLengthWords) * 2;
    // A one-word loop (2 bytes) is how BuildModule marks a sample that does not loop, so only
    // loops of at least 4 bytes are repeated.
    for (int k = 0; k < 2 && ll >= 4; ++k)
        for (size_t j = ls; j < ls + ll && j < s.data.size(); ++j) pcm.push_back(uint8_t(s.data[j] + 128));
    // WAV fields are little-endian; shifting the bytes out one at a time gives that order on any
    // host: 300 is written as 2C 01 00 00.
    auto u32 = [](std::ofstream& o, uint32_t v) {
        for (int i = 0; i < 4; ++i) o.put(char(v >> (8 * i)));
    };
    auto u16 = [](std::ofstream& o, uint16_t v) {
        o.put(char(v));
        o.put(char(v >> 8));
    };
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    uint32_t r = uint32_t(std::lround(rate));
    o.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte start: 36 more header bytes, then the samples.
    u32(o, uint32_t(36 + pcm.size()));
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);
    u16(o, 1);
    u32(o, r);
    // Bytes per second equal the sample rate, because a mono 8-bit frame is one byte.
    u32(o, r);
    u16(o, 1);
    u16(o, 8);
    o.write("data", 4);
    u32(o, uint32_t(pcm.size()));
    o.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pel;
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: modbuild SCORE OUT.MOD [PREVIEW_DIR]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot read\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    mod::ModFile f;
    modbuild::Score score;
    std::vector<double> rates;
    try {
        score = modbuild::ParseScore(text.str());
        // BuildModule appends one rate per instrument, in the order of f.samples, so rates[i]
        // belongs to f.samples[i] below.
        f = modbuild::BuildModule(score, &rates);
    } catch (const std::exception& e) {
        // Parse errors already begin with their line number, giving "SCORE:12: ..."; some errors
        // from BuildModule concern the whole song and carry none.
        std::cerr << argv[1] << ":" << e.what() << "\n";
        return 1;
    }
    std::vector<uint8_t> bytes = mod::WriteMod(f);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    if (argc == 4) {
        std::filesystem::path dir(argv[3]);
        std::filesystem::create_directories(dir);
        for (size_t i = 0; i < f.samples.size(); ++i) {
            char name[64];
            // Counting from 1 makes the file number match the instrument number in the pattern
            // cells.
            std::snprintf(name, sizeof name, "%02zu_%s.wav", i + 1, f.samples[i].name.c_str());
            WriteWav(dir / name, f.samples[i], rates[i]);
        }
        mod::Timeline t = mod::SimulateTimeline(f);
        std::ofstream tl(dir / "timeline.txt", std::ios::trunc);
        tl << f.title << ": " << bytes.size() << " bytes, " << int(f.songLength) << " orders\n";
        for (const auto& r : t.rows) {
            const auto& p = f.patterns[size_t(r.pattern)];
            for (int c = 0; c < f.channels; ++c) {
                // Rows count from 1 and a row's channels lie side by side: with 4 channels, row 3
                // and c = 1 give cell 9.
                const mod::ModNote& n = p[size_t((r.row - 1) * f.channels + c)];
                if (n.effect != 8) continue;
                char buf[96];
                // Ticks count from 1 at 50 a second, so tick 1 is 0.00 s and tick 101 is 2.00 s.
                std::snprintf(buf, sizeof buf, "8%02X  tick %5u  %6.2f s  order %2d row %2d\n", n.param, r.tick,
                              (r.tick - 1) / 50.0, r.order, r.row);
                tl << buf;
            }
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "end  tick %5u  %6.2f s  then order %d\n", t.endTick, (t.endTick - 1) / 50.0,
                      t.loopOrder);
        tl << buf;
    }
    return 0;
}
