#include "synth.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pel::modbuild {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads the recipe's parameters with defaults; every parameter written must
// be one the recipe reads, so a misspelt one is an error, not silence.
class Params {
public:
    explicit Params(const Recipe& r) : r_(r) {}
    double Num(const std::string& key, double def) {
        used_.insert(key);
        auto it = r_.params.find(key);
        if (it == r_.params.end()) return def;
        char* end = nullptr;
        double v = std::strtod(it->second.c_str(), &end);
        if (end == it->second.c_str() || *end) throw std::runtime_error("bad number for " + key + ": " + it->second);
        return v;
    }
    std::string Text(const std::string& key, const std::string& def) {
        used_.insert(key);
        auto it = r_.params.find(key);
        return it == r_.params.end() ? def : it->second;
    }
    std::vector<double> List(const std::string& key, const std::vector<double>& def) {
        std::string t = Text(key, "");
        if (t.empty()) return def;
        std::vector<double> out;
        std::stringstream ss(t);
        std::string item;
        while (std::getline(ss, item, ',')) out.push_back(std::strtod(item.c_str(), nullptr));
        return out;
    }
    void Check() const {
        for (const auto& [k, v] : r_.params)
            if (!used_.count(k)) throw std::runtime_error("recipe " + r_.kind + " has no parameter " + k);
    }

private:
    const Recipe& r_;
    std::set<std::string> used_;
};

// A small deterministic noise source.
class Noise {
public:
    explicit Noise(uint32_t seed) : s_(seed ? seed : 1) {}
    double Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return double(s_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t s_;
};

// Two-pole state-variable filter (trapezoidal), low-, band- and high-pass.
class Svf {
public:
    void Set(double cutoff, double rate, double resonance) {
        cutoff = std::clamp(cutoff, 20.0, rate * 0.45);
        g_ = std::tan(kPi * cutoff / rate);
        k_ = 2.0 - 2.0 * std::clamp(resonance, 0.0, 0.97);
    }
    // Returns low-pass; band and high in the members.
    double Run(double x) {
        double hp = (x - (k_ + g_) * s1_ - s2_) / (1.0 + g_ * (k_ + g_));
        double bp = g_ * hp + s1_;
        s1_ = g_ * hp + bp;
        double lp = g_ * bp + s2_;
        s2_ = g_ * bp + lp;
        band = bp;
        high = hp;
        return lp;
    }
    double band = 0, high = 0;

private:
    double g_ = 0.1, k_ = 1.4, s1_ = 0, s2_ = 0;
};

double Wave(const std::string& kind, double phase, double pw) {
    phase -= std::floor(phase);
    if (kind == "sine") return std::sin(2 * kPi * phase);
    if (kind == "saw") return 2 * phase - 1;
    if (kind == "square") return phase < 0.5 ? 1 : -1;
    if (kind == "pulse") return phase < pw ? 1 : -1;
    if (kind == "tri") return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
    throw std::runtime_error("unknown wave " + kind);
}

// A recipe's signal at its working rate: the sample's rate times the
// oversampling, with the loop (if any) from `head` for `loop` values; both
// are whole multiples of the oversampling.
struct Signal {
    std::vector<double> x;
    size_t head = 0, loop = 0;
};

// How a recipe is made: the working rate and the sample's own.
struct Rates {
    double work;    // the rate the recipe computes at
    double stored;  // the sample's rate
    int over;       // work / stored
    double band;    // the highest frequency the sample keeps
    // A length in seconds as an even number of stored values, at the working rate.
    size_t Frames(double seconds) const { return (size_t(std::max(0.0, seconds) * stored) & ~size_t(1)) * size_t(over); }
};

// White noise has `over` times the bandwidth at the working rate; this keeps
// its level inside the sample's band as it would be at the stored rate.
double NoiseGain(const Rates& r) { return std::sqrt(double(r.over)); }

// Low-pass at `band` and decimation by `over`: a Blackman-windowed sinc.  A
// looped signal is read round its loop beyond the end, so the loop of the
// result joins as the working signal's does.
Signal Decimate(const Signal& s, const Rates& r) {
    const size_t over = size_t(r.over);
    const double fc = r.band / r.work;
    if (over == 1 && fc >= 0.45) return s;
    const int half = 24 * r.over;
    std::vector<double> h(size_t(2 * half + 1));
    double sum = 0;
    for (int k = -half; k <= half; ++k) {
        double w = 0.42 + 0.5 * std::cos(kPi * k / (half + 1)) + 0.08 * std::cos(2 * kPi * k / (half + 1));
        double v = k == 0 ? 2 * fc : std::sin(2 * kPi * fc * k) / (kPi * k);
        h[size_t(k + half)] = v * w;
        sum += v * w;
    }
    for (double& v : h) v /= sum;
    const long n = long(s.x.size());
    auto at = [&](long i) -> double {
        if (i < 0) return 0;
        if (i >= n) {
            if (!s.loop) return 0;
            i = long(s.head) + (i - long(s.head)) % long(s.loop);
        }
        return s.x[size_t(i)];
    };
    Signal out;
    out.head = s.head / over;
    out.loop = s.loop / over;
    out.x.resize(s.x.size() / over);
    for (size_t j = 0; j < out.x.size(); ++j) {
        long c = long(j * over);
        double acc = 0;
        for (int k = -half; k <= half; ++k) acc += h[size_t(k + half)] * at(c + k);
        out.x[j] = acc;
    }
    return out;
}

// Scales to a peak of `peak` (of 127) and rounds to signed bytes, even
// length.  A sample without a loop fades to zero over its last few
// milliseconds and ends on zero, so a note that plays to its end stops
// without a click.
Synthesised ToBytes(Signal s, double peak, double rate) {
    if (!s.loop) {
        size_t n = s.x.size();
        size_t fade = std::min(n, std::max<size_t>(16, std::min(size_t(0.004 * rate), n / 8)));
        for (size_t i = 0; i < fade; ++i) {
            double g = 0.5 - 0.5 * std::cos(kPi * double(i) / double(fade));
            s.x[n - 1 - i] *= g;
        }
    }
    double m = 1e-9;
    for (double v : s.x) m = std::max(m, std::fabs(v));
    Synthesised out;
    out.data.reserve(s.x.size() + 2);
    for (double v : s.x) out.data.push_back(int8_t(std::lround(std::clamp(v / m * peak, -127.0, 127.0))));
    if (out.data.size() & 1) out.data.push_back(s.loop ? out.data.back() : 0);
    if (s.loop) {
        out.loopStart = uint32_t(s.head);
        out.loopLength = uint32_t(out.data.size()) - out.loopStart;
    } else if (!out.data.empty()) {
        out.data.back() = 0;
    }
    return out;
}

Signal Kick(Params& p, const Rates& r) {
    double f0 = p.Num("f0", 160), f1 = p.Num("f1", 45), sweep = p.Num("sweep", 0.05);
    double decay = p.Num("decay", 0.25), len = p.Num("len", 0.4), click = p.Num("click", 0.3);
    double drive = p.Num("drive", 1.5);
    const double rate = r.work;
    Signal s;
    s.x.resize(r.Frames(len));
    Noise noise(7);
    double phase = 0;
    for (size_t i = 0; i < s.x.size(); ++i) {
        double t = double(i) / rate;
        double f = f1 + (f0 - f1) * std::exp(-t / sweep);
        phase += f / rate;
        double env = std::exp(-t / decay);
        double v = std::sin(2 * kPi * phase) * env;
        v += click * NoiseGain(r) * noise.Next() * std::exp(-t / 0.004);
        s.x[i] = std::tanh(drive * v);
    }
    return s;
}

Signal Snare(Params& p, const Rates& r) {
    double tone = p.Num("tone", 190), toneDecay = p.Num("tonedecay", 0.06), noiseDecay = p.Num("decay", 0.14);
    double len = p.Num("len", 0.3), mix = p.Num("noise", 0.7), bright = p.Num("bright", 5000);
    const double rate = r.work;
    Signal s;
    s.x.resize(r.Frames(len));
    Noise noise(11);
    Svf f;
    f.Set(bright, rate, 0.1);
    double phase = 0;
    for (size_t i = 0; i < s.x.size(); ++i) {
        double t = double(i) / rate;
        phase += tone * (1 + 0.5 * std::exp(-t / 0.01)) / rate;
        double body = std::sin(2 * kPi * phase) * std::exp(-t / toneDecay);
        double nz = f.Run(NoiseGain(r) * noise.Next()) * std::exp(-t / noiseDecay);
        s.x[i] = (1 - mix) * body + mix * nz;
    }
    return s;
}

Signal Hat(Params& p, const Rates& r) {
    double decay = p.Num("decay", 0.03), len = p.Num("len", 0.12), cutoff = p.Num("cutoff", 7000);
    double metal = p.Num("metal", 0.4);
    const double rate = r.work;
    Signal s;
    s.x.resize(r.Frames(len));
    Noise noise(23);
    Svf f;
    f.Set(cutoff, rate, 0.3);
    double ph[3] = {0, 0, 0};
    const double fr[3] = {3520, 4970, 6120};
    for (size_t i = 0; i < s.x.size(); ++i) {
        double t = double(i) / rate;
        double m = 0;
        for (int k = 0; k < 3; ++k) {
            ph[k] += fr[k] / rate;
            m += Wave("square", ph[k], 0.5);
        }
        f.Run((1 - metal) * NoiseGain(r) * noise.Next() + metal * m / 3);
        s.x[i] = f.high * std::exp(-t / decay);
    }
    return s;
}

// Harmonic k of a band-limited wave (amplitude of sin(k x) and cos(k x)).
void Harmonic(const std::string& wave, int k, double pw, double& sinAmp, double& cosAmp) {
    sinAmp = cosAmp = 0;
    if (wave == "sine") {
        sinAmp = k == 1 ? 1 : 0;
    } else if (wave == "saw") {
        sinAmp = (k & 1 ? 2.0 : -2.0) / (kPi * k);
    } else if (wave == "square") {
        sinAmp = k & 1 ? 4.0 / (kPi * k) : 0;
    } else if (wave == "tri") {
        sinAmp = k & 1 ? ((k / 2) & 1 ? -8.0 : 8.0) / (kPi * kPi * k * k) : 0;
    } else if (wave == "pulse") {
        sinAmp = 2.0 / (kPi * k) * (1 - std::cos(2 * kPi * k * pw));
        cosAmp = 2.0 / (kPi * k) * std::sin(2 * kPi * k * pw);
    } else {
        throw std::runtime_error("unknown wave " + wave);
    }
}

// The pitch of middle C as a sample is made: raised by the target's cents.
double Root(const SynthTarget& target) { return 261.6255653 * std::pow(2.0, target.tuneCents / 1200.0); }

// Pitched tones: several detuned voices of one band-limited wave (and chord
// notes), an optional sub-octave sine, FM and vibrato, through a resonant
// low-pass filter with its own envelope, shaped by attack, decay and
// sustain.  A looped tone has every frequency (and the vibrato's rate)
// rounded to a whole number of cycles in the loop, so the loop joins without
// a click; the loop's length is chosen near the one asked for so that the
// chord's notes lose the least pitch by that rounding.
Signal Tone(Params& p, const Rates& r, double root) {
    std::string wave = p.Text("wave", "saw");
    double pw = p.Num("pw", 0.5);
    int voices = int(p.Num("voices", 1));
    double detune = p.Num("detune", 0);
    std::vector<double> chord = p.List("chord", {0});
    double sub = p.Num("sub", 0), fmRatio = p.Num("fmratio", 1), fmIndex = p.Num("fmindex", 0);
    double fmDecay = p.Num("fmdecay", 0);
    double cutoff = p.Num("cutoff", 20000), cutoffEnd = p.Num("cutoffend", -1), fenv = p.Num("fenv", 0.1);
    double res = p.Num("res", 0.1);
    double attack = p.Num("attack", 0.002), decay = p.Num("decay", 0.2), sustain = p.Num("sustain", 1);
    double len = p.Num("len", 0.3), loop = p.Num("loop", 0);
    double drive = p.Num("drive", 1.0);
    double vib = p.Num("vib", 0), vibRate = p.Num("vibrate", 5), vibDelay = p.Num("vibdelay", 0.2);
    double bright = p.Num("bright", 1.0);  // harmonics fall off as 1/k^(1/bright) beyond the 1/k of the wave
    if (cutoffEnd < 0) cutoffEnd = cutoff;
    const double rate = r.work;
    const size_t over = size_t(r.over);
    size_t head = r.Frames(len);
    // The loop holds an even number of middle C's cycles (so the sub-octave
    // fits too) and as many stored values as that takes, rounded to a word.
    size_t loopLen = 0;
    if (loop > 0) {
        auto stored = [&](double cycles) { return size_t(std::lround(cycles * r.stored / root)) & ~size_t(1); };
        auto worst = [&](double cycles) {
            double sec = double(stored(cycles)) / r.stored, w = 0;
            for (double semis : chord) {
                double f = root * std::pow(2.0, semis / 12.0);
                double g = std::max(1.0, std::round(f * sec)) / sec;
                w = std::max(w, std::fabs(1200 * std::log2(g / f)));
            }
            return w;
        };
        double want = std::max(2.0, 2 * std::round(loop * root / 2)), best = want;
        for (double c = std::max(2.0, want - 2 * std::round(want * 0.15)); c <= want * 1.15; c += 2)
            if (worst(c) < worst(best) - 1e-9 || (std::fabs(worst(c) - worst(best)) < 1e-9 && std::fabs(c - want) < std::fabs(best - want)))
                best = c;
        loopLen = stored(best) * over;
    }
    size_t n = head + loopLen;
    auto whole = [&](double f) {
        if (!loopLen) return f;
        double cycles = std::max(1.0, std::round(f * double(loopLen) / rate));
        return cycles * rate / double(loopLen);
    };
    struct Osc {
        double freq, phase;
        int harmonics;
    };
    std::vector<Osc> osc;
    for (double semis : chord) {
        double centre = whole(root * std::pow(2.0, semis / 12.0));
        for (int v = 0; v < voices; ++v) {
            double cents = voices > 1 ? detune * (2.0 * v / (voices - 1) - 1.0) : 0;
            // Detuned voices lie as far below the centre as above it (in
            // whole cycles of the loop), so the centre stays the pitch.
            double apart = centre * (std::pow(2.0, std::fabs(cents) / 1200.0) - 1);
            if (loopLen) apart = std::round(apart * double(loopLen) / rate) * rate / double(loopLen);
            double f = centre + (cents < 0 ? -apart : apart);
            int h = std::max(1, int(r.band / f));
            osc.push_back({f, 0.37 * v + semis * 0.13, std::min(h, 64)});
        }
    }
    std::vector<std::vector<double>> sinA(osc.size()), cosA(osc.size());
    for (size_t o = 0; o < osc.size(); ++o)
        for (int k = 1; k <= osc[o].harmonics; ++k) {
            double a, b;
            Harmonic(wave, k, pw, a, b);
            double tilt = bright >= 1 ? 1.0 : std::pow(double(k), -(1.0 / bright - 1.0));
            sinA[o].push_back(a * tilt);
            cosA[o].push_back(b * tilt);
        }
    double subF = whole(root / 2), fmF = whole(root * fmRatio), vibF = whole(vibRate);
    Signal out;
    out.x.resize(n);
    out.head = head;
    out.loop = loopLen;
    Svf f;
    double subPhase = 0, fmPhase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double th = std::min(t, double(head) / rate);  // envelopes stand still in the loop
        double env = th < attack ? th / attack : sustain + (1 - sustain) * std::exp(-(th - attack) / decay);
        if (!loopLen && t > len * 0.8) env *= std::max(0.0, (len - t) / (len * 0.2));
        double depth = vib > 0 ? (std::pow(2.0, vib / 1200.0) - 1) * std::min(1.0, th / std::max(vibDelay, 1e-3)) : 0;
        double bend = 1 + depth * std::sin(2 * kPi * vibF * t);
        double mod = 0;
        if (fmIndex > 0) {
            double idx = fmIndex * (fmDecay > 0 ? std::exp(-th / fmDecay) : 1.0);
            mod = idx * std::sin(2 * kPi * fmPhase);
            fmPhase += fmF * bend / rate;
            fmPhase -= std::floor(fmPhase);
        }
        double s = 0;
        for (size_t o = 0; o < osc.size(); ++o) {
            Osc& q = osc[o];
            double th0 = 2 * kPi * q.phase + mod;
            if (fmIndex > 0) {
                s += std::sin(th0);
            } else {
                // sin(k x) and cos(k x) by the angle-sum recurrence.
                double c1 = std::cos(th0), s1 = std::sin(th0), ck = c1, sk = s1;
                for (size_t k = 0; k < sinA[o].size(); ++k) {
                    s += sinA[o][k] * sk + cosA[o][k] * ck;
                    double nc = ck * c1 - sk * s1;
                    sk = sk * c1 + ck * s1;
                    ck = nc;
                }
            }
            q.phase += q.freq * bend / rate;
            q.phase -= std::floor(q.phase);
        }
        s /= std::sqrt(double(osc.size()));
        if (sub > 0) {
            s += sub * std::sin(2 * kPi * subPhase);
            subPhase += subF * bend / rate;
            subPhase -= std::floor(subPhase);
        }
        double c = cutoffEnd + (cutoff - cutoffEnd) * std::exp(-th / fenv);
        f.Set(c, rate, res);
        out.x[i] = std::tanh(drive * f.Run(s)) * env;
    }
    return out;
}

// Filtered noise with an envelope: cymbals, swells and sweeps.
Signal NoiseHit(Params& p, const Rates& r) {
    std::string band = p.Text("band", "high");
    double cutoff = p.Num("cutoff", 6000), cutoffEnd = p.Num("cutoffend", -1), fenv = p.Num("fenv", 0.5);
    double res = p.Num("res", 0.2), attack = p.Num("attack", 0.002), decay = p.Num("decay", 0.8);
    double len = p.Num("len", 1.5), metal = p.Num("metal", 0.2), loop = p.Num("loop", 0);
    if (cutoffEnd < 0) cutoffEnd = cutoff;
    const double rate = r.work;
    // A looped noise keeps its envelope and filter after `len`.
    Signal s;
    s.head = r.Frames(len);
    s.loop = loop > 0 ? r.Frames(loop) : 0;
    s.x.resize(s.head + s.loop);
    Noise noise(47);
    Svf f;
    double ph[4] = {0, 0, 0, 0};
    const double fr[4] = {2870, 4310, 5770, 7510};
    for (size_t i = 0; i < s.x.size(); ++i) {
        double t = std::min(double(i), double(s.head)) / rate;
        double m = 0;
        for (int k = 0; k < 4; ++k) {
            ph[k] += fr[k] / rate;
            m += Wave("square", ph[k], 0.5);
        }
        double c = cutoffEnd + (cutoff - cutoffEnd) * std::exp(-t / fenv);
        if (fenv < 0) c = cutoff + (cutoffEnd - cutoff) * std::min(1.0, t / -fenv);  // a linear sweep
        f.Set(c, rate, res);
        double lp = f.Run((1 - metal) * NoiseGain(r) * noise.Next() + metal * m / 4);
        double v = band == "low" ? lp : band == "band" ? f.band : f.high;
        double env = t < attack ? t / attack : std::exp(-(t - attack) / decay);
        if (!s.loop && t > len * 0.85) env *= std::max(0.0, (len - t) / (len * 0.15));
        s.x[i] = v * env;
    }
    return s;
}

// Plucked string (Karplus-Strong) at the stored rate: a noise burst
// recirculated through a delay of N samples, a two-tap average (half a
// sample more) and an all-pass for the fraction left, so the string rings at
// its root exactly.
Signal Pluck(Params& p, double rate, double root) {
    double len = p.Num("len", 1.0), damp = p.Num("damp", 0.5);
    double bright = p.Num("bright", 0.7);
    // The all-pass coefficient gives the fraction as its phase delay at the
    // root itself (not only at 0 Hz), which keeps short strings in tune.
    const double delay = rate / root;
    const size_t period = size_t(std::floor(delay - 0.55));
    const double frac = delay - 0.5 - double(period);
    const double w = 2 * kPi * root / rate;
    const double c = std::sin((1 - frac) * w / 2) / std::sin((1 + frac) * w / 2);
    Signal s;
    s.x.resize(size_t(len * rate) & ~size_t(1));
    std::vector<double>& x = s.x;
    const size_t n = x.size();
    Noise noise(31);
    Svf f;
    f.Set(rate * 0.1 + bright * rate * 0.3, rate, 0.0);
    for (size_t i = 0; i <= period && i < n; ++i) x[i] = f.Run(noise.Next());
    // Each pass round the string loses a little: `damp` 0 rings long, 1 dies fast.
    const double keep = 1.0 - 0.02 * damp;
    double prevIn = 0, prevOut = 0;
    for (size_t i = period + 1; i < n; ++i) {
        double avg = keep * (x[i - period] + x[i - period - 1]) * 0.5;
        double out = c * avg + prevIn - c * prevOut;
        prevIn = avg;
        prevOut = out;
        x[i] = out;
    }
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        if (t > len * 0.85) x[i] *= std::max(0.0, (len - t) / (len * 0.15));
    }
    return s;
}

}  // namespace

double SampleRate(int octaves) { return 3584000.0 / 428.0 * std::pow(2.0, octaves); }

bool Pitched(const Recipe& recipe) { return recipe.kind == "tone" || recipe.kind == "pluck"; }

Synthesised Synthesise(const Recipe& recipe, const SynthTarget& target) {
    Params p(recipe);
    const double stored = SampleRate(target.octaves);
    // The recipes with drive, noise or FM are computed at four times the
    // rate and filtered down to the sample's band, so nothing folds back
    // from above it; the pluck's string is tuned to its own rate.
    const int over = recipe.kind == "pluck" ? 1 : 4;
    Rates r{stored * over, stored, over, std::min(0.45 * stored, p.Num("top", 0.45 * stored))};
    if (target.bandHz > 0) r.band = std::min(r.band, target.bandHz);
    const double root = Root(target);
    Signal s;
    if (recipe.kind == "kick") s = Kick(p, r);
    else if (recipe.kind == "snare") s = Snare(p, r);
    else if (recipe.kind == "hat") s = Hat(p, r);
    else if (recipe.kind == "tone") s = Tone(p, r, root);
    else if (recipe.kind == "pluck") s = Pluck(p, stored, root);
    else if (recipe.kind == "noise") s = NoiseHit(p, r);
    else throw std::runtime_error("unknown recipe " + recipe.kind);
    const std::map<std::string, double> peaks = {{"kick", 120}, {"snare", 115}, {"hat", 100},
                                                 {"noise", 110}, {"pluck", 118}, {"tone", 124}};
    double peak = p.Num("peak", peaks.at(recipe.kind));
    p.Check();
    Synthesised out = ToBytes(Decimate(s, r), peak, stored);
    if (out.data.size() > 65520) throw TooLong("sample longer than 65,520 bytes");
    return out;
}

}  // namespace pel::modbuild
