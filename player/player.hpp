// The module player's whole state for one run, created at its entry and
// dropped when it ends, and its main program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "engine/engine.hpp"
#include "memory/memory.hpp"
#include "options.hpp"
#include "output/output.hpp"
#include "resident.hpp"
#include "runtime.hpp"
#include "settings.hpp"

namespace pel::player {

// The program file's numbers: its load image holds the data other programs
// reach by address; the stack is what the player reserves.
constexpr uint32_t kImageSize = 0x4000;
constexpr uint16_t kStackSize = 20000;
// The heap must at least hold the output ring (and the gap that keeps it
// inside one 64 KB page); the player takes all the memory it can.
constexpr uint16_t kMinExtraParas = 0x1800;

class Song;

struct Player {
    // Runs the modules' start-ups in their order.
    explicit Player(rt::Runtime& rt);
    ~Player();

    rt::Runtime& rt;
    Cpu& cpu;
    Settings cfg;
    std::unique_ptr<Memory> mem;
    Output out;
    Engine engine;
    Resident resident;
    std::unique_ptr<PlayerOptions> options;
    std::unique_ptr<Song> song;

    SoundDevice sbDevices[4];
    SoundDevice silence;

    bool BannerShown = false;
    bool NoSongPlayed = true;
    PlayProcedure PlayProc;
    uint32_t SavedHeapSize = 0;
    // Machine memory for the song search's DOS find record.
    FarPtr searchDta;
    // Machine memory the song loader may use for names it hands to DOS.
    FarPtr songScratch;

    void ShellDefaults();
    void ShowBanner();
    void SelectDeviceByName();
    void ApplySampleFreq();
    bool PlaySong(std::string_view fileName, std::string_view songText);
    // The main program; ends the program (never returns).
    [[noreturn]] void PlayerMain();
};

// The program's entry: runtime start-up, then the player.
uint8_t PlayerEntry(Cpu& cpu);

// The texts the player prints (code page 437).
std::vector<std::string> BannerLines();
std::vector<std::string> UsageLines();
extern const char* const kNoSongMessage;

}  // namespace pel::player
