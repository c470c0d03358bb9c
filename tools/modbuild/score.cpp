#include "score.hpp"

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pel::modbuild {
namespace {

std::runtime_error Error(int line, const std::string& what) {
    return std::runtime_error(std::to_string(line) + ": " + what);
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string w;
    while (ss >> w) out.push_back(w);
    return out;
}

int Number(const std::string& s, int line) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so a leftover such as the x in "12x" is
    // refused. Empty text needs its own test, since there the end pointer already sits on the
    // terminator.
    if (s.empty() || *end) throw Error(line, "not a number: " + s);
    return int(v);
}

int Hex(const std::string& s, int line) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 16);
    if (s.empty() || *end) throw Error(line, "not a hexadecimal number: " + s);
    return int(v);
}

// 1712 x 2^(-n/12), the player's note periods (n = 60 holds 53).
uint16_t NotePeriod(int n) {
    // The formula gives exactly 53.5 here, which lround would take up to 54. Other entries follow
    // it: n = 12 gives 856 and n = 24 gives 428.
    if (n == 60) return 53;
    return uint16_t(std::lround(1712.0 * std::pow(2.0, -n / 12.0)));
}

// "C-4", "C#4": MIDI-style note number (C-4 = 60), or -1.
int NoteNumber(const std::string& s) {
    if (s.size() != 3) return -1;
    // The position of a letter is its semitone, and the spaces stand where the sharps fall: C is
    // 0, D is 2, E is 4, F is 5.
    static const char* names = "C D EF G A B";
    const char* at = std::strchr(names, s[0]);
    // strchr would also find a space in the table, so a leading space is refused separately.
    if (!at || s[0] == ' ') return -1;
    int semi = int(at - names);
    if (s[1] == '#') ++semi;
    else if (s[1] != '-') return -1;
    if (s[2] < '0' || s[2] > '9') return -1;
    // C-4 gives 12 * 5 + 0 = 60 and A#4 gives 12 * 5 + 10 = 70. A sharp may cross the octave: B#4
    // gives 72, the same as C-5.
    return 12 * (s[2] - '0' + 1) + semi;
}

}  // namespace

// Statements take effect in reading order. The channel count must come before patterns that use
// the higher channels, and a mark before the sync lines that name it.
Score ParseScore(const std::string& text) {
    Score sc;
    std::stringstream in(text);
    std::string raw;
    int line = 0;
    // The statement that indented lines continue.
    enum class Ctx { None, Track, Pattern, Order } ctx = Ctx::None;
    // Points into sc itself. It is cleared at each unindented statement, before another pattern is
    // added and the pattern list may move in memory.
    std::vector<std::string>* tokens = nullptr;  // the sequence being written
    while (std::getline(in, raw)) {
        ++line;
        // A comment starts at a '#' that begins a word (a sharp note has
        // its '#' after the letter).
        std::string s = raw;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
                s.resize(i);
                break;
            }
        auto w = Split(s);
        // Blank and comment-only lines leave the context alone, so a track or pattern can go on
        // after them.
        if (w.empty()) continue;
        bool indented = s[0] == ' ' || s[0] == '\t';
        if (indented) {
            if (ctx == Ctx::Track || ctx == Ctx::Order) {
                tokens->insert(tokens->end(), w.begin(), w.end());
                continue;
            }
            if (ctx != Ctx::Pattern) throw Error(line, "indented line outside a track, pattern or order");
            auto& p = sc.patterns.back();
            const std::string& k = w[0];
            if (k.size() >= 2 && k.back() == ':') {
                int ch = Number(k.substr(0, k.size() - 1), line);
                if (ch < 1 || ch > sc.channels) throw Error(line, "no channel " + k);
                // A second "1:" line in the same pattern adds to the end of that channel's
                // sequence; it does not start again at row 1.
                tokens = &p.channels[ch];
                tokens->insert(tokens->end(), w.begin() + 1, w.end());
            } else if (k == "sync" || k == "fx") {
                if (w.size() != 3) throw Error(line, k + " needs a row and a value");
                int row = Number(w[1], line);
                if (row < 1 || row > p.rows) throw Error(line, "row outside the pattern");
                std::string code;
                if (k == "sync") {
                    auto m = sc.marks.find(w[2]);
                    if (m == sc.marks.end()) throw Error(line, "no mark " + w[2]);
                    char buf[4];
                    // A sync line becomes ordinary effect text: a mark with value 1A is stored as
                    // "81A", just like an fx line.
                    std::snprintf(buf, sizeof buf, "8%02X", m->second);
                    code = buf;
                } else {
                    code = w[2];
                    if (code.size() != 3) throw Error(line, "an effect is three hex digits");
                    // Called for its check alone. The text is kept and split into effect and
                    // parameter in BuildModule.
                    Hex(code, line);
                }
                p.effects.push_back({row, code});
            } else if (tokens) {
                // A line without a channel goes on with the last one named, even after sync or fx
                // lines in between, since those do not change tokens.
                tokens->insert(tokens->end(), w.begin(), w.end());
            } else {
                throw Error(line, "a pattern line starts with a channel (1:) or sync or fx");
            }
            continue;
        }
        // Forgetting the old context makes an indented line after, say, a tempo statement an
        // error, so it cannot slip into an earlier track.
        ctx = Ctx::None;
        tokens = nullptr;
        const std::string& k = w[0];
        // The count includes the keyword, so need(2) asks for one value.
        auto need = [&](size_t n) {
            if (w.size() < n) throw Error(line, k + ": too few values");
        };
        if (k == "title") {
            // Cut from the line and not from the words, so that runs of spaces inside the title
            // survive.
            sc.title = s.substr(s.find("title") + 5);
            size_t b = sc.title.find_first_not_of(" \t");
            sc.title = b == std::string::npos ? "" : sc.title.substr(b);
            while (!sc.title.empty() && (sc.title.back() == ' ' || sc.title.back() == '\r')) sc.title.pop_back();
            if (sc.title.size() > 20) throw Error(line, "a title has at most 20 characters");
        } else if (k == "channels") {
            need(2);
            sc.channels = Number(w[1], line);
            if (sc.channels != 4 && sc.channels != 6 && sc.channels != 8) throw Error(line, "4, 6 or 8 channels");
        } else if (k == "speed") {
            need(2);
            sc.speed = Number(w[1], line);
            // Speed and tempo are both written as effect F and told apart by value, so their
            // ranges, 1 to 48 and 49 to 255, must not overlap.
            if (sc.speed < 1 || sc.speed > 48) throw Error(line, "speed 1 to 48");
        } else if (k == "tempo") {
            need(2);
            sc.tempo = Number(w[1], line);
            if (sc.tempo < 49 || sc.tempo > 255) throw Error(line, "tempo 49 to 255");
        } else if (k == "restart") {
            need(2);
            // Counts orders from 1, with 0 for no restart. The range check waits for BuildModule,
            // because the order list may still grow.
            sc.restart = Number(w[1], line);
        } else if (k == "mark") {
            need(3);
            sc.marks[w[1]] = Hex(w[2], line);
        } else if (k == "instrument") {
            need(4);
            Instrument ins;
            ins.name = w[1];
            // Numbers follow the sequence of the statements from 1; BuildModule relies on this
            // when it looks up an instrument at number - 1.
            ins.number = int(sc.instruments.size()) + 1;
            ins.volume = Number(w[2], line);
            ins.recipe.kind = w[3];
            for (size_t i = 4; i < w.size(); ++i) {
                size_t eq = w[i].find('=');
                if (eq == std::string::npos) throw Error(line, "parameter without =: " + w[i]);
                std::string key = w[i].substr(0, eq), val = w[i].substr(eq + 1);
                // The shift in octaves belongs to the instrument, because it also moves the notes
                // in BuildModule. Other parameters stay text for the synthesis.
                if (key == "shift") ins.octaves = Number(val, line);
                else ins.recipe.params[key] = val;
            }
            if (ins.number > 31) throw Error(line, "at most 31 instruments");
            if (ins.volume < 0 || ins.volume > 64) throw Error(line, "volume 0 to 64");
            sc.instruments.push_back(ins);
        } else if (k == "track") {
            need(2);
            // This must come before the lookup below, which creates the entry and would make every
            // track look like a duplicate.
            if (sc.tracks.count(w[1])) throw Error(line, "track " + w[1] + " twice");
            tokens = &sc.tracks[w[1]];
            tokens->assign(w.begin() + 2, w.end());
            ctx = Ctx::Track;
        } else if (k == "pattern") {
            need(3);
            Score::PatternText p;
            p.name = w[1];
            p.rows = Number(w[2], line);
            // Expansion errors show up long after parsing, so they are reported at the line of the
            // pattern statement.
            p.line = line;
            if (p.rows < 1 || p.rows > 64) throw Error(line, "1 to 64 rows");
            for (auto& q : sc.patterns)
                if (q.name == p.name) throw Error(line, "pattern " + p.name + " twice");
            sc.patterns.push_back(p);
            ctx = Ctx::Pattern;
        } else if (k == "order") {
            // Several order statements add up to one list.
            sc.order.insert(sc.order.end(), w.begin() + 1, w.end());
            tokens = &sc.order;
            ctx = Ctx::Order;
        } else {
            throw Error(line, "unknown statement " + k);
        }
    }
    return sc;
}

namespace {

// One row of one channel before it is packed. Effect -1 means none, which keeps it apart from a
// written effect 0; instrument 0 means none.
struct Cell {
    int note = -1;  // MIDI-style number, -1 = none
    int instrument = 0;
    int effect = -1, param = 0;
};

// Expands a token sequence into cells: notes, rests, effects, instrument
// switches, included tracks (transposed), repeats and groups.
class Expander {
public:
    Expander(const Score& sc, int line) : sc_(sc), line_(line) {}

    // Appends the rows of toks to out, calling itself for groups and tracks. The instrument is a
    // reference, so the caller decides whether a switch made inside lasts: groups pass their own
    // on, tracks pass a copy.
    void Run(const std::vector<std::string>& toks, int transpose, int& instrument, std::vector<Cell>& out, int depth) {
        // Stops a track that includes itself, directly or through others. Groups add to the depth
        // as well.
        if (depth > 16) throw Error(line_, "tracks include each other too deeply");
        for (size_t i = 0; i < toks.size(); ++i) {
            std::string t = toks[i];
            if (t == "(") {
                // A group up to the matching ")" or ")*N".
                int level = 1;
                // Brackets are words of their own, as in "( C-4 . )*3". Inner groups raise the
                // level, so the search ends at the bracket that closes this one.
                size_t j = i + 1;
                for (; j < toks.size(); ++j) {
                    if (toks[j] == "(") ++level;
                    else if (toks[j].rfind(")", 0) == 0 && --level == 0) break;
                }
                if (j == toks.size()) throw Error(line_, "( without )");
                int times = 1;
                if (toks[j].size() > 2 && toks[j][1] == '*') times = Number(toks[j].substr(2), line_);
                else if (toks[j] != ")") throw Error(line_, "bad group end " + toks[j]);
                std::vector<std::string> inner(toks.begin() + long(i) + 1, toks.begin() + long(j));
                // An instrument switch inside the group carries into the next pass and on past the
                // group. With ")*0" the group adds no rows.
                for (int r = 0; r < times; ++r) Run(inner, transpose, instrument, out, depth + 1);
                i = j;
                continue;
            }
            int times = 1;
            size_t star = t.rfind('*');
            // The last star splits off the count: "C-4*3" becomes "C-4" and 3.
            if (star != std::string::npos && star > 0) {
                times = Number(t.substr(star + 1), line_);
                t = t.substr(0, star);
            }
            if (t[0] == '@') {
                // Takes no row; it affects the notes that follow.
                instrument = Find(t.substr(1));
                continue;
            }
            if (t[0] == '[') {
                // [name], [name+5], [name-2]; ">N" delays it by N rows (its
                // last N rows fall away) and "vHH" gives its notes that
                // volume (Cxx) where they carry no effect: an echo.
                if (t.back() != ']') throw Error(line_, "bad track reference " + t);
                std::string ref = t.substr(1, t.size() - 2);
                int volume = -1, delay = 0;
                // The suffixes come off from the right, so they must be written as shift, delay,
                // volume. "bass-12>3v20" gives volume hex 20 = 32, then delay 3, then shift -12,
                // and leaves "bass". Track names must therefore avoid +, -, > and an ending that
                // looks like a volume.
                const size_t n = ref.size();
                if (n > 3 && ref[n - 3] == 'v' && std::isxdigit(uint8_t(ref[n - 2])) &&
                    std::isxdigit(uint8_t(ref[n - 1]))) {
                    volume = Hex(ref.substr(n - 2), line_);
                    ref.resize(n - 3);
                }
                size_t gt = ref.find('>');
                if (gt != std::string::npos) {
                    delay = Number(ref.substr(gt + 1), line_);
                    ref = ref.substr(0, gt);
                }
                int shift = 0;
                size_t sign = ref.find_first_of("+-");
                if (sign != std::string::npos) {
                    shift = Number(ref.substr(sign + 1), line_) * (ref[sign] == '-' ? -1 : 1);
                    ref = ref.substr(0, sign);
                }
                auto it = sc_.tracks.find(ref);
                if (it == sc_.tracks.end()) throw Error(line_, "no track " + ref);
                if (volume > 64 || delay < 0) throw Error(line_, "bad track reference " + t);
                for (int r = 0; r < times; ++r) {
                    // A fresh copy for each repeat: the track starts with the caller's instrument,
                    // and switches inside it do not leak out.
                    int ins = instrument;
                    std::vector<Cell> part;
                    Run(it->second, transpose + shift, ins, part, depth + 1);
                    if (delay) {
                        // The length stays the same, so what follows keeps its place: 16 rows
                        // delayed by 3 become 3 empty rows and the first 13. A delay of the full
                        // length or more leaves only empty rows.
                        part.insert(part.begin(), size_t(delay), Cell{});
                        part.resize(part.size() - size_t(delay));
                    }
                    for (Cell& c : part)
                        if (volume >= 0 && c.note >= 0 && c.effect < 0) {
                            c.effect = 0xC;
                            c.param = volume;
                        }
                    out.insert(out.end(), part.begin(), part.end());
                }
                continue;
            }
            Cell c;
            std::string note = t, fx;
            size_t slash = t.find('/');
            // "C-4/A0F" is a note with an effect, and "./A0F" is the effect alone.
            if (slash != std::string::npos) {
                note = t.substr(0, slash);
                fx = t.substr(slash + 1);
            }
            if (note == "^") {
                // Silences the channel by setting volume 0, in place of whatever effect was
                // written with it.
                fx = "C00";
            } else if (note != ".") {
                int n = NoteNumber(note);
                if (n < 0) throw Error(line_, "not a note: " + t);
                // Each channel starts with instrument 0, so its sequence has to choose one before
                // the first note.
                if (!instrument) throw Error(line_, "a note before any @instrument: " + t);
                c.note = n + transpose;
                c.instrument = instrument;
            }
            if (!fx.empty()) {
                if (fx.size() != 3) throw Error(line_, "an effect is three hex digits: " + t);
                // The first digit is the effect and the other two its parameter: "C20" gives
                // effect 12 with parameter 32.
                c.effect = Hex(fx.substr(0, 1), line_);
                c.param = Hex(fx.substr(1), line_);
            }
            // Repeating a note strikes it again on every row; ".*4" gives four empty rows.
            for (int r = 0; r < times; ++r) out.push_back(c);
        }
    }

    int Find(const std::string& name) const {
        for (const Instrument& ins : sc_.instruments)
            if (ins.name == name) return ins.number;
        throw Error(line_, "no instrument " + name);
    }

private:
    const Score& sc_;
    int line_;
};

}  // namespace

namespace {

// What the player does to a sample as it loads it with its low-quality
// setting (on by default): a loop of up to 1,024 bytes is copied until it is
// longer, and a sample of more than 128 bytes whose loop is then 2,000 bytes
// or more, or which has no loop at all (loop length 0), is halved: pairs of
// bytes averaged, played at half the rate.  A sample that does not loop is
// written with the one-word loop that marks it as such, and so is kept.
bool PlayerHalves(const Synthesised& s) {
    uint32_t loop = s.loopLength;
    if (loop > 4 && loop <= 1024) loop *= 1024 / loop + 1;
    return s.data.size() > 128 && loop >= 2000;
}

// The least period a pitched instrument's note is given: about 22,000 bytes a
// second, at which what a sample holds (up to 0.45 of its rate) is heard
// below 10 kHz, half the show's 20,000 Hz.  And how far from its pitch the
// periods' rounding may leave a note.
constexpr uint32_t kLeastPeriod = 162;
constexpr double kTuneCents = 3.5;

// Whether the player will halve a recipe's sample made at `octaves`: one
// whose loop (of `loop` seconds, copied out when short) is 2,000 bytes or
// more.
bool LoopHalved(const Recipe& r, int octaves) {
    auto it = r.params.find("loop");
    double bytes = it == r.params.end() ? 0 : std::strtod(it->second.c_str(), nullptr) * SampleRate(octaves);
    if (bytes > 4 && bytes <= 1024) bytes *= std::floor(1024 / bytes) + 1;
    return bytes >= 2000;
}

// A note's period for an instrument raised by `cents`: the player's note
// table when it is not raised, else the table's exact value scaled and
// rounded.
uint16_t TunedPeriod(int idx, double cents) {
    if (cents == 0) return NotePeriod(idx);
    return uint16_t(std::lround(1712.0 * std::pow(2.0, -idx / 12.0 + cents / 1200.0)));
}

// The largest pitch error (cents) of the notes `idx` through their rounded periods.
double WorstCents(const std::set<int>& idx, double cents) {
    double worst = 0;
    for (int n : idx) {
        double exact = 1712.0 * std::pow(2.0, -n / 12.0 + cents / 1200.0);
        worst = std::max(worst, std::fabs(1200 * std::log2(exact / TunedPeriod(n, cents))));
    }
    return worst;
}

// The raise (within half a semitone) that puts the periods of the notes an
// instrument plays closest to their pitch; none when the note table already
// holds them within 3 cents.
double BestTuning(const std::set<int>& idx) {
    if (WorstCents(idx, 0) <= 3.0) return 0;
    double best = 0, bestErr = WorstCents(idx, 0);
    for (int k = -500; k <= 500; ++k) {
        double c = k * 0.1, e = WorstCents(idx, c);
        if (e < bestErr - 1e-9) best = c, bestErr = e;
    }
    return best;
}

}  // namespace

mod::ModFile BuildModule(const Score& sc, std::vector<double>* rates) {
    mod::ModFile f;
    f.title = sc.title;
    f.channels = sc.channels;
    f.tag = mod::ChannelTag(sc.channels);
    if (sc.order.empty() || sc.order.size() > 128) throw std::runtime_error("the order list needs 1 to 128 entries");
    if (sc.restart < 0 || sc.restart > int(sc.order.size())) throw std::runtime_error("restart order outside the song");
    f.songLength = uint8_t(sc.order.size());
    f.restart = uint8_t(sc.restart ? sc.restart - 1 : 127);
    if (sc.patterns.size() > 64) throw std::runtime_error("at most 64 patterns");

    const Score::PatternText* first = nullptr;
    for (const auto& p : sc.patterns)
        if (p.name == sc.order[0]) first = &p;

    // Every channel of every pattern as cells, and the notes each instrument
    // plays (and whether an arpeggio, which takes the note table's periods,
    // plays on them).
    std::vector<std::map<int, std::vector<Cell>>> expanded(sc.patterns.size());
    std::vector<std::set<int>> notes(sc.instruments.size());
    std::vector<bool> arpeggio(sc.instruments.size(), false);
    for (size_t k = 0; k < sc.patterns.size(); ++k) {
        const auto& p = sc.patterns[k];
        for (const auto& [ch, toks] : p.channels) {
            std::vector<Cell>& seq = expanded[k][ch];
            int ins = 0;
            Expander(sc, p.line).Run(toks, 0, ins, seq, 0);
            if (int(seq.size()) > p.rows)
                throw Error(p.line, "pattern " + p.name + " channel " + std::to_string(ch) + " has " +
                                        std::to_string(seq.size()) + " rows, more than " + std::to_string(p.rows));
            int playing = 0;
            for (const Cell& c : seq) {
                if (c.note >= 0) {
                    playing = c.instrument;
                    notes[size_t(c.instrument - 1)].insert(c.note);
                }
                if (c.effect == 0 && c.param && playing) arpeggio[size_t(playing - 1)] = true;
            }
        }
    }

    // The samples, and for each the octaves its notes' periods count from
    // and the raise of its pitch.  A pitched instrument is stored at the
    // highest rate at which every note it plays still has a period (doubled
    // for a sample the player halves) of at least kLeastPeriod, so nothing it
    // holds is heard above 10 kHz, and at which a raise of its
    // pitch puts every note within kTuneCents of its pitch despite the
    // periods' rounding.  A sample the player halves holds only what the
    // halving keeps.
    std::vector<int> octaves(sc.instruments.size());
    std::vector<double> cents(sc.instruments.size(), 0.0);
    for (size_t i = 0; i < sc.instruments.size(); ++i) {
        const Instrument& ins = sc.instruments[i];
        try {
            std::vector<SynthTarget> tries;  // best first
            if (Pitched(ins.recipe) && !notes[i].empty()) {
                SynthTarget fallback{ins.octaves, 0, 0};
                double fallbackErr = 1e9;
                for (int o = 3; o >= -3; --o) {
                    std::set<int> idx;
                    bool inTable = true, wide = true;
                    const uint32_t scale = LoopHalved(ins.recipe, o) ? 2 : 1;
                    for (int n : notes[i]) {
                        int k = n - 36 + 12 * o;
                        inTable &= k >= 0 && k <= 83;
                        if (inTable) wide &= NotePeriod(k) * scale >= kLeastPeriod;
                        idx.insert(k);
                    }
                    if (!inTable || !wide) continue;
                    double c = arpeggio[i] ? 0 : BestTuning(idx), err = WorstCents(idx, c);
                    if (err <= kTuneCents) tries.push_back({o, 0, c});
                    if (err < fallbackErr) fallback = {o, 0, c}, fallbackErr = err;
                }
                tries.push_back(fallback);
            } else {
                tries.push_back({ins.octaves, 0, 0});
            }
            SynthTarget t;
            Synthesised s;
            for (size_t k = 0; k < tries.size(); ++k) {
                t = tries[k];
                try {
                    s = Synthesise(ins.recipe, t);
                    if (PlayerHalves(s)) {
                        t.bandHz = 0.225 * SampleRate(t.octaves);
                        s = Synthesise(ins.recipe, t);
                    }
                    break;
                } catch (const TooLong&) {
                    // Too long for one block at this rate: the next rate down.
                    if (k + 1 == tries.size()) throw;
                }
            }
            octaves[i] = t.octaves;
            if (rates) rates->push_back(SampleRate(t.octaves));
            cents[i] = t.tuneCents;
            mod::ModSample m;
            m.name = ins.name;
            m.data = s.data;
            m.volume = uint8_t(ins.volume);
            m.loopStartWords = uint16_t(s.loopStart / 2);
            m.loopLengthWords = uint16_t(s.loopLength / 2);
            if (!s.loopLength && s.data.size() >= 128) m.loopLengthWords = 1;
            f.samples.push_back(m);
        } catch (const std::exception& e) {
            throw std::runtime_error("instrument " + ins.name + ": " + e.what());
        }
    }

    for (size_t k = 0; k < sc.patterns.size(); ++k) {
        const auto& p = sc.patterns[k];
        std::vector<mod::ModNote> cells = mod::EmptyPattern(sc.channels);
        auto at = [&](int row, int ch) -> mod::ModNote& { return cells[size_t((row - 1) * sc.channels + ch - 1)]; };
        for (const auto& [ch, seq] : expanded[k]) {
            for (size_t r = 0; r < seq.size(); ++r) {
                mod::ModNote& n = at(int(r) + 1, ch);
                const Cell& c = seq[r];
                if (c.note >= 0) {
                    const size_t i = size_t(c.instrument - 1);
                    int idx = c.note - 36 + 12 * octaves[i];
                    if (idx < 0 || idx > 83)
                        throw Error(p.line, "pattern " + p.name + ": a note beyond the period table for " +
                                                sc.instruments[i].name);
                    n.period = TunedPeriod(idx, cents[i]);
                    n.instrument = uint8_t(c.instrument);
                }
                if (c.effect >= 0) {
                    if (c.effect == 8 || c.effect == 0xB || c.effect == 0xD)
                        throw Error(p.line, "marks, jumps and breaks are not written in tracks");
                    n.effect = uint8_t(c.effect);
                    n.param = uint8_t(c.param);
                }
            }
        }
        // Song-wide effects go to the last channel with a free effect slot.
        auto place = [&](int row, int effect, int param) {
            for (int ch = sc.channels; ch >= 1; --ch) {
                mod::ModNote& n = at(row, ch);
                if (n.effect == 0 && n.param == 0) {
                    n.effect = uint8_t(effect);
                    n.param = uint8_t(param);
                    return;
                }
            }
            throw Error(p.line, "pattern " + p.name + " row " + std::to_string(row) + ": no free effect slot");
        };
        if (&p == first) {
            if (sc.speed != 6) place(1, 0xF, sc.speed);
            if (sc.tempo != 125) place(1, 0xF, sc.tempo);
        }
        for (const auto& [row, code] : p.effects) place(row, Hex(code.substr(0, 1), p.line), Hex(code.substr(1), p.line));
        if (p.rows < 64) place(p.rows, 0xD, 0);
        f.patterns.push_back(cells);
    }
    for (size_t i = 0; i < sc.order.size(); ++i) {
        int found = -1;
        for (size_t k = 0; k < sc.patterns.size(); ++k)
            if (sc.patterns[k].name == sc.order[i]) found = int(k);
        if (found < 0) throw std::runtime_error("order " + std::to_string(i + 1) + ": no pattern " + sc.order[i]);
        f.orders[i] = uint8_t(found);
    }
    // Patterns that no order plays would still be stored: refuse them.
    for (size_t k = 0; k < sc.patterns.size(); ++k) {
        bool used = false;
        for (const auto& o : sc.order) used |= o == sc.patterns[k].name;
        if (!used) throw std::runtime_error("pattern " + sc.patterns[k].name + " is never played");
    }
    return f;
}

}  // namespace pel::modbuild
