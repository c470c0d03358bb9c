// PLTEST.EXE: the player's own modules started as the player starts them
// (runtime, memory, devices, configuration files), then one thing done and
// reported on standard output.  Songs are not loaded: the play procedure
// only reports the file it was given ("play FILE|TEXT") and refuses files
// whose name holds "FAIL", as a failed load does.
//   cfg            the settings after the configuration files
//   expand D|N|..  D made the current directory, each name N expanded
//   parse TAIL     TAIL parsed as the command tail, the queue reported,
//                  then played; then the settings options change
#include <string>
#include <vector>

#include "paths.hpp"

#include "pelumbria/program.hpp"
#include "player.hpp"

namespace {
using namespace pel;
using namespace pel::player;

std::string b(bool v) { return v ? "1" : "0"; }
std::string n(uint32_t v) { return std::to_string(v); }

void report(Player& p) {
    Settings& s = p.cfg;
    rt::Runtime& rt = p.rt;
    rt.WriteLn("IRQ=" + n(s.IRQ) + " Port=" + n(s.Port) + " DMA=" + n(s.DMA) + " HiSpeedDMA=" + b(s.HiSpeedDMA) +
               " SbSplTimeout=" + n(s.SbSplTimeout));
    rt.WriteLn("MasterVol=" + n(s.MasterVol) + " Filter=" + b(s.Filter) + " DacPort=" + n(s.DacPort) +
               " LPort=" + n(s.LPort));
    rt.WriteLn("LoopMod=" + b(s.LoopMod) + " ForceLoopMod=" + b(s.ForceLoopMod) + " ShellLoopMod=" +
               b(s.ShellLoopMod) + " SampleFreq=" + n(s.SampleFreq) + " ShellFreq=" + n(s.ShellFreq) +
               " Volume=" + n(s.Volume) + " TicksPerSec=" + n(s.TicksPerSec));
    rt.WriteLn("Device=[" + s.Device.str() + "] Current=[" +
               (p.out.CurrentDevice ? p.out.CurrentDevice->Name.str() : std::string("none")) + "]");
    rt.WriteLn("BassFilter=" + b(s.BassFilter) + " LowQuality=" + b(s.LowQuality) + " DMAOffset=" + n(s.DMAOffset) +
               " FilterOn=" + n(s.FilterOn) + " CanFallBack=" + b(s.CanFallBack));
    rt.WriteLn("ShellPath=[" + s.ShellPath.str() + "] ShellParams=[" + s.ShellParams.str() + "]");
    rt.WriteLn("ModPath=[" + s.ModPath.str() + "] Language=[" + s.Language.str() + "]");
    if (p.options)
        rt.WriteLn("ss=" + n(p.options->FirstOrderOpt) + " sl=" + n(p.options->LastOrderOpt) +
                   " sr=" + n(p.options->RestartOrderOpt) + " nb=" + b(p.BannerShown) + " ResponseDir=[" +
                   p.options->ResponseDir.str() + "]");
}

uint8_t Main(Cpu& cpu) {
    rt::Runtime rt(cpu, kImageSize, kStackSize);
    Player p(rt);
    std::string tail = rt.CommandTail();
    while (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
    std::string mode = tail.substr(0, tail.find(' '));
    std::string rest = mode.size() < tail.size() ? tail.substr(mode.size() + 1) : std::string();

    if (mode == "cfg") {
        report(p);
        rt.Halt(0);
    }
    if (mode == "expand") {
        // "expand DIR|NAME|NAME..": DIR made current, then each name expanded.
        std::vector<std::string> parts;
        size_t at = 0;
        for (;;) {
            size_t bar = rest.find('|', at);
            parts.push_back(rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        FarPtr name = rt.AsciizInTransfer(parts[0]);
        Regs r;
        r.ah = 0x3B;
        r.ds = name.seg;
        r.dx = name.off;
        cpu.Int(0x21, r);
        for (size_t i = 1; i < parts.size(); ++i) rt.WriteLn("[" + parts[i] + "]=[" + rt::ExpandPath(rt, parts[i]) + "]");
        rt.Halt(0);
    }
    if (mode == "parse") {
        p.mem->InitMemoryPool();
        p.mem->GrabDosBlocks();
        p.options = std::make_unique<PlayerOptions>(p);
        p.PlayProc = [&rt](std::string_view file, std::string_view text) {
            rt.WriteLn("play " + std::string(file) + "|" + std::string(text));
            return file.find("FAIL") == std::string_view::npos;
        };
        p.options->ParseString(rest);
        std::string q = "queue=";
        for (const auto& t : p.options->PlayQueue) q += t.str() + "|";
        rt.WriteLn(q);
        bool ok = p.options->RunPlayQueue(p.options->ResponseDir.view());
        rt.WriteLn(std::string("result=") + (ok ? "1" : "0"));
        report(p);
        rt.Halt(0);
    }
    rt.WriteLn("unknown mode");
    rt.Halt(3);
}
}  // namespace

PELUMBRIA_PROGRAM(Main, kImageSize, kStackSize, kMinExtraParas, 0xFFFF);
