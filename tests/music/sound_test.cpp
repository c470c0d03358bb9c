// The show's songs as they sound: every sample that does not loop ends on
// zero and every loop joins (no click); every note a pitched instrument
// plays is in tune; the drums stand out of the mix in their own band, and
// nothing stops a crash on its channel while it rings.  The stems are the songs played by the real player
// with every other instrument's notes taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fft.hpp"
#include "render.hpp"

namespace pel::music::test {
namespace {

using spectrum::Fft;

constexpr double kPi = 3.14159265358979323846;

struct SongCase {
    const char* number;
    const char* volume;  // as the response file plays it
    int seconds;         // of its music, short of its loop
    bool crashesRing;    // its crashes have a channel of their own
};
void PrintTo(const SongCase& c, std::ostream* os) { *os << "PELUMBRI." << c.number; }
const SongCase kSongs[] = {
    {"003", "80", 15, true}, {"005", "80", 62, true}, {"008", "80", 213, true}, {"014", "128", 200, true}};

// The recipe of every instrument, by name, from the song's score.
std::map<std::string, std::string> Recipes(const std::string& number, std::set<std::string>* looped = nullptr) {
    std::ifstream in(std::string(PEL_MUSIC_DIR) + "/pelumbri" + number + ".score");
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string k, name, volume, recipe;
        if (!(w >> k >> name >> volume >> recipe) || k != "instrument") continue;
        out[name] = recipe;
        if (looped && line.find(" loop=") != std::string::npos) looped->insert(name);
    }
    return out;
}

bool Loops(const mod::ModSample& s) { return s.loopLengthWords >= 2; }

// The player's low-quality load (its default) halves a sample longer than
// 128 bytes that has no loop record or whose loop, once short loops are
// copied out to more than 1,024 bytes, is 2,000 bytes or more.
bool PlayerHalves(const mod::ModSample& s) {
    uint32_t loop = uint32_t(s.loopLengthWords) * 2;
    if (loop > 4 && loop <= 1024) loop *= 1024 / loop + 1;
    return s.data.size() > 128 && (loop == 0 || loop >= 2000);
}

// --------------------------------------------------------------- clicks

TEST(MusicSamples, EverySampleEndsWithoutAClick) {
    for (const SongCase& song : kSongs) {
        mod::ModFile f = Song(song.number);
        for (const mod::ModSample& s : f.samples) {
            if (s.data.empty()) continue;
            SCOPED_TRACE(std::string(song.number) + " " + s.name);
            const auto& d = s.data;
            // The largest step from one byte to the next inside the sample.
            int step = 0;
            for (size_t i = 1; i < d.size(); ++i) step = std::max(step, std::abs(d[i] - d[i - 1]));
            if (!Loops(s)) {
                EXPECT_EQ(d.back(), 0);
                for (size_t i = d.size() - std::min<size_t>(8, d.size()); i < d.size(); ++i)
                    EXPECT_LE(std::abs(d[i]), 4) << "byte " << i << " of " << d.size();
            } else {
                // Round the loop, its last byte goes to its first.
                size_t start = size_t(s.loopStartWords) * 2, end = start + size_t(s.loopLengthWords) * 2;
                ASSERT_LE(end, d.size());
                EXPECT_LE(std::abs(d[start] - d[end - 1]), step + 2);
            }
        }
    }
}

// --------------------------------------------------------------- tuning

// The pitch of a sample in cycles a byte: the centre of the energy at the
// strongest peak near middle C at one of the rates a sample is stored
// at (the lowest octave that is strong, for a tone whose partials are
// octaves apart).  A loop is read whole, on its own frequencies; a sample
// without one on its first 60 cycles, through a Hann window.
double SamplePitch(const mod::ModSample& s) {
    std::vector<double> seg, w;
    const bool loop = Loops(s);
    struct Found {
        int octave;
        double cyclesPerByte, strength;
    };
    std::vector<Found> found;
    for (int o = -3; o <= 3; ++o) {
        const double guess = 261.6255653 / (3584000.0 / 428.0 * std::pow(2.0, o));
        seg.clear();
        if (loop) {
            size_t start = size_t(s.loopStartWords) * 2, n = size_t(s.loopLengthWords) * 2;
            for (size_t i = 0; i < n; ++i) seg.push_back(s.data[start + i]);
        } else {
            size_t n = std::min(s.data.size(), size_t(60 / guess));
            for (size_t i = 0; i < n; ++i) seg.push_back(s.data[i] * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n))));
        }
        const double n = double(seg.size());
        auto power = [&](double f) {
            std::complex<double> acc = 0, rot = std::polar(1.0, -2 * kPi * f), z = 1;
            for (double v : seg) {
                acc += v * z;
                z *= rot;
            }
            return std::norm(acc);
        };
        // Candidate frequencies: a loop's own bins, else a fine scan.
        auto candidates = [&](double loCents, double hiCents) {
            std::vector<double> fs;
            if (loop) {
                for (double k = std::ceil(guess * n * std::pow(2.0, loCents / 1200)); k <= guess * n * std::pow(2.0, hiCents / 1200); ++k)
                    fs.push_back(k / n);
            } else {
                for (double c = loCents; c <= hiCents; c += 0.25) fs.push_back(guess * std::pow(2.0, c / 1200));
            }
            return fs;
        };
        double best = 0, bestF = guess;
        for (double f : candidates(-110, 110)) {
            double p = power(f);
            if (p > best) best = p, bestF = f;
        }
        if (best <= 0) continue;
        // The centre of the energy within 40 cents of the peak, found again
        // round that centre, then within 15 cents of it: the carrier of
        // detuned voices and vibrato, not the lopsided side bands that drive
        // adds to them.
        double f0 = bestF;
        for (double width : {40.0, 40.0, 40.0, 15.0, 15.0}) {
            double c = 1200 * std::log2(f0 / guess), sum = 0, weighted = 0;
            for (double f : candidates(c - width, c + width)) {
                double p = power(f);
                sum += p;
                weighted += p * f;
            }
            if (sum > 0) f0 = weighted / sum;
        }
        found.push_back({o, f0, std::sqrt(best) / n});
    }
    double strongest = 0;
    for (const Found& x : found) strongest = std::max(strongest, x.strength);
    const Found* pick = nullptr;
    for (const Found& x : found)
        if (x.strength >= 0.25 * strongest && (!pick || x.octave > pick->octave)) pick = &x;
    return pick ? pick->cyclesPerByte : 0;
}

// The player's note table: 1712 x 2^(-n/12) rounded, 53 for n = 60; and
// the note an arpeggio finds for a period: the first whose boundary (halfway
// to the next note) lies below it.
uint16_t TablePeriod(int n) { return n == 60 ? 53 : uint16_t(std::lround(1712.0 * std::pow(2.0, -n / 12.0))); }
int NoteIndex(uint16_t period) {
    for (int k = 0; k < 83; ++k)
        if ((TablePeriod(k) + TablePeriod(k + 1)) / 2 < period) return k;
    return 0;
}

TEST(MusicSamples, EveryNoteOfAPitchedInstrumentIsInTune) {
    // The player at 20000 Hz: a period P steps round(StepConstant / P)
    // 4096ths of a byte a frame (a halved sample's period counts double).
    const uint32_t stepConstant = (917504000u / 20000u) << 4;
    for (const SongCase& song : kSongs) {
        mod::ModFile f = Song(song.number);
        std::map<std::string, std::string> recipes = Recipes(song.number);
        // Every period each instrument plays: its notes' and those an
        // arpeggio takes from the player's note table.
        std::map<int, std::set<uint16_t>> periods;
        std::vector<uint16_t> base(size_t(f.channels), 0);
        std::vector<int> playing(size_t(f.channels), 0);
        for (int o = 0; o < f.songLength; ++o) {
            const auto& p = f.patterns[f.orders[size_t(o)]];
            for (size_t c = 0; c < p.size(); ++c) {
                const mod::ModNote& n = p[c];
                const size_t ch = c % size_t(f.channels);
                if (n.instrument) playing[ch] = n.instrument;
                if (n.period) base[ch] = n.period;
                if (!playing[ch] || !base[ch]) continue;
                if (n.period) periods[playing[ch]].insert(n.period);
                if (n.effect == 0 && n.param) {
                    int k = NoteIndex(base[ch]);
                    periods[playing[ch]].insert(TablePeriod(k + (n.param >> 4)));
                    periods[playing[ch]].insert(TablePeriod(k + (n.param & 15)));
                }
            }
        }
        for (const auto& [ins, used] : periods) {
            const mod::ModSample& s = f.samples[size_t(ins - 1)];
            const std::string& kind = recipes[s.name];
            if (kind != "tone" && kind != "pluck") continue;
            SCOPED_TRACE(std::string(song.number) + " " + s.name);
            const bool halved = PlayerHalves(s);
            const double cyclesPerByte = SamplePitch(s) * (halved ? 2 : 1);
            ASSERT_GT(cyclesPerByte, 0);
            double worst = 0;
            for (uint16_t period : used) {
                uint32_t eff = halved ? 2u * period : period;
                uint32_t step = stepConstant / eff + (2 * (stepConstant % eff) >= eff ? 1 : 0);
                double hz = cyclesPerByte * step / 4096.0 * 20000.0;
                double note = 69 + 12 * std::log2(hz / 440.0);
                double cents = 100 * (note - std::round(note));
                worst = std::max(worst, std::fabs(cents));
                EXPECT_LE(std::fabs(cents), 5.0) << "period " << period << ": " << hz << " Hz, " << cents << " cents";
            }
            std::printf("PELUMBRI.%s %-8s %2zu notes, worst %.1f cents\n", song.number, s.name.c_str(), used.size(),
                        worst);
        }
    }
}

// --------------------------------------------------------------- stems

// The energy of every 1024-value frame (every 512 values) in each band.
struct Bands {
    static constexpr double kEdges[] = {150, 500, 1500, 4000, 7000, 10000};
    static constexpr int kCount = 5;
    std::vector<std::array<double, kCount>> frames;
};

Bands Analyse(const std::vector<uint8_t>& sound) {
    constexpr size_t kN = 1024;
    Bands b;
    std::vector<std::complex<double>> a(kN);
    for (size_t at = 0; at + kN <= sound.size(); at += kN / 2) {
        for (size_t i = 0; i < kN; ++i)
            a[i] = (double(sound[at + i]) - 128.0) * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(kN)));
        Fft(a);
        std::array<double, Bands::kCount> e{};
        for (size_t k = 1; k < kN / 2; ++k) {
            double hz = double(k) * 20000.0 / double(kN);
            for (int j = 0; j < Bands::kCount; ++j)
                if (hz >= Bands::kEdges[j] && hz < Bands::kEdges[j + 1]) e[size_t(j)] += std::norm(a[k]);
        }
        b.frames.push_back(e);
    }
    return b;
}

// The song with the notes of every instrument but `keep` taken out.
std::vector<uint8_t> Stem(mod::ModFile f, int keep) {
    for (auto& p : f.patterns)
        for (mod::ModNote& n : p)
            if (n.instrument != keep) n.instrument = 0, n.period = 0;
    return mod::WriteMod(f);
}

class MusicStems : public ::testing::TestWithParam<SongCase> {};

TEST_P(MusicStems, DrumsStandOutInTheirBandAndCrashesRingOut) {
    const SongCase& song = GetParam();
    const std::string file = "pelumbri." + std::string(song.number);
    mod::ModFile f = Song(song.number);
    std::set<std::string> looped;
    std::map<std::string, std::string> recipes = Recipes(song.number, &looped);
    Played mix = PlayModule(mod::WriteMod(f), file, song.volume, song.seconds, std::string("mix") + song.number);
    ASSERT_EQ(mix.code, 0);
    Bands all = Analyse(mix.sound);
    for (size_t i = 0; i < f.samples.size(); ++i) {
        const mod::ModSample& s = f.samples[i];
        const std::string& kind = recipes[s.name];
        const bool crash = kind == "noise" && !looped.count(s.name);
        if (kind != "hat" && kind != "snare" && !crash) continue;
        SCOPED_TRACE(s.name);
        Played stem = PlayModule(Stem(f, int(i + 1)), file, song.volume, song.seconds, std::string("stem") + song.number);
        ASSERT_EQ(stem.code, 0);
        ASSERT_EQ(stem.sound.size(), mix.sound.size());
        Bands own = Analyse(stem.sound);
        // Its band: where it has the most energy; while it plays: the frames
        // within 20 dB of its loudest in that band.
        std::array<double, Bands::kCount> total{};
        for (const auto& e : own.frames)
            for (int j = 0; j < Bands::kCount; ++j) total[size_t(j)] += e[size_t(j)];
        const size_t band = size_t(std::max_element(total.begin(), total.end()) - total.begin());
        double loudest = 0;
        for (const auto& e : own.frames) loudest = std::max(loudest, e[band]);
        double stemSum = 0, mixSum = 0;
        for (size_t k = 0; k < own.frames.size(); ++k)
            if (own.frames[k][band] > loudest / 100) {
                stemSum += own.frames[k][band];
                mixSum += all.frames[k][band];
            }
        ASSERT_GT(stemSum, 0);
        double db = 10 * std::log10(stemSum / mixSum);
        std::printf("PELUMBRI.%s %-6s %5.0f-%5.0f Hz: %5.1f dB against the mix\n", song.number, s.name.c_str(),
                    Bands::kEdges[band], Bands::kEdges[band + 1], db);
        EXPECT_GE(db, -12.0);
        if (!crash || !song.crashesRing) continue;
        // Nothing else starts on a crash's channel (a note, or a cut to
        // volume 0) for 0.6 s after it, so it is not choked.
        mod::Timeline t = mod::SimulateTimeline(f);
        for (size_t r = 0; r < t.rows.size(); ++r)
            for (int c = 0; c < f.channels; ++c) {
                auto cell = [&](size_t k) -> const mod::ModNote& {
                    return f.patterns[size_t(t.rows[k].pattern)][size_t((t.rows[k].row - 1) * f.channels + c)];
                };
                if (cell(r).instrument != int(i + 1) || !cell(r).period) continue;
                for (size_t k = r + 1; k < t.rows.size() && t.rows[k].tick < t.rows[r].tick + 30; ++k)
                    if (cell(k).period || (cell(k).effect == 0xC && cell(k).param == 0)) {
                        ADD_FAILURE() << "the crash of order " << t.rows[r].order << " row " << t.rows[r].row
                                      << " is stopped on row " << t.rows[k].row << " of channel " << c + 1;
                        break;
                    }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, MusicStems, ::testing::ValuesIn(kSongs),
                         [](const ::testing::TestParamInfo<SongCase>& i) { return std::string("S") + i.param.number; });

}  // namespace
}  // namespace pel::music::test
