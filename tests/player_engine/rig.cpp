/*
 * Builds small modules in memory and runs the player on them inside the emulated PC, one engine
 * tick at a time. SetUp makes a program block current through DOS, then creates the runtime and
 * the player on it and registers a test device. Play writes a module to the test's directory,
 * loads it and starts it; Tick then runs the engine once and copies the finished block into taken,
 * which the tests compare. Settings and device flags are read when a song starts, so tests change
 * them before Play.
 */
#include "rig.hpp"

#include <filesystem>
#include <fstream>

namespace pel::player::test {

namespace {
constexpr uint16_t kBlockParas = 0x6000;  // the player's program block (384 KB)
}

ModFile Module(int patterns, int channels) {
    ModFile f;
    f.channels = channels;
    // The tag has room for one digit here, so channel counts other than 4 must stay below 10: 6
    // channels give '6'.
    f.tag = {uint8_t(channels == 4 ? 'M' : '0' + channels), 0, 0, 0};
    f.songLength = uint8_t(patterns);
    for (int i = 0; i < patterns; ++i) {
        f.orders[size_t(i)] = uint8_t(i);
        f.patterns.push_back(EmptyPattern(channels));
    }
    return f;
}

void Put(ModFile& f, int p, int row, int ch, ModNote n) { f.patterns[size_t(p)][size_t(row * f.channels + ch - 1)] = n; }

ModSample Ramp(size_t n, uint16_t loopStartWords, uint16_t loopLengthWords, uint8_t volume) {
    ModSample s;
    s.data.resize(n);
    for (size_t i = 0; i < n; ++i) s.data[i] = int8_t(i & 0x7F);
    s.loopStartWords = loopStartWords;
    s.loopLengthWords = loopLengthWords;
    s.volume = volume;
    return s;
}

void EngineRig::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::string(PEL_TEST_DRIVE) + "/player_engine/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    PcConfig pcfg;
    pcfg.showDir = dir;
    pcfg.clock = "2020-01-01T12:00:00";
    pc = std::make_unique<Pc>(pcfg);
    pc->consoleSink = nullptr;

    // A program block of our own, with a copy of the shell's PSP, made the
    // current process: the runtime and the player take it as theirs.
    Regs r;
    r.ah = 0x62;
    cpu().Int(0x21, r);
    shellPsp = r.bx;
    r = Regs{};
    r.ah = 0x48;
    r.bx = kBlockParas;
    cpu().Int(0x21, r);
    // A fatal failure here makes the framework skip the test body but still run TearDown, which
    // copes with the runtime and player not yet made.
    ASSERT_FALSE(r.cf());
    uint16_t psp = r.ax;
    std::vector<uint8_t> head(256);
    cpu().readBlock(FarPtr(shellPsp, 0), head.data(), head.size());
    cpu().writeBlock(FarPtr(psp, 0), head.data(), head.size());
    // The copied PSP still describes the shell's block, so its memory top, parent and command tail
    // are set anew; a length of 0 and a carriage return make the tail empty.
    cpu().wr16(FarPtr(psp, 0x02), uint16_t(psp + kBlockParas));
    cpu().wr16(FarPtr(psp, 0x16), shellPsp);
    cpu().wr8(FarPtr(psp, 0x80), 0);
    cpu().wr8(FarPtr(psp, 0x81), 0x0D);
    r = Regs{};
    // Function 50h must come before the runtime is built, or the runtime would find the shell's
    // PSP as the current one.
    r.ah = 0x50;
    r.bx = psp;
    cpu().Int(0x21, r);

    runtime = std::make_unique<rt::Runtime>(cpu(), kImageSize, kStackSize);
    player = std::make_unique<Player>(*runtime);
    Player& pl = *player;
    pl.mem->InitMemoryPool();
    pl.out.InitOutputRing();
    pl.engine.BuildNoteLookup();
    pl.cfg.LowQuality = false;  // samples stay as written
    pl.cfg.ShellLoopMod = false;

    device.Name = "Test";
    device.Detect = [] { return true; };
    // deviceSilent is read at the start of a song; changing it during one has no effect until the
    // next start.
    device.Start = [this](uint16_t) { player->out.SilentTiming = deviceSilent; };
    device.SetRate = [](uint16_t) {};
    device.NearestRate = [this](uint16_t rate) { return nearest(rate); };
    device.Poll = [this] { player->out.PollOutput(); };
    device.Stop = [this] { player->out.SilentTiming = false; };
    pl.out.RegisterDevice(&device);
    pl.out.SelectDevice(&device);
}

void EngineRig::TearDown() {
    // Reverse order of creation: the player holds a reference to the runtime, and the runtime uses
    // the CPU of the PC.
    player.reset();
    runtime.reset();
    pc.reset();
    std::filesystem::remove_all(dir);
}

bool EngineRig::Play(const ModFile& f, uint16_t first, uint16_t restart, uint16_t last) {
    Player& pl = *player;
    if (started) pl.engine.StopPlaying();
    started = false;
    std::string name = "SONG" + std::to_string(++songNumber) + ".MOD";
    std::vector<uint8_t> bytes = WriteMod(f);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // As the main program plays a song.
    pl.ApplySampleFreq();
    pl.cfg.MaxFreq = pl.cfg.SampleFreq;
    // The master volume reaches the channels only through this copy.
    for (uint8_t& v : pl.engine.ChannelVolume) v = pl.cfg.Volume;
    pl.song->InitSong();
    pl.song->LowQuality = pl.cfg.LowQuality;
    pl.song->Load(name);
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
    EXPECT_LE(pl.song->LoadStatus, kLoadShort) << name;
    pl.engine.RequestedFirst = first;
    pl.engine.RequestedRestart = restart;
    pl.engine.RequestedLast = last;
    taken.clear();
    started = pl.engine.StartPlaying(*pl.song);
    return started;
}

void EngineRig::Tick() {
    Engine& en = e();
    en.EngineTickCallback();
    if (MixBlock* b = en.EngineBlockSource()) {
        std::vector<int16_t> frames(size_t(b->Frames) * b->Channels);
        std::vector<uint8_t> bytes(frames.size() * 2);
        cpu().readBlock(b->Data, bytes.data(), bytes.size());
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        taken.push_back(std::move(frames));
        // Hands the block back. While Busy stays 1 the engine keeps the next tick's audio pending
        // and the song stands still.
        b->Busy = 0;
    }
}

ChannelView EngineRig::View(int ch) {
    const ChannelState& c = e().ChannelStates[ch];
    return ChannelView{c.OutputPeriod, c.Volume, e().MixVoices[ch].Offset()};
}

std::string EngineRig::Where() const {
    const Engine& en = player->engine;
    return std::to_string(en.RowPosition.Order) + "." + std::to_string(en.RowPosition.Row) + "." +
           std::to_string(en.RowTick);
}

}  // namespace pel::player::test
