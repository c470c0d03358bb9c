// The whole show on the machine as a user runs it: the launcher, the setup
// taking its defaults, the player on the response file, every part in turn,
// and back to DOS.  What each program was started with, what it left behind
// when it ended, the sync counters by then, and hashes of the frames and of
// the sound are recorded for each run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include "cmos.hpp"
#include "dma/dma.hpp"
#include "dos.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "pelumbria/cpu.hpp"
#include "resident_interface.hpp"
#include "pit.hpp"
#include "soundblaster/soundblaster.hpp"
#include "vga/vga.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kShowFiles[] = {
    "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.003", "PELUMBRI.004", "PELUMBRI.005",
    "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011",
    "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.014", "PELUMBRI.015", "PELUMBRI.NFO"};

// The order the launcher, the response file and the sequencer start them in.
const std::vector<std::string> kShowOrder = {
    "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.004", "PELUMBRI.006", "PELUMBRI.007",
    "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011", "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.015"};

// The setup's main menu opens with "Run the demo" chosen: Enter takes it.
constexpr const char* kTakeTheDefaults = "6:Enter";

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
    return h;
}
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ULL;

struct Exit {
    std::string name;
    uint8_t code = 0, type = 0;
    double at = 0;           // virtual seconds
    uint8_t biosMode = 0;    // 40:49
    bool textMode = false;   // graphics controller: alphanumeric
    bool chain4 = false;     // sequencer memory mode
    uint16_t startAddress = 0;
    uint32_t vector8 = 0;
    uint32_t timerReload = 0;
    std::array<uint8_t, 256> counters{};
    uint64_t dacHash = 0;
    uint8_t mapMask = 0, bitMask = 0, readMap = 0;
    bool videoMemoryZero = false;  // every byte of the four planes
    bool fourPagesEqual = false;   // the unchained pages at 0000h, 3E80h, 7D00h, BB80h
};

class SoundHash : public pel::AudioSink {
public:
    void played(pel::Time t, const pel::AudioFormat&, bool, const uint8_t* data, size_t n) override {
        hash = Fnv(hash, data, n);
        bytes += n;
        for (size_t i = 0; i < n; ++i)
            if (data[i] != 0x80) lastSound = t;
    }
    uint64_t hash = kFnvStart;
    uint64_t bytes = 0;
    pel::Time lastSound = 0;  // the last chunk that held anything but silence
};

struct ShowRun {
    int code = -1;
    std::string fault;
    std::vector<std::string> started;
    std::vector<Exit> ends;
    // The keys pressed in the effect parts: the part and the virtual second.
    std::vector<std::pair<std::string, double>> keys;
    // With keys in the parts: when each part reached the point from which it
    // acts on a key (its start, unless it reads none before a later phase).
    std::vector<std::pair<std::string, double>> readyForKey;
    uint32_t biosVector8 = 0;
    uint64_t frameHash = kFnvStart;
    uint64_t framesHashed = 0;
    SoundHash sound;
    double seconds = 0;
    bool responseFileLeft = true;
    int dosMinusCmosSeconds = 0;
    std::string out;
};

class Show {
public:
    explicit Show(const std::string& name) : dir_(fs::path(TEST_WORK) / name) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* f : kShowFiles)
            if (fs::exists(fs::path(SHOW_DIR) / f)) fs::copy_file(fs::path(SHOW_DIR) / f, dir_ / f);
    }

    // Runs the launcher (or `program` with `tail`) with `keys` on a machine
    // with the `--machine` settings `machine`.  `keyInEachPart` presses Esc
    // that many seconds after each effect part starts (0: none), and in the
    // fire a second Esc a second after the first.
    ShowRun Run(const std::string& keys, double keyInEachPart = 0, const std::string& machine = "",
                const std::string& program = "PELUMBRI.EXE", const std::string& tail = "") {
        ShowRun r;
        pel::PcConfig cfg;
        cfg.showDir = dir_.string();
        cfg.clock = "2026-12-26T20:00:00";
        EXPECT_EQ(cfg.apply(machine), "");
        pel::Pc pc(cfg);
        pel::Machine& m = pc.machine();
        m.setPollSkip(shortcuts);
        pc.dma().setLazyReads(shortcuts);
        pc.vga().setFastPaths(shortcuts);
        m.setStopTime(1500 * pel::kPicosPerSecond, 124);
        pc.consoleSink = [&](const uint8_t* d, size_t n) { r.out.append(reinterpret_cast<const char*>(d), n); };
        pel::KeyScript script(m, pc.keyboard());
        std::string err;
        EXPECT_TRUE(script.load(keys, err)) << err;
        if (pc.soundBlaster()) pc.soundBlaster()->addSink(&r.sound);
        // Every fifth (or frameStep-th) frame is drawn and hashed: pixels and
        // the palettes of its lines.
        pc.vga().wantFrame = [this](uint64_t n, pel::Time, pel::Time) {
            return hashFrames && n % uint64_t(frameStep) == 0;
        };
        pc.vga().onFrame = [&](const pel::VgaFrame& f) {
            r.frameHash = Fnv(r.frameHash, f.pixels.data(), f.pixels.size());
            for (uint16_t lp : f.linePalette)
                r.frameHash = Fnv(r.frameHash, lp == pel::VgaFrame::kBlankLine ? nullptr : f.palettes[lp].data(),
                                  lp == pel::VgaFrame::kBlankLine ? 0 : sizeof f.palettes[lp]);
            ++r.framesHashed;
        };
        pel::FarPtr syncBlock;
        // With keys in the parts, every millisecond: the start address the
        // running part last wrote, to see it reach the phase that reads keys.
        std::string part;
        uint16_t lastStart = 0xFFFF;
        bool seen = false;
        auto watchPart = [&] {
            const uint16_t start = uint16_t(pc.vga().crtc(0x0C) << 8 | pc.vga().crtc(0x0D));
            if (!part.empty() && start != lastStart) {
                bool ready = false;
                if (part == "PELUMBRI.011") {
                    // page 1, then page 0 again: the flight follows at once
                    seen |= start == 0x3E80;
                    ready = seen && start == 0x0000;
                } else if (part == "PELUMBRI.012") {
                    // the picture page, then the first flight page
                    seen |= start == 0xBB80;
                    ready = seen && (start == 0x0000 || start == 0x3E80 || start == 0x7D00);
                } else if (part == "PELUMBRI.013") {
                    // the pattern area, then the window placed by the first retrace
                    seen |= start == 0x6270;
                    ready = seen && start != 0x6270 && pc.vga().crtc(0x18) == 0xA0;
                }
                if (ready) {
                    r.readyForKey.push_back({part, ToSeconds(m.now())});
                    part.clear();
                }
            }
            lastStart = start;
        };
        pel::Timer watch([&] {
            watchPart();
            m.arm(watch, m.now() + pel::kPicosPerSecond / 1000);
        });
        if (keyInEachPart > 0) {
            m.addTimer(&watch);
            m.arm(watch, m.now());
        }
        pc.dos().processObserver = [&](const pel::Dos::ProcessEvent& e) {
            if (e.started) {
                if (keyInEachPart > 0 && IsEffectPart(e.name)) {
                    const bool later = e.name == "PELUMBRI.011" || e.name == "PELUMBRI.012" || e.name == "PELUMBRI.013";
                    if (!later) r.readyForKey.push_back({e.name, ToSeconds(m.now())});
                    part = later ? e.name : "";
                    seen = false;
                }
                if (r.started.empty()) r.biosVector8 = pel::GetVector(m, 8).dword();
                r.started.push_back(e.name);
                if (e.name == "PELUMBRI.004") syncBlock = FindSyncBlock(m);
                if (keyInEachPart > 0 && IsEffectPart(e.name)) {
                    for (int k = 0; k < (e.name == "PELUMBRI.015" ? 2 : 1); ++k) {
                        const double at = ToSeconds(m.now()) + keyInEachPart + k;
                        keyEvents_.clear();
                        EXPECT_TRUE(pel::ParseKeyScript(std::to_string(at) + ":Esc", keyEvents_, err));
                        script.add(keyEvents_);
                        r.keys.push_back({e.name, at});
                    }
                }
                return;
            }
            if (keyInEachPart > 0 && e.name == part) watchPart();  // a part may end within a millisecond
            Exit x;
            x.name = e.name;
            x.code = e.code;
            x.type = e.type;
            x.at = ToSeconds(m.now());
            x.biosMode = m.rd8(pel::FarPtr(0x40, 0x49));
            x.textMode = !(pc.vga().gc(6) & 1);
            x.chain4 = pc.vga().seq(4) & 8;
            x.startAddress = uint16_t(pc.vga().crtc(0x0C) << 8 | pc.vga().crtc(0x0D));
            x.vector8 = pel::GetVector(m, 8).dword();
            x.timerReload = pc.pit().reload(0);
            if (syncBlock.seg)
                for (int i = 0; i < 256; ++i) x.counters[size_t(i)] = m.rd8(syncBlock + i);
            uint64_t h = kFnvStart;
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) {
                    const uint8_t v = pc.vga().dac(i, c);
                    h = Fnv(h, &v, 1);
                }
            x.dacHash = h;
            x.mapMask = pc.vga().seq(2);
            x.bitMask = pc.vga().gc(8);
            x.readMap = pc.vga().gc(4);
            x.videoMemoryZero = x.fourPagesEqual = true;
            for (int pl = 0; pl < 4; ++pl)
                for (uint32_t o = 0; o < 0x10000; ++o) {
                    const uint8_t v = pc.vga().plane(pl, uint16_t(o));
                    if (v) x.videoMemoryZero = false;
                    if (o < 16000 && (v != pc.vga().plane(pl, uint16_t(o + 0x3E80)) ||
                                      v != pc.vga().plane(pl, uint16_t(o + 0x7D00)) ||
                                      v != pc.vga().plane(pl, uint16_t(o + 0xBB80))))
                        x.fourPagesEqual = false;
                }
            r.ends.push_back(x);
        };
        r.code = pc.run(program, tail);
        if (keyInEachPart > 0) m.removeTimer(&watch);
        r.fault = pc.lastFault();
        r.seconds = ToSeconds(m.now());
        r.responseFileLeft = fs::exists(dir_ / "PELUMBRI.ZTO");
        // The DOS time against the CMOS clock once the show is over.
        pel::Regs t;
        t.ah = 0x2C;
        m.Int(0x21, t);
        const pel::Cmos::DateTime cmos = pc.cmos().now();
        r.dosMinusCmosSeconds =
            (t.ch * 3600 + t.cl * 60 + t.dh) - (cmos.hour * 3600 + cmos.minute * 60 + cmos.second);
        return r;
    }

    bool hashFrames = true;
    int frameStep = 5;
    // The machine's shortcuts (polls the clock moves over, DMA counts
    // computed without a catch-up, video memory's fast paths), or every poll
    // and catch-up made and every byte through the general path.
    bool shortcuts = true;

    // Puts a file of the user's into the show directory.
    void Write(const std::string& name, const std::string& bytes) {
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    static double ToSeconds(pel::Time t) { return double(t) / double(pel::kPicosPerSecond); }
    static bool IsEffectPart(const std::string& n) {
        return n != "PELUMBRI.EXE" && n != "PELUMBRI.001" && n != "PELUMBRI.002" && n != "PELUMBRI.007";
    }
    // The player's multiplex reply: ES:DI at its name, the SyncBlock's far
    // address in the four bytes before it.
    static pel::FarPtr FindSyncBlock(pel::Machine& m) {
        pel::Regs q;
        q.ax = pel::resident::kQueryAx;
        q.bx = pel::resident::kQueryBx;
        q.cx = pel::resident::kQueryCx;
        m.Int(0x2F, q);
        if (q.ax != 0) return {};
        return pel::FarPtr::fromDword(m.rd32(pel::FarPtr(q.es, uint16_t(q.di - 4))));
    }

    fs::path dir_;
    std::vector<pel::KeyEvent> keyEvents_;
};

const Exit* EndOf(const ShowRun& r, const std::string& name) {
    for (const Exit& e : r.ends)
        if (e.name == name) return &e;
    return nullptr;
}

// The marks each part waits for or reacts to have been played by its end.
struct MarksBy {
    const char* part;
    std::vector<int> counters;
};
const std::vector<MarksBy> kMarks = {
    {"PELUMBRI.009", {0x00}},
    {"PELUMBRI.010", {0x00, 0x01, 0x40, 0x06}},
    {"PELUMBRI.011", {0x00, 0x01, 0x40, 0x06, 0x07}},
    {"PELUMBRI.012", {0x00, 0x01, 0x40, 0x06, 0x07, 0x04, 0x05, 0x43, 0x44, 0x45, 0x46}},
    {"PELUMBRI.013", {0x00, 0x01, 0x40, 0x06, 0x07, 0x04, 0x05, 0x43, 0x44, 0x45, 0x46, 0x02, 0x03, 0x42}},
    {"PELUMBRI.015", {0x41}},
};
// With each part ended early by a key, the song jumps past the marks of the
// parts cut short; each part that waits for the music still meets the mark
// after its jump target.
const std::vector<MarksBy> kMarksAfterJumps = {
    {"PELUMBRI.010", {0x01}},
    {"PELUMBRI.011", {0x01, 0x07}},
    {"PELUMBRI.012", {0x01, 0x07, 0x05}},
    {"PELUMBRI.013", {0x01, 0x07, 0x05, 0x03}},
};

// When each program ended, for the failure messages.
std::string Timeline(const ShowRun& r) {
    std::string s;
    for (const Exit& e : r.ends) {
        s += ' ';
        s += e.name.substr(9);
        s += '@';
        s += std::to_string(int(e.at + 0.5));
        s += 's';
    }
    return s;
}

void ExpectWholeShow(const ShowRun& r, const std::vector<MarksBy>& marks) {
    EXPECT_EQ(r.code, 0) << r.fault;
    EXPECT_EQ(r.started, kShowOrder) << Timeline(r);
    ASSERT_EQ(r.ends.size(), kShowOrder.size());
    for (const Exit& e : r.ends) {
        EXPECT_EQ(e.code, 0) << e.name;
        EXPECT_EQ(e.type, 0) << e.name;
    }
    // Every effect part gives IRQ0 back as it found it.
    for (const Exit& e : r.ends) {
        if (e.name == "PELUMBRI.EXE" || e.name == "PELUMBRI.001" || e.name == "PELUMBRI.002") continue;
        EXPECT_EQ(e.vector8, r.biosVector8) << e.name;
        EXPECT_EQ(e.timerReload, 0x10000u) << e.name;
    }
    // The parts in between hand on the unchained 256-colour screen; the last
    // one and the player leave text mode 3.
    for (const char* p : {"PELUMBRI.004", "PELUMBRI.006", "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011",
                          "PELUMBRI.012", "PELUMBRI.013"}) {
        const Exit* e = EndOf(r, p);
        ASSERT_TRUE(e) << p;
        EXPECT_EQ(e->biosMode, 0x13) << p;
        EXPECT_FALSE(e->textMode) << p;
        EXPECT_FALSE(e->chain4) << p;
    }
    for (const char* p : {"PELUMBRI.015", "PELUMBRI.002"}) {
        const Exit* e = EndOf(r, p);
        ASSERT_TRUE(e) << p;
        EXPECT_EQ(e->biosMode, 3) << p;
        EXPECT_TRUE(e->textMode) << p;
    }
    // What the parts hand on to the next one.
    const Exit* balls = EndOf(r, "PELUMBRI.009");
    const Exit* glass = EndOf(r, "PELUMBRI.010");
    const Exit* stars = EndOf(r, "PELUMBRI.012");
    const Exit* plasma = EndOf(r, "PELUMBRI.013");
    ASSERT_TRUE(balls && glass && stars && plasma);
    EXPECT_TRUE(balls->startAddress == 0x0500 || balls->startAddress == 0x4880) << std::hex << balls->startAddress;
    EXPECT_TRUE(glass->startAddress == 0x0000 || glass->startAddress == 0x3E80 || glass->startAddress == 0x7D00)
        << std::hex << glass->startAddress;
    EXPECT_TRUE(glass->fourPagesEqual);
    EXPECT_FALSE(glass->videoMemoryZero);
    EXPECT_EQ(glass->mapMask & 15, 15);
    EXPECT_EQ(glass->bitMask, 0xFF);
    EXPECT_EQ(glass->readMap & 3, 3);
    EXPECT_TRUE(stars->videoMemoryZero);
    EXPECT_TRUE(stars->startAddress == 0x0000 || stars->startAddress == 0x3E80 || stars->startAddress == 0x7D00)
        << std::hex << stars->startAddress;
    EXPECT_TRUE(plasma->videoMemoryZero);

    for (const MarksBy& mb : marks) {
        const Exit* e = EndOf(r, mb.part);
        ASSERT_TRUE(e) << mb.part;
        for (int c : mb.counters) {
            // The starfield zeroes counter 3 as it ends, so the plasma waits
            // for the next mark 3.
            if (c == 3 && std::string(mb.part) == "PELUMBRI.012") continue;
            EXPECT_NE(e->counters[size_t(c)], 0) << mb.part << " counter " << std::hex << c;
        }
    }
    EXPECT_FALSE(r.responseFileLeft);
    EXPECT_LE(std::abs(r.dosMinusCmosSeconds), 1);
}

// The second run makes every poll and every catch-up and writes video
// memory through the general path only: every frame and every sound byte
// are the same as with the machine's shortcuts.
TEST(WholeShow, RunsEveryProgramInOrderAndTheSameTwice) {
    Show show("twice");
    show.frameStep = 1;
    const ShowRun a = show.Run(kTakeTheDefaults);
    ExpectWholeShow(a, kMarks);
    EXPECT_GT(a.framesHashed, 30000u);
    EXPECT_GT(a.sound.bytes, 0u);
    // Nothing was asked about missing files, so the setup printed nothing.
    EXPECT_EQ(a.out.find("Continue"), std::string::npos) << a.out;

    show.shortcuts = false;
    const ShowRun b = show.Run(kTakeTheDefaults);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(a.framesHashed, b.framesHashed);
    EXPECT_EQ(a.frameHash, b.frameHash);
    EXPECT_EQ(a.sound.hash, b.sound.hash);
    EXPECT_EQ(a.sound.bytes, b.sound.bytes);
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.started, b.started);
    ASSERT_EQ(a.ends.size(), b.ends.size());
    for (size_t i = 0; i < a.ends.size(); ++i) {
        EXPECT_EQ(a.ends[i].at, b.ends[i].at) << a.ends[i].name;
        EXPECT_EQ(a.ends[i].dacHash, b.ends[i].dacHash) << a.ends[i].name;
        EXPECT_EQ(a.ends[i].counters, b.ends[i].counters) << a.ends[i].name;
    }
}

TEST(WholeShow, AKeyInEachPartSkipsItAndTheMusicCatchesUp) {
    Show show("skip");
    const ShowRun full = show.Run(kTakeTheDefaults);
    ASSERT_EQ(full.code, 0) << full.fault;
    const ShowRun skipped = show.Run(kTakeTheDefaults, 4.0);
    ExpectWholeShow(skipped, kMarksAfterJumps);
    EXPECT_LT(skipped.seconds, full.seconds - 60);
    // Each part ends within a few frames of its key, or of the point from
    // which it reads keys: the logo's flight, the starfield's first flight
    // pass.  The plasma, keyed before its fade-in, fades out from its frame
    // 1100 and ends 1290 frames after its frame timer started.  The fire's
    // second key ends it at the end of the pass it falls in.
    const double frame = 1 / 70.086;
    for (const auto& [name, ready] : skipped.readyForKey) {
        const Exit* e = EndOf(skipped, name);
        ASSERT_TRUE(e) << name;
        double key = 0;
        for (const auto& [keyed, at] : skipped.keys)
            if (keyed == name) key = at;  // the last key pressed in it
        ASSERT_GT(key, 0) << name;
        if (name == "PELUMBRI.013") {
            EXPECT_LT(key, ready + 1100 * frame) << name;
            EXPECT_NEAR(e->at - ready, 1290 * frame, 4 * frame) << name << Timeline(skipped);
        } else {
            EXPECT_GE(e->at, std::max(key, ready)) << name;
            EXPECT_LT(e->at, std::max(key, ready) + (name == "PELUMBRI.015" ? 3.5 : 6) * frame)
                << name << " keyed at " << key << ", reading keys from " << ready << Timeline(skipped);
        }
    }
    std::string readies;
    for (const auto& [name, ready] : skipped.readyForKey) readies += " " + name + "@" + std::to_string(ready);
    EXPECT_EQ(skipped.readyForKey.size(), 8u) << readies << Timeline(skipped);
}

// Sound settings that do not match the card, or that no card has: the show
// goes on silently to its end, each part in step with its song, in about the
// time it takes with the card playing.
struct CardMismatch {
    const char* what;
    const char* machine;
    const char* keys;
    std::string settingsFile;  // PELUMBRI.CFG put in first (empty: none)
    const char* program;       // empty: the launcher
    const char* tail;
    // What runs without a card, to compare with.
    const char* silentKeys;
    const char* silentTail;
};
void PrintTo(const CardMismatch& c, std::ostream* os) { *os << c.what; }

class CardMismatchShow : public ::testing::TestWithParam<CardMismatch> {};

TEST_P(CardMismatchShow, GoesOnSilentlyInTime) {
    const CardMismatch& c = GetParam();
    Show show(std::string("mismatch-") + c.what);
    show.hashFrames = false;
    const bool launcher = !*c.program;
    const std::string program = launcher ? "PELUMBRI.EXE" : c.program;
    const ShowRun silent = show.Run(c.silentKeys, 0, "sb=none", program, c.silentTail);
    ASSERT_EQ(silent.code, 0) << silent.fault;
    if (!c.settingsFile.empty()) show.Write("PELUMBRI.CFG", c.settingsFile);
    const ShowRun r = show.Run(c.keys, 0, c.machine, program, c.tail);
    if (launcher) ExpectWholeShow(r, kMarks);
    EXPECT_EQ(r.code, 0) << r.fault << Timeline(r);
    // Each program ends about when it does without a card, counted from the
    // start of the music (the setup's end).
    ASSERT_EQ(r.ends.size(), silent.ends.size()) << Timeline(r);
    const double music = launcher ? r.ends.front().at : 0, silentMusic = launcher ? silent.ends.front().at : 0;
    for (size_t i = 0; i < r.ends.size(); ++i) {
        EXPECT_EQ(r.ends[i].name, silent.ends[i].name);
        EXPECT_NEAR(r.ends[i].at - music, silent.ends[i].at - silentMusic, 1.0)
            << r.ends[i].name << Timeline(r) << " against" << Timeline(silent);
    }
    // Nothing is heard after the first block the card was given (half a
    // second) and the time it takes to see that it does not play.
    EXPECT_LT(double(r.sound.lastSound) / double(pel::kPicosPerSecond), music + 1.5);
}

// The setup's own menus: Sound Blaster IRQ (the fifth item), one up from 7
// to 5, then back to "Run the demo".
constexpr const char* kSetupIrq5 = "6:Down,6.2:Down,6.4:Down,6.6:Down,6.8:Enter,8:Up,8.5:Enter,10:Home,10.5:Enter";
constexpr const char* kFirstSong = " pelumbri.003 /sh:pelumbri.004";
// The setup's settings file: device, rate, port, IRQ and DMA channel, as
// little-endian words after the device byte.
std::string Settings(uint16_t port, uint16_t irq) {
    const uint8_t b[9] = {4, 0x20, 0x4E, uint8_t(port), uint8_t(port >> 8), uint8_t(irq), uint8_t(irq >> 8), 1, 0};
    return std::string(reinterpret_cast<const char*>(b), 9);
}

INSTANTIATE_TEST_SUITE_P(
    WholeShow, CardMismatchShow,
    ::testing::Values(
        CardMismatch{"irq2", "sbirq=2", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq3", "sbirq=3", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq5", "sbirq=5", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq9", "sbirq=9", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq15", "sbirq=15", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"dma0", "sbdma=0", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"dma3", "sbdma=3", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"sb1irq5", "sb=sb1,sbirq=5", kTakeTheDefaults, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"setupirq5", "", kSetupIrq5, "", "", "", kTakeTheDefaults, ""},
        CardMismatch{"playerirq5", "", "", "", "PELUMBRI.002", " /irq:5 pelumbri.003 /sh:pelumbri.004", "",
                     kFirstSong},
        // No such IRQ line (185 + 68h cut to 8 bits is INT 21h's vector, 199
        // INT 2Fh's, 160 INT 08h's), and bases where other devices sit.
        CardMismatch{"irq185", "", kTakeTheDefaults, Settings(0x220, 185), "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq199", "", kTakeTheDefaults, Settings(0x220, 199), "", "", kTakeTheDefaults, ""},
        CardMismatch{"irq160", "", kTakeTheDefaults, Settings(0x220, 160), "", "", kTakeTheDefaults, ""},
        CardMismatch{"port54", "", kTakeTheDefaults, Settings(54, 7), "", "", kTakeTheDefaults, ""},
        CardMismatch{"port58", "", kTakeTheDefaults, Settings(58, 7), "", "", kTakeTheDefaults, ""},
        CardMismatch{"playerport54", "", "", "", "PELUMBRI.002", " /port:54 pelumbri.003 /sh:pelumbri.004", "",
                     kFirstSong},
        CardMismatch{"playerport58", "", "", "", "PELUMBRI.002", " /port:58 pelumbri.003 /sh:pelumbri.004", "",
                     kFirstSong}),
    [](const ::testing::TestParamInfo<CardMismatch>& i) { return std::string(i.param.what); });

}  // namespace
