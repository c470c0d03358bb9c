/*
 * Register accesses take one of two paths. The full one runs catchUp(), whose client callbacks
 * pull bytes through read(), and then works on the live channels in ch_; after a write changed()
 * notifies the clients. The computed one answers count and address reads from view_, a copy that
 * lazyFill() advances by arithmetic while ch_ stays behind, and leaves payOwed() to move the bytes
 * later, up to owedTime_. view_ may be used until lazyUntil_, which lazyChanged() zeroes when
 * channels or clients move on.
 */
#include "dma/dma.hpp"

#include <algorithm>
#include <cstring>

namespace pel {

namespace {
// Page register port (offset from 80h) of each channel.
constexpr uint8_t kPagePort[8] = {0x07, 0x03, 0x01, 0x02, 0x0F, 0x0B, 0x09, 0x0A};

constexpr uint8_t kModeTypeMask = 0x0C;
constexpr uint8_t kModeVerify = 0x00;
constexpr uint8_t kModeWrite = 0x04;    // device to memory
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;
// Cascade has both bits set, so a test must compare with the whole constant; 40h or 80h alone is
// another mode.
constexpr uint8_t kModeCascade = 0xC0;
constexpr uint8_t kCommandDisable = 0x04;
}  // namespace

Dma::Dma(Machine& m) : m_(m) {
    owed_.dma = this;
    // Channel 4 carries the first controller; the POST leaves it in cascade
    // mode, unmasked.
    ch_[4].mode = kModeCascade;
    ch_[4].masked = false;
}

// Empty functions are left out, so catchUps_ counts just the clients that gave a catch-up;
// lazyFill() relies on that count.
void Dma::addClient(std::function<void()> catchUpFn, std::function<void()> changedFn) {
    if (catchUpFn) catchUps_.push_back(std::move(catchUpFn));
    if (changedFn) changes_.push_back(std::move(changedFn));
}

void Dma::catchUp() {
    if (inCatchUp_) return;
    m_.forgetOwed(&owed_);  // a catch-up to now covers what was owed
    lazyChanged();
    inCatchUp_ = true;
    for (auto& f : catchUps_) f();
    inCatchUp_ = false;
}

// Builds view_ for `now` without moving a byte, or returns false when a real catch-up is needed.
// ch_ stays where the last real catch-up left it, so dueBy() must count its units from there, not
// from the last computed access.
bool Dma::lazyFill(Time now) {
    lazyUntil_ = 0;
    // A client with a catch-up but no lazy counterpart would have its units missing from view_,
    // hence the comparison of the two counts.
    if (!lazyReads_ || inCatchUp_ || lazy_.empty() || lazy_.size() != catchUps_.size()) return false;
    if (shapeChannel_ >= 0) {  // the transfer has only moved on since the last computed access
        int n = -1;
        uint64_t units = 0;
        Time u = ~Time(0);
        if (!lazy_[0].dueBy(now, n, units, u)) {
            shapeChannel_ = -1;
            return false;
        }
        if (n == shapeChannel_ && units > 0) {
            // Computed from ch_ afresh, not added to the earlier view_.
            view_[size_t(n)] = caughtUp(n, units);
            lazyUntil_ = std::max(u, now + 1);
            return true;
        }
        shapeChannel_ = -1;
    }
    std::array<uint64_t, 8> due;
    unsigned touched = 0;  // channels with units due
    uint32_t lo = ~0u, hi = 0;
    Time until = ~Time(0);
    for (Lazy& l : lazy_) {
        int n = -1;
        uint64_t units = 0;
        Time u = ~Time(0);
        if (!l.dueBy(now, n, units, u)) return false;
        until = std::min(until, u);
        if (n < 0 || units == 0) continue;
        const Channel& c = ch_[size_t(n)];
        // A channel without auto-initialise masks itself at terminal count, which caughtUp() does
        // not model. The sums keep the buffer inside 64K: base F000h with count 0FFFh ends at
        // FFFFh and passes, count 1000h does not.
        if (!ready(n) || (c.mode & (kModeTypeMask | kModeAutoInit | kModeDecrement)) != (0x08 | kModeAutoInit) ||
            uint32_t(c.baseAddr) + c.baseCount > 0xFFFF || uint32_t(c.curAddr) + c.curCount > 0xFFFF)
            return false;
        // The bytes of the buffer, as the transfer reads them.
        const uint32_t first = std::min(c.baseAddr, c.curAddr);
        const uint32_t last = std::max(uint32_t(c.baseAddr) + c.baseCount, uint32_t(c.curAddr) + c.curCount);
        const uint8_t page = pageRegs_[kPagePort[n]];
        uint32_t a, b;
        if (n < 4) {
            a = (uint32_t(page) << 16) | first;
            b = ((uint32_t(page) << 16) | last) + 1;
        } else {
            // Word channels drop page bit 0 and double the address: page 03h with word 8000h gives
            // 20000h + 10000h = 30000h. The + 2 takes in the whole last word.
            a = (uint32_t(page & 0xFE) << 16) + (first << 1);
            b = (uint32_t(page & 0xFE) << 16) + (last << 1) + 2;
        }
        if (b > 0xA0000) return false;  // only plain memory below the video window is watched
        lo = std::min(lo, a);
        hi = std::max(hi, b);
        // `due` starts uninitialised, so the first client on a channel clears its sum; further
        // clients on it add up.
        if (!(touched & (1u << n))) due[size_t(n)] = 0;
        touched |= 1u << n;
        due[size_t(n)] += units;
    }
    view_ = ch_;
    // x & (x - 1) is zero for a single set bit, so the shortcut needs one client on one channel.
    // For channel 1, touched is 2 and its trailing zero count is 1.
    if (lazy_.size() == 1 && touched && !(touched & (touched - 1))) shapeChannel_ = __builtin_ctz(touched);
    for (int n = 0; touched; ++n, touched >>= 1)
        if (touched & 1) view_[size_t(n)] = caughtUp(n, due[size_t(n)]);
    if (hi > lo) m_.owe(&owed_, lo, hi);
    // At least now + 1, so the answer also serves further accesses at this same time.
    lazyUntil_ = std::max(until, now + 1);
    return true;
}

void Dma::payOwed() {
    // view_ was derived from channels that are about to move, so it is dropped first. The clients
    // then go to owedTime_, not to now; units due later stay due.
    lazyChanged();
    if (inCatchUp_) return;
    inCatchUp_ = true;
    for (Lazy& l : lazy_) l.catchUpTo(owedTime_);
    inCatchUp_ = false;
}

Dma::Channel Dma::caughtUp(int n, uint64_t k) const {
    Channel v = ch_[size_t(n)];
    if (k == 0) return v;
    if (k <= v.curCount) {
        v.curCount = uint16_t(v.curCount - k);
        v.curAddr = uint16_t(v.curAddr + k);
    } else {  // past the terminal count: reloaded, then the rest of the units
        // A count of N stands for N + 1 units. With curCount 2, baseCount 9 and k = 15, three
        // units end the pass and r = 12 % 10 = 2, which leaves count 7 at baseAddr + 2.
        const uint64_t r = (k - v.curCount - 1) % (uint64_t(v.baseCount) + 1);
        v.curCount = uint16_t(v.baseCount - r);
        v.curAddr = uint16_t(v.baseAddr + r);
    }
    return v;
}

void Dma::changed() {
    for (auto& f : changes_) f();
}

bool Dma::ready(int n) const {
    n &= 7;
    const Channel& c = ch_[size_t(n)];
    if (c.masked || (c.mode & kModeCascade) == kModeCascade) return false;
    return !(ctl_[size_t(n >> 2)].command & kCommandDisable);
}

bool Dma::step(int n, uint32_t& linear) {
    if (!ready(n)) return false;
    Channel& c = ch_[size_t(n)];
    uint8_t page = pageRegs_[kPagePort[n]];
    if (n < 4) linear = (uint32_t(page) << 16) | c.curAddr;
    else linear = (uint32_t(page & 0xFE) << 16) | (uint32_t(c.curAddr) << 1);
    // The address counts within its page; the page register never changes.
    c.curAddr = uint16_t(c.mode & kModeDecrement ? c.curAddr - 1 : c.curAddr + 1);
    // Tested before the decrement, so a count of 0 still moves one unit. Without auto-initialise
    // the count is left at FFFFh.
    if (c.curCount-- == 0) {
        ctl_[size_t(n >> 2)].status |= uint8_t(1 << (n & 3));
        if (c.mode & kModeAutoInit) {
            c.curAddr = c.baseAddr;
            c.curCount = c.baseCount;
        } else {
            c.masked = true;
        }
    }
    return true;
}

size_t Dma::read(int n, uint8_t* dst, size_t bytes) {
    n &= 7;
    const bool wide = n >= 4;
    size_t done = 0;
    // The common transfer, 8-bit, upward, memory to device: runs of bytes
    // copied up to the terminal count or the end of the page.
    if (!wide) {
        Channel& c = ch_[size_t(n)];
        while (done < bytes && ready(n) && (c.mode & (kModeTypeMask | kModeDecrement)) == 0x08) {
            const uint32_t page = uint32_t(pageRegs_[kPagePort[n]]) << 16;
            // The run ends at the nearest of three limits. With curAddr FFF0h, curCount 00FFh and
            // 300 bytes wanted it is 16 bytes; the address then wraps to 0 in the same page and
            // the next round starts with count 00EFh.
            size_t run = std::min<size_t>({bytes - done, size_t(c.curCount) + 1, 0x10000u - c.curAddr});
            const uint32_t lin = page | c.curAddr;
            if (lin + run <= 0x100000) {
                std::memcpy(dst + done, m_.ram() + lin, run);
            } else {
                for (size_t i = 0; i < run; ++i) {
                    const uint32_t a = lin + uint32_t(i);
                    dst[done + i] = a < Machine::kMemSize ? m_.peek8(a) : 0xFF;
                }
            }
            done += run;
            c.curAddr = uint16_t(c.curAddr + run);
            // curCount still holds its value from before the run, unlike curAddr, which has
            // already advanced.
            if (run == size_t(c.curCount) + 1) {  // the terminal count
                c.curCount = 0xFFFF;
                ctl_[0].status |= uint8_t(1 << n);
                if (c.mode & kModeAutoInit) {
                    c.curAddr = c.baseAddr;
                    c.curCount = c.baseCount;
                } else {
                    c.masked = true;
                }
            } else {
                c.curCount = uint16_t(c.curCount - run);
            }
        }
        // The unit loop below is left for a ready channel that counts down or is set to another
        // kind of cycle.
        if (done == bytes || !ready(n) || (c.mode & (kModeTypeMask | kModeDecrement)) == 0x08) return done;
    }
    // A word needs room for both bytes, so an odd last byte of a 16-bit request is neither filled
    // nor counted.
    while (done + (wide ? 2 : 1) <= bytes) {
        uint32_t lin = 0;
        const uint8_t type = ch_[size_t(n)].mode & kModeTypeMask;
        if (!step(n, lin)) break;
        for (int b = 0; b < (wide ? 2 : 1); ++b) {
            uint32_t a = (lin + uint32_t(b)) & 0xFFFFFF;
            uint8_t v = 0xFF;
            if (type == kModeWrite) {
                if (a < 0xA0000) m_.poke8(a, 0xFF);
            } else if (type != kModeVerify) {
                v = a < Machine::kMemSize ? m_.peek8(a) : 0xFF;
            }
            dst[done++] = v;
        }
    }
    return done;
}

uint8_t Dma::page(int n) const { return pageRegs_[kPagePort[n & 7]]; }

// This only feeds the status read; ready() and read() do not look at the request bits.
void Dma::setRequest(int n, bool on) {
    n &= 7;
    uint8_t bit = uint8_t(1 << (n & 3));
    uint8_t& r = ctl_[size_t(n >> 2)].requests;
    r = on ? uint8_t(r | bit) : uint8_t(r & ~bit);
}

// Modes, addresses, counts and request bits survive, but the four channels stay stopped until
// unmasked.
void Dma::masterClear(int ctl) {
    Controller& c = ctl_[size_t(ctl)];
    c.flipFlop = false;
    c.status = 0;
    c.command = 0;
    c.temp = 0;
    for (int i = 0; i < 4; ++i) ch_[size_t(ctl * 4 + i)].masked = true;
}

uint8_t Dma::regRead(int ctl, int reg) {
    Controller& c = ctl_[size_t(ctl)];
    if (reg < 8) return counterRead(ctl, reg, &ch_[size_t(ctl * 4)]);
    switch (reg) {
    case 8: {  // status: terminal counts (cleared by the read), requests
        uint8_t v = uint8_t((c.status & 0x0F) | (c.requests << 4));
        c.status = 0;
        return v;
    }
    case 13: return c.temp;
    case 15: {  // mask bits
        uint8_t v = 0xF0;
        for (int i = 0; i < 4; ++i)
            if (ch_[size_t(ctl * 4 + i)].masked) v |= uint8_t(1 << i);
        return v;
    }
    default: return 0xFF;
    }
}

void Dma::regWrite(int ctl, int reg, uint8_t v) {
    Controller& c = ctl_[size_t(ctl)];
    if (reg < 8) {
        Channel& ch = ch_[size_t(ctl * 4 + (reg >> 1))];
        uint16_t& base = (reg & 1) ? ch.baseCount : ch.baseAddr;
        uint16_t& cur = (reg & 1) ? ch.curCount : ch.curAddr;
        if (c.flipFlop) base = uint16_t((base & 0x00FF) | (v << 8));
        else base = uint16_t((base & 0xFF00) | v);
        // The current register follows the base after each byte, so reprogramming also restarts
        // the channel. With the flip-flop clear, 34h then 12h gives 1234h.
        cur = base;
        c.flipFlop = !c.flipFlop;
        return;
    }
    switch (reg) {
    case 8: c.command = v; break;
    case 9: break;  // software requests: memory-to-memory is not wired on the AT
    // Bits 0-1 pick the channel and bit 2 is its new mask: 05h masks the controller's channel 1,
    // 01h unmasks it.
    case 10: ch_[size_t(ctl * 4 + (v & 3))].masked = (v & 4) != 0; break;
    case 11: ch_[size_t(ctl * 4 + (v & 3))].mode = v; break;
    case 12: c.flipFlop = false; break;
    case 13: masterClear(ctl); break;
    case 14:
        for (int i = 0; i < 4; ++i) ch_[size_t(ctl * 4 + i)].masked = false;
        break;
    case 15:
        for (int i = 0; i < 4; ++i) ch_[size_t(ctl * 4 + i)].masked = (v >> i) & 1;
        break;
    default: break;
    }
}

uint8_t Dma::portIn(uint16_t port) {
    // Counts and addresses as of now, computed when the devices can tell.
    const Time now = m_.now();
    if (now < lazyUntil_) {  // the common poll: the counters computed already
        if (port < 0x08) {
            // The value returned shows the transfer as of now, so the owed catch-up must reach the
            // same moment.
            owedTime_ = now;
            return counterRead(0, port, &view_[0]);
        }
        // Ports below C0h wrap to huge unsigned values, so one comparison checks both ends.
        // Registers lie two ports apart: C6h gives 3, the count of channel 5.
        if (unsigned(port - 0xC0) < 0x10) {
            const int reg = (port - 0xC0) >> 1;
            owedTime_ = now;
            return counterRead(1, reg, &view_[4]);
        }
    }
    int ctl = -1, reg = 0;
    if (port < 0x08) ctl = 0, reg = port;
    else if (port >= 0xC0 && port < 0xD0) ctl = 1, reg = (port - 0xC0) >> 1;
    return portInSlow(port, ctl, reg);
}

uint8_t Dma::portInSlow(uint16_t port, int ctl, int reg) {
    // Status reads cannot be served this way: view_ holds channels only, and the terminal count
    // bits are set by really moving units.
    if (ctl >= 0 && lazyAccess()) return counterRead(ctl, reg, &view_[size_t(ctl * 4)]);
    catchUp();
    if (port >= 0x80 && port <= 0x8F) return pageRegs_[port - 0x80];
    if (port < 0x10) return regRead(0, port);
    if (port >= 0xC0 && port <= 0xDF) return regRead(1, (port - 0xC0) >> 1);
    return 0xFF;
}

void Dma::portOut(uint16_t port, uint8_t v) {
    // The flip-flop reset before a count read changes nothing a device sees;
    // in the common poll the counters are computed already.
    if (port == 0x0C || port == 0xD8) {
        const Time now = m_.now();
        if (now < lazyUntil_) {
            owedTime_ = now;
            ctl_[port == 0x0C ? 0 : 1].flipFlop = false;
            return;
        }
    }
    portOutSlow(port, v);
}

void Dma::portOutSlow(uint16_t port, uint8_t v) {
    if ((port == 0x0C || port == 0xD8) && lazyAccess()) {
        ctl_[port == 0x0C ? 0 : 1].flipFlop = false;
        return;
    }
    // Units due before the write must move under the old programming, so this comes ahead of the
    // register change.
    catchUp();
    if (port >= 0x80 && port <= 0x8F) pageRegs_[port - 0x80] = v;
    else if (port < 0x10) regWrite(0, port, v);
    else if (port >= 0xC0 && port <= 0xDF) regWrite(1, (port - 0xC0) >> 1, v);
    changed();
}

}  // namespace pel
