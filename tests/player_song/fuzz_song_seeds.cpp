// Writes a few small modules of every layout as the fuzzer's seed corpus.
#include <fstream>
#include <string>

#include "modwriter.hpp"

using namespace pel::player::test;

// Turns a handful of synthetic modules into seed files for the fuzzer, in the directory named by
// the first argument, which must already exist because the streams do not create it. Five tags
// times the two instrument layouts give ten files, seed0 to seed9. Each module has two identical
// patterns and three samples: one with a loop near its end, one with a tiny loop, one without loop
// values. Without an argument it writes nothing and returns 2.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    auto put = [&](const std::string& name, const ModFile& f) {
        auto bytes = WriteMod(f);
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                std::streamsize(bytes.size()));
    };
    auto wave = [](size_t n) {
        std::vector<int8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = int8_t(i * 13);
        return v;
    };
    int k = 0;
    for (auto tag : {std::array<uint8_t, 4>{'M', 0, 0, 0}, {'F', 0, 0, 0}, {'6', 0, 0, 0}, {'8', 0, 0, 0},
                     {'M', '.', 'K', '.'}}) {
        for (bool fifteen : {false, true}) {
            ModFile f;
            f.tag = tag;
            f.fifteen = fifteen;
            // The pattern size follows from this count, so it must agree with the tag's first
            // byte.
            f.channels = tag[0] == '6' ? 6 : tag[0] == '8' ? 8 : 4;
            f.songLength = 2;
            f.orders[1] = 1;
            for (int p = 0; p < 2; ++p) {
                auto pat = EmptyPattern(f.channels);
                pat[3] = ModNote{1, 428, 0xD, 0x12};
                pat[9] = ModNote{2, 214, 0xE, 0xA3};
                pat[20] = ModNote{3, 100, 0xB, 0x01};
                f.patterns.push_back(pat);
            }
            ModSample a{"loop", wave(3000)};
            a.loopStartWords = 1250, a.loopLengthWords = 50;
            ModSample b{"short", wave(100)};
            b.loopStartWords = 5, b.loopLengthWords = 10;
            ModSample c{"plain", wave(2000)};
            f.samples = {a, b, c};
            put("seed" + std::to_string(k++), f);
        }
    }
    return 0;
}
