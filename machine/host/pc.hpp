// The whole virtual PC: the core, its devices, the BIOS and DOS, assembled
// from one configuration.  Front-ends and tests drive a Pc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine.hpp"

namespace pel {

class Pic;
class Pit;
class Cmos;
class Keyboard;
class Dma;
class SoundBlaster;
class Uart;
class Bios;
class Vga;
class VideoBios;
class Dos;

struct PcConfig {
    std::string showDir = "build/show";   // host directory mapped as drive C:
    CpuModel cpu = CpuModel::i386;
    bool v86 = false;
    uint32_t convKB = 640;                  // conventional memory
    uint32_t umbKB = 0;                     // upper memory blocks (0: none)
    uint16_t dosFirstSegment = 0x0800;      // first MCB of the DOS memory arena
    bool mouse = false;                     // a mouse driver on int 33h
    std::string clock = "host";             // "host" or YYYY-MM-DDTHH:MM:SS
    uint64_t diskFree = 64ULL << 20;        // free bytes on drive C:
    std::vector<std::string> env = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    // Settings of the devices added later (vga=, sb=, ...), by key.
    std::map<std::string, std::string> extra;

    // Applies one --machine item; returns an error text, empty on success.
    std::string set(const std::string& key, const std::string& value);
    // Applies "K=V,K=V,..."; returns the first error, empty on success.
    std::string apply(const std::string& list);
};

class Pc {
public:
    explicit Pc(PcConfig cfg);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    const PcConfig& config() const { return cfg_; }
    Machine& machine() { return machine_; }
    Pic& pic() { return *pic_; }
    Pit& pit() { return *pit_; }
    Cmos& cmos() { return *cmos_; }
    Keyboard& keyboard() { return *keyboard_; }
    Dma& dma() { return *dma_; }
    // The Sound Blaster card; null with sb=none.
    SoundBlaster* soundBlaster() { return soundBlaster_.get(); }
    Uart& uart() { return *uart_; }
    Bios& bios() { return *bios_; }
    Vga& vga() { return *vga_; }
    VideoBios& videoBios() { return *videoBios_; }
    Dos& dos() { return *dos_; }

    // Where the programs' console bytes go (default: the host's stdout).
    std::function<void(const uint8_t* data, size_t n)> consoleSink;

    // Runs PROGRAM with a command tail from the root shell process, as COMMAND.COM
    // would.  Returns its exit code, 124 at the time limit, or 125 after a
    // machine fault (the message is in lastFault()).
    int run(const std::string& program, const std::string& tail = "");
    const std::string& lastFault() const { return lastFault_; }

private:
    PcConfig cfg_;
    Machine machine_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<Cmos> cmos_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Dma> dma_;
    std::unique_ptr<SoundBlaster> soundBlaster_;
    std::unique_ptr<Uart> uart_;
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<VideoBios> videoBios_;
    std::unique_ptr<Dos> dos_;
    std::string lastFault_;
};

}  // namespace pel
