// PELUMBRI.002 playing a module through each output device while LISTEN.EXE
// polls it: what the card played, its pitch and the engine's tick count.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "rig.hpp"

namespace fs = std::filesystem;

namespace outtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A looped square wave of 32-byte period (delta coded, as stored); C-3
// (period 428) on channel 1 from row 0, E-3 (339) on channel 2 from row 16.
std::string SquareModule() {
    std::string m(1084, '\0');
    std::memcpy(m.data(), "square", 6);
    auto be16 = [&](size_t at, uint16_t v) {
        m[at] = char(v >> 8);
        m[at + 1] = char(v);
    };
    be16(20 + 22, 512);      // length in words
    m[20 + 25] = 64;         // volume
    be16(20 + 28, 512);      // loop over the whole sample
    for (int i = 1; i < 31; ++i) be16(20 + 30 * size_t(i) + 28, 1);
    m[950] = 1;              // one order
    m[951] = 127;
    m[1080] = 'M';
    std::string pat(1024, '\0');
    auto cell = [&](int row, int ch, uint16_t period) {
        size_t o = size_t(row * 4 + ch) * 4;
        pat[o] = char(period >> 8);
        pat[o + 1] = char(period);
        pat[o + 2] = char(1 << 4);
    };
    cell(0, 0, 428);
    cell(16, 1, 339);
    std::string s(1024, '\0');
    uint8_t prev = 0;
    for (size_t j = 0; j < s.size(); ++j) {
        uint8_t v = (j % 32) < 16 ? 0x40 : 0xC0;
        s[j] = char(uint8_t(v - prev));
        prev = v;
    }
    return m + pat + s;
}

struct Played {
    int code = 0;
    std::string out;
    Bytes data;
    std::vector<AudioFormat> formats;
};

// Each test has its own drive (tests run in parallel); a program file is
// replaced by a new file, never rewritten in place, as a loaded one may
// still be mapped.
Played Play(const std::string& drive, const std::string& model, const std::string& tail) {
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "player_output" / drive;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", dir / "PELUMBRI.002");
    fs::copy_file(fs::path(PEL_TESTS_DIR) / "LISTEN.EXE", dir / "LISTEN.EXE");
    std::ofstream(dir / "SONG.MOD", std::ios::binary) << SquareModule();
    PcConfig c;
    std::string err = c.apply("sb=" + model);  // "MODEL[,more machine settings]"
    if (!err.empty()) throw std::invalid_argument(err);
    c.showDir = dir.string();
    c.clock = "2026-01-01T12:00:00";
    Played p;
    Capture cap;
    {
        Pc pc(c);
        pc.consoleSink = [&](const uint8_t* d, size_t n) { p.out.append(reinterpret_cast<const char*>(d), n); };
        if (pc.soundBlaster()) pc.soundBlaster()->addSink(&cap);
        pc.machine().setStopTime(30 * kPicosPerSecond, 124);  // a hang fails, exit code 124
        p.code = pc.run("PELUMBRI.002", tail);
        if (pc.soundBlaster()) {
            pc.soundBlaster()->catchUp();
            pc.soundBlaster()->removeSink(&cap);
        }
    }
    p.data = cap.data;
    p.formats = cap.formats;
    return p;
}

// Rising crossings of the middle level in one second of channel-1 sound.
int Frequency(const Bytes& data, int channels, uint32_t rate) {
    size_t first = 0;
    while (first < data.size() && data[first] == 0x80) ++first;
    size_t from = first + size_t(rate / 10) * channels, to = from + size_t(rate) * channels;
    if (to > data.size()) return -1;
    uint8_t lo = 255, hi = 0;
    for (size_t i = from; i < to; i += channels) {
        lo = std::min(lo, data[i]);
        hi = std::max(hi, data[i]);
    }
    int mid = (lo + hi + 1) / 2, ups = 0;
    for (size_t i = from + channels; i < to; i += channels) ups += data[i - channels] < mid && data[i] >= mid;
    return ups;
}

uint32_t Ticks(const std::string& out) {
    size_t at = out.find("TickCount=");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(out.substr(at + 10)));
}

TEST(PlayerOutput, ModulePlaysAtPitchAndTempoOnEveryCard) {
    struct Case {
        const char* model;
        const char* options;
        uint32_t rate;  // 0: nothing played
        int channels;
    } cases[] = {
        {"sb1", "/d:DMA-SB-Mono /f:22000", 21739, 1},
        {"sb2", "/d:DMA-SB-Mono /f:44000", 43478, 1},
        {"sbpro", "/d:DMA-SB-Stereo /f:22000", 21739, 2},
        {"sbpro", "/d:mix-dma /f:16000", 16129, 2},
        {"sb16", "/d:Mix2 /f:44000", 43478, 2},
        {"sb16", "/d:DMA-SB-Mono /f:16000", 15873, 1},
        {"sb16", "/d:Silence", 0, 0},
        {"sb16", "/d:DMA-SB-Mono /dma:5", 0, 0},  // the card's 8-bit transfers never run there
        {"sb16", "/d:DMA-SB-Mono /dma:3", 0, 0},  // nothing on channel 3: the count stands still
        {"none", "/d:DMA-SB-Stereo", 0, 0},
        {"sb2,sbirq=5", "/d:DMA-SB-Mono /irq:7", 0, 0},  // no interrupt: one block, then nothing
        {"sb16", "/d:DMA-SB-Mono /irq:0", 0, 0},  // the timer's and the keyboard's IRQs stay the BIOS's
        {"sb16", "/d:DMA-SB-Mono /irq:1", 0, 0},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.model) + " " + c.options;
        Played p = Play("cards", c.model, std::string(" /nb SONG ") + c.options + " /sh:LISTEN.EXE 3");
        EXPECT_EQ(p.code, 0) << what;
        // About 50 ticks a second for the three seconds of BIOS ticks; a card
        // that does not play loses at most a third of a second.
        uint32_t ticks = Ticks(p.out);
        bool stalls = std::string(c.options).find("dma:3") != std::string::npos ||
                      std::string(c.options).find("irq:7") != std::string::npos;
        EXPECT_GE(ticks, stalls ? 130u : 145u) << what << p.out;
        EXPECT_LE(ticks, 152u) << what << p.out;
        if (!c.rate) {
            EXPECT_TRUE(std::all_of(p.data.begin(), p.data.end(), [](uint8_t b) { return b == 0x80; })) << what;
            continue;
        }
        ASSERT_FALSE(p.formats.empty()) << what;
        EXPECT_EQ(uint32_t(p.formats.back().frameRate()), c.rate) << what;
        EXPECT_EQ(p.formats.back().channels, c.channels) << what;
        // C-3 of a 32-byte square: 3,584,000 / 428 / 32 = 261.7 Hz.
        EXPECT_NEAR(Frequency(p.data, c.channels, c.rate), 262, 2) << what;
    }
}

TEST(PlayerOutput, SameRunPlaysTheSameBytes) {
    Played a = Play("same", "sbpro", " /nb SONG /d:DMA-SB-Stereo /sh:LISTEN.EXE 2");
    Played b = Play("same", "sbpro", " /nb SONG /d:DMA-SB-Stereo /sh:LISTEN.EXE 2");
    ASSERT_GT(a.data.size(), 20000u);
    EXPECT_TRUE(a.data == b.data);
    EXPECT_EQ(a.out, b.out);
}

}  // namespace
}  // namespace outtest
