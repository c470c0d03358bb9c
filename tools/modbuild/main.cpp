// modbuild: turns one song's score into the player's module file.
//   modbuild SCORE OUT.MOD [TIMELINE.TXT]
// The timeline lists where every sync mark falls (engine tick, order, row)
// and where the song loops.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "modfile.hpp"
#include "score.hpp"

int main(int argc, char** argv) {
    using namespace pel;
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: modbuild SCORE OUT.MOD [TIMELINE.TXT]\n";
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
    try {
        f = modbuild::BuildModule(modbuild::ParseScore(text.str()));
    } catch (const std::exception& e) {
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
        mod::Timeline t = mod::SimulateTimeline(f);
        std::ofstream tl(argv[3], std::ios::trunc);
        tl << f.title << ": " << bytes.size() << " bytes, " << int(f.songLength) << " orders\n";
        for (const auto& r : t.rows) {
            const auto& p = f.patterns[size_t(r.pattern)];
            for (int c = 0; c < f.channels; ++c) {
                const mod::ModNote& n = p[size_t((r.row - 1) * f.channels + c)];
                if (n.effect != 8) continue;
                char buf[96];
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
