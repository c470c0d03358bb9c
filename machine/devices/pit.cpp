#include "pit.hpp"

#include <algorithm>

#include "pic.hpp"

namespace pel {

// Clock edge n is at floor(n * 10^12 / kHz) ps.  Both conversions split off
// whole seconds so the rest fits 64 bits and every division is by a constant:
// port 61h and the counters are read in tight loops.
Time Pit::timeOf(uint64_t clock) {
    return clock / kHz * kPicosPerSecond + clock % kHz * kPicosPerSecond / kHz;
}

// The last edge n with timeOf(n) <= t, that is the largest n with
// n * 10^12 < (t + 1) * kHz.
uint64_t Pit::clockAt(Time t) {
    Time u = t + 1;
    uint64_t q = u / kPicosPerSecond, r = u % kPicosPerSecond;
    if (r == 0) return q * kHz - 1;
    return q * kHz + (r * kHz - 1) / kPicosPerSecond;
}

Pit::Pit(Machine& m, Pic& pic) : m_(m), pic_(pic), irqTimer_([this] { irqEdge(); }) {
    // The state the BIOS leaves: channel 0 in mode 3 with count 0 (65536,
    // 18.2 Hz), channel 1 refreshing every 18 clocks in mode 2, channel 2 in
    // mode 3 at the beep's count with its gate low.
    uint64_t start = clockAt(m_.now()) + 1;
    Channel& c0 = ch_[0];
    c0.mode = 3;
    c0.n = 65536;
    Channel& c1 = ch_[1];
    c1.mode = 2;
    c1.access = 1;
    c1.n = 18;
    Channel& c2 = ch_[2];
    c2.mode = 3;
    c2.n = 0x533;
    c2.gate = false;
    c2.gateLowAt = start;
    for (Channel& c : ch_) {
        c.counting = c.loaded = true;
        c.load = start;
    }
    m_.addTimer(&irqTimer_);
    rearm(start - 1);
}

Pit::~Pit() { m_.removeTimer(&irqTimer_); }

// ---------------------------------------------------------------- counting

void Pit::settle(Channel& c, uint64_t clk) {
    if (c.pending && clk >= c.pendingAt) {
        c.load = c.pendingAt;
        c.n = c.pendingN;
        c.pending = false;
    }
}

uint32_t Pit::value(Channel& c, uint64_t clk) {
    if (!c.counting) return c.held;
    uint64_t k = c.gate ? clk : std::min(clk, c.gateLowAt);
    if (k < c.load) return c.held;
    uint64_t e = k - c.load;
    uint32_t n = c.n, mod = c.modulus();
    switch (c.mode) {
    case 2: return uint32_t(n - e % n);
    case 3: {
        uint64_t p = e % n, h1 = (n + 1) / 2;
        return uint32_t(p < h1 ? n - 2 * p : n - 2 * (p - h1));
    }
    default:  // 0, 1, 4, 5: count down through 0 and on from the top
        return uint32_t((n + mod - e % mod) % mod);
    }
}

bool Pit::output(Channel& c, uint64_t clk) {
    if (!c.counting) return c.mode != 0;
    if (!c.gate && (c.mode == 2 || c.mode == 3)) return true;
    uint64_t k = c.gate ? clk : std::min(clk, c.gateLowAt);
    if (k < c.load) return c.mode != 0;
    uint64_t e = k - c.load;
    switch (c.mode) {
    case 0:
    case 1: return e >= c.n;
    case 2: return e % c.n != c.n - 1;
    case 3: return e % c.n < (uint64_t(c.n) + 1) / 2;
    default: return e != c.n;  // 4, 5: one low clock at the terminal count
    }
}

// The first clock after `after` at which the output goes from low to high.
bool Pit::nextEdge(Channel& c, uint64_t after, uint64_t& edge) {
    if (!c.counting || !c.gate) return false;
    switch (c.mode) {
    case 0:
    case 1: edge = c.load + c.n; return edge > after;
    case 2:
    case 3: {
        uint64_t k = after < c.load ? 1 : (after - c.load) / c.n + 1;
        edge = c.load + k * c.n;
        return true;
    }
    default: edge = c.load + c.n + 1; return edge > after;
    }
}

uint16_t Pit::readable(const Channel& c, uint32_t v) const {
    v %= c.modulus();
    if (!c.bcd) return uint16_t(v);
    return uint16_t((v / 1000) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 | (v % 10));
}

uint16_t Pit::counter(int i) {
    Channel& c = ch_[i];
    uint64_t clk = clockAt(m_.now());
    settle(c, clk);
    return readable(c, value(c, clk));
}

void Pit::rearm(uint64_t clk) {
    Channel& c = ch_[0];
    settle(c, clk);
    uint64_t e = 0;
    if (nextEdge(c, clk, e)) {
        irqClock_ = e;
        m_.arm(irqTimer_, timeOf(e));
    } else {
        m_.disarm(irqTimer_);
    }
}

void Pit::irqEdge() {
    pic_.pulse(0);
    rearm(irqClock_);
}

// ---------------------------------------------------------------- programming

void Pit::writeCount(int i, uint32_t raw) {
    Channel& c = ch_[i];
    uint64_t clk = clockAt(m_.now());
    settle(c, clk);
    uint32_t n;
    if (c.bcd) {
        n = ((raw >> 12) & 15) * 1000 + ((raw >> 8) & 15) * 100 + ((raw >> 4) & 15) * 10 + (raw & 15);
        if (n == 0) n = 10000;
    } else {
        n = raw ? raw : 65536;
    }
    uint64_t edge = 0;
    if ((c.mode == 2 || c.mode == 3) && c.counting && c.loaded && nextEdge(c, clk, edge)) {
        // A new count alone (no control word) takes effect at the end of the
        // current cycle; the wave goes on undisturbed until then.
        c.pending = true;
        c.pendingN = n;
        c.pendingAt = edge;
    } else {
        c.held = readable(c, value(c, clk));
        c.n = n;
        c.load = clk + 1;
        c.loaded = true;
        c.pending = false;
        // Modes 1 and 5 wait for a rising gate (channel 2 only; the other
        // gates are tied high and never rise).
        c.counting = c.mode != 1 && c.mode != 5;
        if (!c.gate) c.gateLowAt = c.load;
    }
    if (i == 0) rearm(clk);
}

void Pit::controlWord(uint8_t v) {
    int i = v >> 6;
    if (i == 3) return;  // read-back exists only on the 8254
    Channel& c = ch_[i];
    uint64_t clk = clockAt(m_.now());
    settle(c, clk);
    int access = (v >> 4) & 3;
    if (access == 0) {  // counter latch: the first latch holds until it is read
        if (!c.latched) {
            c.latch = readable(c, value(c, clk));
            c.latched = true;
        }
        return;
    }
    bool before = output(c, clk);
    c.held = readable(c, value(c, clk));
    int mode = (v >> 1) & 7;
    c.mode = mode > 5 ? mode - 4 : mode;
    c.bcd = v & 1;
    c.access = access;
    c.writeHigh = c.readHigh = c.latched = false;
    c.counting = c.loaded = c.pending = false;
    // The control word sets the output (low in mode 0, high otherwise); a low
    // channel 0 going high is an edge on IRQ0.
    if (i == 0) {
        if (!before && c.mode != 0) pic_.pulse(0);
        rearm(clk);
    }
}

uint8_t Pit::portIn(uint16_t port) {
    if (port == 0x43) return 0xFF;
    Channel& c = ch_[port - 0x40];
    uint16_t v;
    if (c.latched) {
        v = c.latch;
    } else {
        uint64_t clk = clockAt(m_.now());
        settle(c, clk);
        v = readable(c, value(c, clk));
    }
    uint8_t out;
    switch (c.access) {
    case 1: out = uint8_t(v); c.latched = false; break;
    case 2: out = uint8_t(v >> 8); c.latched = false; break;
    default:
        if (!c.readHigh) {
            out = uint8_t(v);
            c.readHigh = true;
        } else {
            out = uint8_t(v >> 8);
            c.readHigh = false;
            c.latched = false;
        }
        break;
    }
    return out;
}

void Pit::portOut(uint16_t port, uint8_t v) {
    if (port == 0x43) return controlWord(v);
    int i = port - 0x40;
    Channel& c = ch_[i];
    switch (c.access) {
    case 1: writeCount(i, v); break;
    case 2: writeCount(i, uint32_t(v) << 8); break;
    default:
        if (!c.writeHigh) {
            c.lowByte = v;
            c.writeHigh = true;
        } else {
            c.writeHigh = false;
            writeCount(i, c.lowByte | (uint32_t(v) << 8));
        }
        break;
    }
}

// ---------------------------------------------------------------- port 61h

void Pit::setGate2(bool high) {
    Channel& c = ch_[2];
    uint64_t clk = clockAt(m_.now());
    settle(c, clk);
    if (high == c.gate) return;
    if (!high) {
        c.gate = false;
        c.gateLowAt = clk;
        return;
    }
    c.gate = true;
    if (!c.loaded) return;
    if (c.mode == 0 || c.mode == 4) {
        // Counting was only suspended: go on from the value it stopped at.
        if (c.counting && c.gateLowAt >= c.load) c.load += clk + 1 - c.gateLowAt;
    } else {
        // Modes 1, 2, 3, 5: a rising gate (re)starts the count.
        if (c.pending) {
            c.n = c.pendingN;
            c.pending = false;
        }
        c.counting = true;
        c.load = clk + 1;
    }
}

bool Pit::out2() {
    Channel& c = ch_[2];
    uint64_t clk = clockAt(m_.now());
    settle(c, clk);
    return output(c, clk);
}

bool Pit::refreshToggle() { return port61Bits() & 0x10; }

uint8_t Pit::port61Bits() {
    uint64_t clk = clockAt(m_.now());
    uint8_t v = 0;
    Channel& c1 = ch_[1];
    settle(c1, clk);
    if (c1.counting && clk >= c1.load && ((clk - c1.load) / c1.n) & 1) v |= 0x10;
    Channel& c2 = ch_[2];
    settle(c2, clk);
    if (output(c2, clk)) v |= 0x20;
    return v;
}

}  // namespace pel
