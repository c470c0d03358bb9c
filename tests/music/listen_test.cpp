// Each of the show's songs played by the real player on the machine, as the
// response file plays it (Sound Blaster, 20000 Hz, volume 80, the finale at
// 128), with LISTEN.EXE as the part: the song loads, the engine runs at 50
// ticks a second of sound, and the sync counters LISTEN prints are the marks
// the song plays before that tick.  On the default machine, which has no
// upper memory, and on one with 128 KB of it.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "render.hpp"

namespace pel::music::test {
namespace {

namespace fs = std::filesystem;

struct Listened {
    int code = -1;
    std::string out;
    long ticks = -1;
    long freeBytes = -1;
    std::map<int, int> sync;
};

Listened Listen(const std::string& number, const std::string& volume, int seconds, const std::string& machine) {
    Listened r;
    Played p = PlayModule(ReadBytes(fs::path(PEL_SHOW_DIR) / ("PELUMBRI." + number)), "pelumbri." + number, volume,
                          seconds, "listen_" + number + (machine.empty() ? "" : "_m"), machine);
    r.code = p.code;
    r.out = p.out;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("TickCount=(\\d+)"))) r.ticks = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("Free=(\\d+)"))) r.freeBytes = std::stol(m[1]);
    static const std::regex syncLine("Sync ([0-9A-F]{2})=(\\d+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), syncLine), end; it != end; ++it)
        r.sync[std::stoi((*it)[1], nullptr, 16)] = std::stoi((*it)[2]);
    return r;
}

struct Case {
    const char* number;
    const char* volume;
    int seconds;  // short of the song's loop
};
const Case kSongs[] = {{"003", "80", 15}, {"005", "80", 62}, {"008", "80", 213}, {"014", "128", 200}};

TEST(MusicOnThePlayer, EverySongPlaysItsMarksAt50TicksASecond) {
    for (const char* machine : {"", "umb=128"}) {
        for (const Case& s : kSongs) {
            SCOPED_TRACE(std::string(s.number) + " " + machine);
            Listened r = Listen(s.number, s.volume, s.seconds, machine);
            ASSERT_EQ(r.code, 0) << r.out;
            // The player starts the song a moment before LISTEN starts counting.
            EXPECT_GE(r.ticks, 50L * s.seconds);
            EXPECT_LE(r.ticks, 50L * s.seconds + 50);
            mod::ModFile f = Song(s.number);
            mod::Timeline t = mod::SimulateTimeline(f);
            ASSERT_LT(uint32_t(r.ticks), t.endTick);
            std::map<int, int> planned;
            for (const PlayedMark& m : PlayedMarks(f, t))
                if (m.tick <= uint32_t(r.ticks)) ++planned[m.counter];
            EXPECT_EQ(r.sync, planned);
            EXPECT_GT(r.freeBytes, 0);
            std::printf("PELUMBRI.%s %s: %ld bytes free beside the player\n", s.number, machine, r.freeBytes);
        }
    }
}

}  // namespace
}  // namespace pel::music::test
