#include "pc.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bios.hpp"
#include "cmos.hpp"
#include "dos.hpp"
#include "keyboard.hpp"
#include "pic.hpp"
#include "pit.hpp"
#include "dma/dma.hpp"
#include "soundblaster/soundblaster.hpp"
#include "uart/uart.hpp"
#include "vga/vga.hpp"
#include "video.hpp"

namespace pel {

namespace {
// Accepts decimal digits up to the end of the string. errno is cleared first because strtoull sets
// it on overflow but does not reset it on success, and the sign test is there because strtoull
// would turn "-1" into a huge value. out is written even on failure, so test the result first.
bool parseUnsigned(const std::string& s, uint64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(s.c_str(), &end, 10);
    return end && *end == 0 && s[0] != '-' && errno != ERANGE;
}
}  // namespace

std::string PcConfig::set(const std::string& key, const std::string& value) {
    uint64_t n = 0;
    if (key == "cpu") {
        if (value == "8086") cpu = CpuModel::i8086;
        else if (value == "286") cpu = CpuModel::i286;
        else if (value == "386") cpu = CpuModel::i386;
        else return "cpu must be 8086, 286 or 386";
    } else if (key == "v86") {
        if (value != "0" && value != "1") return "v86 must be 0 or 1";
        v86 = value == "1";
    } else if (key == "mouse") {
        if (value != "0" && value != "1") return "mouse must be 0 or 1";
        mouse = value == "1";
    } else if (key == "conv") {
        if (!parseUnsigned(value, n) || n < 64 || n > 640) return "conv must be 64 to 640 (KB)";
        convKB = uint32_t(n);
    } else if (key == "umb") {
        if (!parseUnsigned(value, n) || n > 128) return "umb must be 0 to 128 (KB)";
        umbKB = uint32_t(n);
    } else if (key == "disk") {
        if (!parseUnsigned(value, n)) return "disk must be a number of free bytes";
        diskFree = n;
    } else if (key == "clock") {
        int y, mo, d, h, mi, s;
        char tail;
        static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        auto days = [](int year, int month) {
            bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
            return kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
        };
        if (value != "host" &&
            (std::sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
             y < 0 || mo < 1 || mo > 12 || d < 1 || d > days(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 ||
             s < 0 || s > 59))
            return "clock must be host or YYYY-MM-DDTHH:MM:SS";
        clock = value;
    } else if (key == "vga") {
        if (value != "0" && value != "1") return "vga must be 0 or 1";
        extra[key] = value;
    } else if (key == "env") {
        if (value.find('=') == std::string::npos || value[0] == '=') return "env must be NAME=VALUE";
        // A name already there (COMSPEC, PATH) takes the new value in its place.
        const std::string name = value.substr(0, value.find('=') + 1);
        auto same = [&](const std::string& e) {
            return e.size() >= name.size() && std::equal(name.begin(), name.end(), e.begin(), [](char a, char b) {
                       return std::toupper(uint8_t(a)) == std::toupper(uint8_t(b));
                   });
        };
        auto at = std::find_if(env.begin(), env.end(), same);
        if (at != env.end()) *at = value;
        else env.push_back(value);
    } else {
        std::string err;
        if (!CheckSoundBlasterSetting(key, value, err))
            return "unknown machine setting '" + key +
                   "' (the settings are cpu, v86, conv, umb, mouse, clock, disk, env, vga, sb, sbport, sbirq, "
                   "sbdma, sbhdma)";
        if (!err.empty()) return err;
        extra[key] = value;  // read by the device
        return {};
    }
    return {};
}

// Empty items are skipped, so doubled or trailing commas do no harm. It stops at the first error
// and keeps the settings made before it. As commas separate items, a value cannot contain one.
std::string PcConfig::apply(const std::string& list) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string::npos) return "machine setting '" + item + "' has no value";
            // env=NAME=VALUE keeps its own '='.
            std::string err = set(item.substr(0, eq), item.substr(eq + 1));
            if (!err.empty()) return err;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return {};
}

// The order matters: devices take references to ones built earlier, such as the interrupt
// controller. The machine gets plain pointers while the unique_ptr members keep ownership. Throws
// std::invalid_argument when the sound card settings cannot be used.
Pc::Pc(PcConfig cfg) : cfg_(std::move(cfg)) {
    machine_.setCpuModel(cfg_.cpu);
    machine_.setV86(cfg_.v86);
    pic_ = std::make_unique<Pic>(machine_);
    pit_ = std::make_unique<Pit>(machine_, *pic_);
    cmos_ = std::make_unique<Cmos>(machine_, cfg_.clock);
    keyboard_ = std::make_unique<Keyboard>(machine_, *pic_);
    machine_.setInterruptController(pic_.get());
    machine_.mapPorts(0x20, 0x21, pic_.get());
    machine_.mapPorts(0xA0, 0xA1, pic_.get());
    machine_.mapPorts(0x40, 0x43, pit_.get());
    machine_.mapPorts(0x70, 0x71, cmos_.get());
    machine_.mapPorts(0x60, 0x60, keyboard_.get());
    machine_.mapPorts(0x61, 0x61, keyboard_.get());
    machine_.mapPorts(0x64, 0x64, keyboard_.get());
    // Three port ranges belong to DMA: the 8-bit controller, the page registers and the 16-bit
    // controller.
    dma_ = std::make_unique<Dma>(machine_);
    machine_.mapPorts(0x00, 0x0F, dma_.get());
    machine_.mapPorts(0x80, 0x8F, dma_.get());
    machine_.mapPorts(0xC0, 0xDF, dma_.get());
    SoundBlasterConfig sb;
    std::string sbErr;
    if (!SoundBlasterConfigFrom(cfg_.extra, sb, sbErr)) throw std::invalid_argument("machine setting: " + sbErr);
    if (sb.model != SbModel::None) {
        soundBlaster_ = std::make_unique<SoundBlaster>(machine_, *pic_, *dma_, sb);
        // The card takes 16 ports from its base, so a base of 0x220 covers 0x220 to 0x22F.
        machine_.mapPorts(sb.port, uint16_t(sb.port + 0x0F), soundBlaster_.get());
    }
    uart_ = std::make_unique<Uart>(machine_, *pic_, 0x3F8, 4);
    machine_.mapPorts(0x3F8, 0x3FF, uart_.get());
    vga_ = std::make_unique<Vga>(machine_);
    machine_.mapMemory(0xA0000, 0xBFFFF, vga_.get());
    machine_.mapPorts(0x3B4, 0x3DA, vga_.get());
    bios_ = std::make_unique<Bios>(machine_, *pic_, *pit_, *cmos_, *keyboard_, cfg_);
    dos_ = std::make_unique<Dos>(machine_, *bios_, cfg_);
    // Flushes after each write so that console text shows up at once even when stdout is buffered.
    consoleSink = [](const uint8_t* d, size_t n) {
        std::fwrite(d, 1, n, stdout);
        std::fflush(stdout);
    };
    // Looks up the public consoleSink at each call, so replacing it later takes effect and an
    // empty one mutes the host side. The bytes also go to the emulated screen through videoBios_,
    // which must exist before DOS prints anything.
    dos_->consoleSink = [this](const uint8_t* d, size_t n) {
        if (consoleSink) consoleSink(d, n);
        for (size_t i = 0; i < n; ++i) videoBios_->teletype(d[i]);
    };
    bios_->install();
    videoBios_ = std::make_unique<VideoBios>(machine_, *vga_, cfg_);
    videoBios_->install();
    dos_->install();
}

// Defined here because the unique_ptr members need the complete device types, which the header
// merely declares.
Pc::~Pc() = default;

// MachineStop carries its own exit code, such as the one given with the stop time. Exceptions of
// other types pass through to the caller.
int Pc::run(const std::string& program, const std::string& tail) {
    try {
        return dos_->runFromShell(program, tail);
    } catch (const MachineStop& s) {
        return s.exitCode;
    } catch (const MachineFault& f) {
        lastFault_ = f.what();
        std::fprintf(stderr, "pelumbria: machine fault: %s\n", f.what());
        return 125;
    }
}

}  // namespace pel
