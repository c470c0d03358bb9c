// The player's main program: start-up order, the command line, the songs it
// plays while a child program runs, and the exit codes.
#include <initializer_list>
#include <string>
#include <vector>

#include "dos.hpp"
#include "output/irqdma.hpp"
#include "paths.hpp"
#include "player.hpp"
#include "song/song.hpp"

namespace pel::player {

namespace {
// A single-line box (code page 437) around one line of text per entry.
std::vector<std::string> Box(const char* indent, std::initializer_list<const char*> lines, size_t width) {
    std::vector<std::string> out;
    out.push_back(std::string(indent) + "\xDA" + std::string(width, '\xC4') + "\xBF");
    for (const char* l : lines) out.push_back(std::string(indent) + "\xB3" + l + "\xB3");
    out.push_back(std::string(indent) + "\xC0" + std::string(width, '\xC4') + "\xD9");
    return out;
}
}  // namespace

std::vector<std::string> BannerLines() {
    return Box("    ",
               {"  DemoZT.  ZelmorinTracker's version for demos, v1.3a  ",
                "  Made by the Pelumbria crew. Share it, never sell it. "},
               55);
}

std::vector<std::string> UsageLines() { return Box(" ", {" USAGE:  DemoZT <file>[<.Ext>] [options] "}, 41); }

const char* const kNoSongMessage = "No encuentro ninguna canci\xA2n.";

namespace {
// The Sound Blaster's vector stays the player's while a child runs; only on
// IRQ 13 is it one of the vectors exchanged around the child.
int soundCardVector(const Settings& s) {
    uint16_t irq = s.IRQ;
    if (!IrqUsable(irq)) return -1;
    return irq < 8 ? 0x08 + irq : 0x70 + (irq - 8);
}
}  // namespace

Player::Player(rt::Runtime& r) : rt(r), cpu(r.cpu()), out(*this), engine(*this), resident(*this) {
    searchDta = rt.StaticBlock(64);
    songScratch = rt.StaticBlock(kHeadSize);
    // Module start-ups, in this order.
    mem = std::make_unique<Memory>(cpu, rt.psp(), rt.heapOrigin(), rt.heapEnd());
    RegisterSbDevices(*this);
    ShellDefaults();  // before the configuration files: a ShellPath key wins
    resident.ClearSyncBlock();
    engine.ResetEngine();
    ConfigReader(rt, cfg).ConfigFiles();
    RegisterSilence(*this);  // last: it heads the device list
    song = std::make_unique<Song>(*mem);
    song->Scratch = songScratch;  // no transient block under the song data
}

Player::~Player() = default;

void Player::ShellDefaults() { cfg.ShellPath = rt::ExpandPath(rt, rt.GetEnv("COMSPEC")); }

void Player::ShowBanner() {
    if (BannerShown) return;
    rt.WriteLn();
    for (const std::string& line : BannerLines()) rt.WriteLn(line);
    BannerShown = true;
}

void Player::SelectDeviceByName() { out.SelectDevice(out.FindDevice(cfg.Device.view())); }

void Player::ApplySampleFreq() { engine.SetMixRate(cfg.SampleFreq); }

bool Player::PlaySong(std::string_view fileNameIn, std::string_view songTextIn) {
    rt::PString<79> fileName(fileNameIn), songText(songTextIn);
    NoSongPlayed = false;
    ShowBanner();
    if (cfg.ShellLoopMod) cfg.ForceLoopMod = true;
    SelectDeviceByName();
    if (out.CurrentDevice && out.CurrentDevice->Detect) out.CurrentDevice->Detect();
    ApplySampleFreq();
    cfg.MaxFreq = cfg.SampleFreq;
    for (uint8_t& v : engine.ChannelVolume) v = cfg.Volume;

    song->InitSong();
    song->LowQuality = cfg.LowQuality;
    song->SetSongText(songText.view());
    song->Load(fileName.view());
    bool result = song->LoadStatus <= kLoadShort;
    if (result) {
        engine.RequestedFirst = options->FirstOrderOpt;
        engine.RequestedRestart = options->RestartOrderOpt;
        engine.RequestedLast = options->LastOrderOpt;
        engine.StartPlaying(*song);

        SavedHeapSize = mem->MainHeap.Capacity();
        mem->ResizeMainHeap(0);
        int keep = soundCardVector(cfg);
        rt.SwapVectors(keep);
        uint16_t exitCode = 0;
        rt::dos::Exec(rt, cfg.ShellPath.view(), cfg.ShellParams.view(), exitCode);
        resident.UnhookTimerTick();
        rt.SwapVectors(keep);
        mem->ResizeMainHeap(int32_t(SavedHeapSize));
        engine.StopPlaying();
        cpu.fillBlock(out.OutputRing, 0x80, Output::kRingCarved);
    }
    song->DoneSong();
    return result;
}

void Player::PlayerMain() {
    // A parameter is a run of characters above blank.
    rt::PString<127> tail = GetCommandTail(rt);
    bool any = false;
    for (size_t i = 0; i < tail.size() && !any; ++i) any = uint8_t(tail[i]) > 0x20;
    if (!any) {
        ShowBanner();
        for (const std::string& line : UsageLines()) rt.WriteLn(line);
        rt.Halt(1);
    }

    resident.PrepareService();
    resident.InstallResident(kPlayerName, resident.SyncBlock());
    mem->InitMemoryPool();
    mem->GrabDosBlocks();
    options = std::make_unique<PlayerOptions>(*this);
    out.InitOutputRing();
    engine.BuildNoteLookup();
    cfg.SampleFreq = cfg.ShellFreq;
    PlayProc = [this](std::string_view file, std::string_view text) { return PlaySong(file, text); };
    NoSongPlayed = true;
    rt.AddExitProc([this] { out.StopOutput(); });

    options->ParseString(tail.view());
    bool ok = options->RunPlayQueue(options->ResponseDir.view());
    if (ok && NoSongPlayed) rt.WriteLn(kNoSongMessage);
    out.StopOutput();
    ShowBanner();
    rt.Halt(0);
}

uint8_t PlayerEntry(Cpu& cpu) {
    rt::Runtime runtime(cpu, kImageSize, kStackSize);
    Player player(runtime);
    player.PlayerMain();
}

}  // namespace pel::player
