/*
 * Runs the launcher on the emulated PC with one scripted key and condenses the run into a Watched
 * record that the queries at the end answer from. Run does the recording through callbacks that
 * fire inside pc.run: the process observer keeps a stack of running programs and the song state,
 * the frame callback reads both and reduces each picture to figures, and the sound sink mixes the
 * card's output to one channel. All share one virtual clock, so frames, sound and program times
 * compare directly. The song ticks depend on the sync block being found when PELUMBRI.004 starts.
 */
#include "watch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "dos.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "pelumbria/cpu.hpp"
#include "resident_interface.hpp"
#include "soundblaster/soundblaster.hpp"
#include "vga/vga.hpp"

namespace pel::watch {
namespace {

namespace fs = std::filesystem;

// Names that SHOW_DIR lacks are skipped when Run fills the drive.
constexpr const char* kShowFiles[] = {
    "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.003", "PELUMBRI.004", "PELUMBRI.005",
    "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011",
    "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.014", "PELUMBRI.015", "PELUMBRI.NFO"};

double Seconds(Time t) { return double(t) / double(kPicosPerSecond); }

// A pixel this dark or darker (8-bit components) counts as black.
constexpr uint32_t kDark = 8;

// Keeps a reference, so the Watched passed in has to outlive the sink.
class SoundTrack : public AudioSink {
public:
    explicit SoundTrack(Watched& w) : w_(w) {}
    void played(Time t, const AudioFormat& f, bool, const uint8_t* d, size_t n) override {
        // A zero rate marks the first chunk, which fixes the rate and time origin that sampleAt
        // and the WAV header use too.
        if (w_.rate == 0) {
            w_.rate = f.frameRate();
            w_.soundStart = Seconds(t);
        }
        // Place the chunk where its time says; a gap stays silent.
        const double at = (Seconds(t) - w_.soundStart) * w_.rate;
        // Rounds to the nearest frame and clamps earlier times to 0. At 20000 frames a second, a
        // chunk 0.5 s after the start begins at frame 10000.
        const size_t first = at > 0 ? size_t(at + 0.5) : 0;
        const size_t frames = n / size_t(f.channels);
        if (w_.sound.size() < first + frames) w_.sound.resize(first + frames, 0.f);
        for (size_t i = 0; i < frames; ++i) {
            float v = 0;
            // Unsigned 8-bit samples rest at 128, so 0 becomes -1 and 255 about 0.992. The
            // division by the channel count below keeps a stereo mix in the same range.
            for (int c = 0; c < f.channels; ++c) v += (float(d[i * size_t(f.channels) + size_t(c)]) - 128.f) / 128.f;
            w_.sound[first + i] = v / float(f.channels);
        }
    }

private:
    Watched& w_;
};

// Asks the resident player over interrupt 2Fh. AX comes back 0 when it answers, and the far
// pointer to the sync block then lies in the four bytes before ES:DI. Otherwise the result is an
// empty pointer, which callers detect by its zero segment.
FarPtr FindSyncBlock(Machine& m) {
    Regs q;
    q.ax = resident::kQueryAx;
    q.bx = resident::kQueryBx;
    q.cx = resident::kQueryCx;
    m.Int(0x2F, q);
    if (q.ax != 0) return {};
    return FarPtr::fromDword(m.rd32(FarPtr(q.es, uint16_t(q.di - 4))));
}

void Dump(const Watched& w, const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream csv(dir / "frames.csv");
    csv << "t,program,tick,songtick,lit,changed,luma,palette,overlay,drift";
    for (int b = 0; b < kBands; ++b) csv << ",lit" << b;
    for (int b = 0; b < kBands; ++b) csv << ",chg" << b;
    csv << '\n';
    for (const FrameFigures& f : w.frames) {
        char line[128];
        // The + 9 skips "PELUMBRI.", so PELUMBRI.004 is written as 004.
        std::snprintf(line, sizeof line, "%.4f,%s,%u,%u,%.5f,%.5f,%.4f,%.4f,%.4f,%.4f", f.t,
                      f.program >= 0 ? w.programs[size_t(f.program)].name.c_str() + 9 : "-", f.tick, f.songTick, f.lit, f.changed,
                      f.luma, f.palette, f.overlay, f.drift);
        csv << line;
        for (float v : f.bandLit) csv << ',' << v;
        for (float v : f.bandChanged) csv << ',' << v;
        csv << '\n';
    }
    // When each sync counter changed, with the tick count then.
    std::ofstream marks(dir / "marks.txt");
    for (size_t i = 1; i < w.frames.size(); ++i)
        for (int c = 0; c < 256; ++c)
            if (w.frames[i].counters[size_t(c)] != w.frames[i - 1].counters[size_t(c)])
                marks << std::hex << c << std::dec << ' ' << w.frames[i].t << ' ' << w.frames[i].tick << ' '
                      << w.frames[i].songTick << ' '
                      << int(w.frames[i].counters[size_t(c)]) << '\n';
    std::ofstream prog(dir / "programs.txt");
    for (const Program& p : w.programs) prog << p.name << ' ' << p.start << ' ' << p.end << '\n';
    prog << "sound " << w.soundStart << ' ' << w.rate << '\n';
    // 16-bit mono WAV of the sound as heard, from its start.
    std::ofstream wav(dir / "show.wav", std::ios::binary);
    // Both helpers write the host's byte order, which has to be little-endian for a RIFF file.
    auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(w.sound.size() * 2);
    wav.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + bytes);
    wav.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(w.rate + 0.5));
    u32(uint32_t(w.rate + 0.5) * 2);
    u16(2);
    u16(16);
    wav.write("data", 4);
    u32(bytes);
    for (float v : w.sound) u16(uint16_t(int16_t(std::clamp(v, -1.f, 1.f) * 32767.f)));
}

Watched Run() {
    Watched w;
    // Each test runs in a process of its own, several at once: a drive each.
    const fs::path dir = fs::path(TEST_WORK) / ("watch" + std::to_string(getpid()));
    // The process id may have been used before, and copy_file fails on a file that already exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* f : kShowFiles)
        if (fs::exists(fs::path(SHOW_DIR) / f)) fs::copy_file(fs::path(SHOW_DIR) / f, dir / f);
    PcConfig cfg;
    cfg.showDir = dir.string();
    cfg.clock = "2026-12-26T20:00:00";
    Pc pc(cfg);
    Machine& m = pc.machine();
    m.setStopTime(1500 * kPicosPerSecond, 124);
    pc.consoleSink = [](const uint8_t*, size_t) {};
    KeyScript script(m, pc.keyboard());
    std::string err;
    // The setup's main menu opens on "Run the demo": Enter takes it.
    if (!script.load("6:Enter", err)) throw std::runtime_error(err);
    SoundTrack track(w);
    pc.soundBlaster()->addSink(&track);

    FarPtr syncBlock;
    // A stack of indices into w.programs with the innermost program at the back. Indices stay
    // valid when the vector grows, where pointers would not.
    std::vector<int> running;
    // The song's tick count: where the count stood when the song's first
    // part started, and the count as last seen.
    bool songStarted = false;
    uint32_t songTick = 0, lastTick = 0;
    int song = 0;
    int resetsInPart = 0;
    // The count lies beyond the 256 counter bytes at the block's start. Until the block is found
    // it reads as 0.
    auto readTick = [&] { return syncBlock.seg ? m.rd32(syncBlock + 0x125) : 0u; };
    pc.dos().processObserver = [&](const Dos::ProcessEvent& e) {
        const double t = Seconds(m.now());
        if (e.started) {
            w.programs.push_back({e.name, t, -1});
            running.push_back(int(w.programs.size()) - 1);
            if (e.name == "PELUMBRI.004") syncBlock = FindSyncBlock(m);
            // The player starts each song just before its first part.
            const int songOf = e.name == "PELUMBRI.004"   ? 3
                               : e.name == "PELUMBRI.006" ? 5
                               : e.name == "PELUMBRI.007" ? 8
                               : e.name == "PELUMBRI.015" ? 14
                                                          : 0;
            // Other parts carry on with the song already playing. Taking the present count as
            // baseline keeps earlier ticks out: if it stands at 40 here and the next frame reads
            // 47, songTick becomes 7.
            if (songOf) {
                songStarted = true;
                song = songOf;
                songTick = 0;
                lastTick = readTick();
            }
            // Cleared for each part, with or without a new song, because the 25-tick correction
            // belongs to a part's second reset.
            resetsInPart = 0;
            return;
        }
        // Searches from the innermost program outwards, so a name started twice closes its latest
        // run first.
        for (auto it = running.rbegin(); it != running.rend(); ++it)
            if (w.programs[size_t(*it)].name == e.name) {
                w.programs[size_t(*it)].end = t;
                // A reverse iterator's base() lies one element past it, so stepping on once first
                // gives the forward iterator to the same element.
                running.erase(std::next(it).base());
                break;
            }
    };

    std::vector<uint32_t> prev, cur, reference;
    pc.vga().wantFrame = [](uint64_t, Time, Time) { return true; };
    pc.vga().onFrame = [&](const VgaFrame& f) {
        FrameFigures s;
        s.t = Seconds(f.time);
        s.lines = f.height;
        s.program = running.empty() ? -1 : running.back();
        if (syncBlock.seg) {
            s.tick = readTick();
            if (songStarted) {
                // A part waiting for the first ticks zeroes the count, lets
                // 25 ticks pass and zeroes it again.
                if (s.tick >= lastTick) {
                    songTick += s.tick - lastTick;
                } else {
                    // At the second reset, the ticks between the last frame and the 25th were not
                    // seen and are added back. If the last frame read 22 and this one reads 2, the
                    // song moved on by 2 + 3 = 5.
                    songTick += s.tick + (resetsInPart == 1 && lastTick <= 25 ? 25 - lastTick : 0);
                    ++resetsInPart;
                }
                lastTick = s.tick;
                s.songTick = songTick;
                s.song = song;
            }
            for (int i = 0; i < 256; ++i) s.counters[size_t(i)] = m.rd8(syncBlock + i);
        }
        const size_t n = size_t(f.width) * size_t(f.height);
        // Per palette: which colours are lit, their brightness, and which
        // colours of the upper groups look unlike the same colour of group 0.
        struct Looks {
            std::array<uint8_t, 256> lit, over;
            std::array<uint16_t, 256> luma;
            double sum = 0;
        };
        std::vector<Looks> looks(f.palettes.size());
        for (size_t p = 0; p < f.palettes.size(); ++p) {
            const auto& pal = f.palettes[p];
            for (int i = 0; i < 256; ++i) {
                const uint32_t c = pal[size_t(i)], r = c >> 16 & 255, g = c >> 8 & 255, bl = c & 255;
                looks[p].lit[size_t(i)] = r > kDark || g > kDark || bl > kDark;
                // The weights add up to 10, so white gives 2550, the divisor used for s.luma.
                looks[p].luma[size_t(i)] = uint16_t(r * 3 + g * 6 + bl);
                // i & 63 is the same colour in group 0: index 130 is compared with index 2. Text
                // mode frames have no such groups.
                looks[p].over[size_t(i)] = !f.text && i >= 64 && c != pal[size_t(i & 63)];
                looks[p].sum += r + g + bl;
            }
        }
        cur.resize(n);
        // The first frame, or one with another pixel count, has nothing to compare with and counts
        // as wholly changed.
        const bool comparable = prev.size() == n, referenced = reference.size() == n;
        std::array<uint32_t, kBands> bandLit{}, bandChanged{}, bandPixels{};
        s.bandFirstChange.fill(-1);
        double luma = 0, paletteSum = 0;
        uint32_t differ = 0, over = 0;
        for (int y = 0; y < f.height; ++y) {
            const int b = y * kBands / f.height;
            const size_t at = size_t(y) * size_t(f.width);
            uint32_t* row = cur.data() + at;
            const uint8_t* px = f.pixels.data() + at;
            const uint16_t lp = f.linePalette[size_t(y)];
            uint32_t lit = 0, changed = 0, sum = 0;
            // A blank line is black and adds nothing to the palette sum, yet the mean still
            // divides by the full height, so blanking lowers s.palette.
            if (lp == VgaFrame::kBlankLine) {
                std::fill(row, row + f.width, 0u);
            } else {
                const auto& pal = f.palettes[lp];
                const Looks& l = looks[lp];
                paletteSum += l.sum;
                for (int x = 0; x < f.width; ++x) {
                    const uint8_t i = px[x];
                    // Stores the colour, not the index, so a palette change alone counts as
                    // changed pixels.
                    row[x] = pal[i];
                    lit += l.lit[i];
                    sum += l.luma[i];
                    over += l.over[i];
                }
            }
            if (comparable)
                for (int x = 0; x < f.width; ++x) changed += prev[at + size_t(x)] != row[x];
            if (referenced)
                for (int x = 0; x < f.width; ++x) differ += reference[at + size_t(x)] != row[x];
            if ((changed || !comparable) && s.bandFirstChange[size_t(b)] < 0) s.bandFirstChange[size_t(b)] = int16_t(y);
            bandLit[size_t(b)] += lit;
            bandChanged[size_t(b)] += comparable ? changed : uint32_t(f.width);
            bandPixels[size_t(b)] += uint32_t(f.width);
            luma += sum;
        }
        // Measured against the stretch's first frame, so slow changes add up. In a 320 by 400
        // frame kStill is 128 pixels; 10 new ones a frame begin a new stretch at the 13th. Without
        // a reference the drift is 1, which makes this frame the reference.
        s.drift = referenced ? float(differ) / float(n) : 1;
        if (s.drift >= kStill) reference = cur;
        s.palette = f.height ? float(paletteSum / (double(f.height) * 768 * 255)) : 0;
        s.overlay = float(over) / float(n);
        uint32_t lit = 0, changed = 0;
        for (int b = 0; b < kBands; ++b) {
            s.bandLit[size_t(b)] = float(bandLit[size_t(b)]) / float(bandPixels[size_t(b)]);
            s.bandChanged[size_t(b)] = float(bandChanged[size_t(b)]) / float(bandPixels[size_t(b)]);
            lit += bandLit[size_t(b)];
            changed += bandChanged[size_t(b)];
        }
        s.lit = float(lit) / float(n);
        s.changed = float(changed) / float(n);
        s.luma = float(luma / (double(n) * 2550.0));
        w.frames.push_back(s);
        // Has to follow the copy into reference. The old buffer is reused, and every row of it is
        // rewritten next time.
        prev.swap(cur);
    };
    w.code = pc.run("PELUMBRI.EXE");
    fs::remove_all(dir);
    if (const char* d = std::getenv("PEL_WATCH_DUMP")) Dump(w, d);
    return w;
}

}  // namespace

// Gives the first run of that name, as a pointer into programs, or null if it never started.
const Program* Watched::find(const std::string& name) const {
    for (const Program& p : programs)
        if (p.name == name) return &p;
    return nullptr;
}

// May return sound.size(), which suits the end of a half-open range but is no valid index.
size_t Watched::sampleAt(double t) const {
    const double i = (t - soundStart) * rate;
    if (i <= 0) return 0;
    return std::min(sound.size(), size_t(i + 0.5));
}

double Watched::rmsDb(double from, double to) const {
    const size_t a = sampleAt(from), b = sampleAt(to);
    if (b <= a) return -120;
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(sound[i]) * double(sound[i]);
    // The 1e-12 floor equals -120 dB, the value an empty range gets, and keeps the logarithm
    // finite for silence. A constant level of 0.1 gives -20 dB.
    return 10 * std::log10(std::max(sum / double(b - a), 1e-12));
}

double Watched::lineTime(const FrameFigures& f, int y) {
    constexpr double kScanLine = 1 / (70.086 * 449);
    return f.t - (400 - double(y + 1) * 400 / std::max(f.lines, 1)) * kScanLine;
}

double Watched::tickTime(int song, uint32_t k) const {
    // The engine plays its ticks at a steady pace while the card takes the
    // ring; the frames see the count only now and then.  From the frames
    // within 5 s of the tick: the pace, and the earliest start the counts
    // allow.
    const FrameFigures* first = nullptr;
    const FrameFigures* last = nullptr;
    for (const FrameFigures& f : frames)
        if (f.song == song && f.songTick + 250 >= k && f.songTick <= k + 250) {
            if (!first) first = &f;
            last = &f;
        }
    // Without frames of the song near k, without progress between them, or with k not reached,
    // there is no pace to measure.
    if (!first || last->songTick <= first->songTick || last->songTick < k) return -1;
    const double period = (last->t - first->t) / double(last->songTick - first->songTick);
    double start = 1e300;
    // A frame sees a tick at or after it was played, so the smallest start is the closest. With a
    // period of 0.02 s, tick 100 seen at 10.0 s gives 8.0 and tick 150 at 10.99 s gives 7.99,
    // which puts tick 160 at 11.19 s.
    for (const FrameFigures* f = first; f <= last; ++f)
        if (f->song == song) start = std::min(start, f->t - double(f->songTick) * period);
    return start + double(k) * period;
}

const Watched& WatchShow() {
    // If Run throws, the static stays uninitialised and the next call runs the show again.
    static const Watched w = Run();
    return w;
}

}  // namespace pel::watch
