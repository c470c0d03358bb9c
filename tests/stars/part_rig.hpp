// Running an effect part on the machine, alone or under the real player with
// a small module, and watching it as it goes: every millisecond of virtual
// time a test's probe sees the VGA's state and, once the player is resident,
// its sync counters.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "keyboard.hpp"
#include "modwriter.hpp"
#include "pc.hpp"
#include "resident_interface.hpp"
#include "unchained.hpp"
#include "vga/vga.hpp"

namespace pel::parts::testing {

namespace fs = std::filesystem;

// A drive of its own for each test (the tests run in parallel), with the
// player and the named show files.
inline fs::path PartDrive(std::initializer_list<const char*> showFiles) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(PEL_TEST_DRIVE) / "parts" / (std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002", dir / "PELUMBRI.002");
    for (const char* f : showFiles) fs::copy_file(fs::path(PEL_SHOW_DIR) / f, dir / f);
    return dir;
}

// A sync mark: command 8xx in row `row` (0-based) of an order's pattern.
struct Mark {
    int row;
    uint8_t counter;
};

// A four-channel song of `orders` orders, all of empty pattern 0 except
// `markedOrder` (1-based), which plays pattern 1 with the marks, two at most
// a row.  A looped tone plays from the first row so the music is never empty.
inline std::vector<uint8_t> MarkSong(int orders, int markedOrder, std::initializer_list<Mark> marks) {
    using namespace pel::player::test;
    ModFile f;
    f.songLength = uint8_t(orders);
    f.orders[size_t(markedOrder - 1)] = 1;
    f.patterns = {EmptyPattern(4), EmptyPattern(4)};
    f.patterns[0][0] = {1, 428, 0, 0};
    for (const Mark& m : marks) {
        ModNote* cell = &f.patterns[1][size_t(m.row * 4 + 1)];
        if (cell->effect == 8) ++cell;
        *cell = {0, 0, 8, m.counter};
    }
    ModSample tone;
    tone.data.resize(2000);
    for (size_t i = 0; i < tone.data.size(); ++i) tone.data[i] = int8_t((i / 20) % 2 ? 40 : -40);
    tone.loopLengthWords = 1000;
    f.samples = {tone};
    return WriteMod(f);
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The PC with a probe run every millisecond of virtual time.
class PartRun {
public:
    // The machine stops after `limit` seconds of virtual time (exit code 124).
    explicit PartRun(const fs::path& dir, Time limit = 120)
        : pc_(Config(dir)), m_(pc_.machine()), tick_([this] { Sample(); }) {
        m_.setStopTime(limit * kPicosPerSecond, 124);
        pc_.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
        m_.addTimer(&tick_);
        m_.arm(tick_, m_.now() + kMillisecond);
        multiplex_ = GetVector(m_, 0x2F);
    }
    ~PartRun() { m_.removeTimer(&tick_); }

    Pc& pc() { return pc_; }
    Machine& machine() { return m_; }
    Vga& vga() { return pc_.vga(); }

    // The unchained mode, as an earlier part leaves it.
    void SetUnchainedMode() { fx::SetUnchainedMode(m_); }

    int Run(const std::string& program, const std::string& tail = "") { return pc_.run(program, tail); }

    // Called at every sample.
    std::function<void(PartRun&)> probe;

    // The player's sync block, found by its service entry once the player is
    // resident; null until then.
    bool playerFound() const { return syncBlock_.seg != 0; }
    uint8_t counter(uint16_t n) { return playerFound() ? m_.peek8(syncBlock_.linear() + n) : 0; }
    // The player's TickCount (its ticks since the song started).
    uint32_t tickCount() {
        if (!playerFound()) return 0;
        const uint32_t at = syncBlock_.linear() + resident::syncblock::kTickCount;
        return uint32_t(m_.peek8(at)) | uint32_t(m_.peek8(at + 1)) << 8 | uint32_t(m_.peek8(at + 2)) << 16 |
               uint32_t(m_.peek8(at + 3)) << 24;
    }
    void setCounter(uint16_t n, uint8_t v) {
        if (playerFound()) m_.poke8(syncBlock_.linear() + n, v);
    }

    uint16_t startAddress() { return uint16_t(vga().crtc(0x0C) << 8 | vga().crtc(0x0D)); }
    uint8_t dac(int colour, int component) { return vga().dac(colour, component); }
    bool dacLit(int colour) { return dac(colour, 0) | dac(colour, 1) | dac(colour, 2); }
    // Non-zero bytes of a page, all four planes.
    int pageInk(uint16_t pageOffset) {
        int n = 0;
        for (int p = 0; p < 4; ++p)
            for (uint16_t i = 0; i < fx::kPageBytes; ++i) n += vga().plane(p, uint16_t(pageOffset + i)) != 0;
        return n;
    }
    bool videoMemoryClear() {
        for (int p = 0; p < 4; ++p)
            for (uint32_t i = 0; i < 0x10000; ++i)
                if (vga().plane(p, uint16_t(i))) return false;
        return true;
    }
    // The BIOS keyboard buffer holds no key.
    bool keyBufferEmpty() { return m_.peek8(0x41A) == m_.peek8(0x41C); }
    // A short press of a key (scan code set 1).
    void pressKey(uint8_t scan) {
        pc_.keyboard().keyDown(scan);
        pc_.keyboard().keyUp(scan);
    }
    double seconds() const { return double(m_.now()) / double(kPicosPerSecond); }
    uint64_t frames() { return vga().framesShown(); }

    std::string out;

private:
    static constexpr Time kMillisecond = 1000 * kMicrosecond;
    static PcConfig Config(const fs::path& dir) {
        PcConfig cfg;
        cfg.showDir = dir.string();
        cfg.clock = "1994-03-12T20:15:00";
        return cfg;
    }
    void Sample() {
        if (!playerFound() && GetVector(m_, 0x2F) != multiplex_) FindSyncBlock();
        if (probe) probe(*this);
        m_.arm(tick_, m_.now() + kMillisecond);
    }
    // The sync block is where a far pointer to the player's service routine
    // sits at its service-entry offset.
    void FindSyncBlock() {
        for (uint32_t lin = 0x500; lin + 0x125 < 0xA0000; ++lin) {
            const uint32_t entry = uint32_t(m_.peek8(lin + 0x121)) | uint32_t(m_.peek8(lin + 0x122)) << 8 |
                                   uint32_t(m_.peek8(lin + 0x123)) << 16 | uint32_t(m_.peek8(lin + 0x124)) << 24;
            if (entry >> 16 != Machine::kCallbackSeg) continue;
            const CallbackInfo* cb = m_.callbackAt(FarPtr::fromDword(entry));
            if (cb && cb->name == "PlayerService") {
                syncBlock_ = FarPtr(uint16_t(lin >> 4), uint16_t(lin & 15));
                return;
            }
        }
    }

    Pc pc_;
    Machine& m_;
    Timer tick_;
    FarPtr multiplex_;
    FarPtr syncBlock_;
};

}  // namespace pel::parts::testing
