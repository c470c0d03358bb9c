// The AT's pair of 8237A DMA controllers: the 8-bit controller (channels 0-3,
// ports 00h-0Fh) and the 16-bit controller (channels 4-7, ports C0h-DFh, word
// transfers, channel 4 cascading the first), with their page registers at
// 80h-8Fh.
//
// Devices pull their data: a device that plays from memory asks for N units
// at the moment its own clock says they are due, and the controller moves
// what the channel allows (unmasked, not stopped at terminal count).  Before
// any port access the controller asks its attached devices to catch up to
// "now", so a count or address read back reflects every unit moved up to that
// moment; after any write it tells them the channel set-up may have changed.
// A read of a count or address register (and the flip-flop reset before it)
// needs no catch-up when the device can say how many units it would take by
// now: the register is computed from where the transfer stands, and the
// catch-up to that moment is owed.  The bytes it moves are those memory held
// then: a write into the channel's buffer, or host code that may write
// memory, first pays the owed catch-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "machine.hpp"

namespace pel {

class Dma : public PortDevice {
public:
    explicit Dma(Machine& m);

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // ---- device side ----
    // Called before every port access (bring transfers up to now) and after
    // every port write (a stalled device may go on).
    void addClient(std::function<void()> catchUp, std::function<void()> changed);
    // A device that can also say, without moving anything, how many units a
    // catch-up to `t` would take and from which channel (-1: none; false:
    // only the catch-up itself can tell), and until when that answer holds
    // (a catch-up of the device in between must call lazyChanged()); and that
    // can catch up to a time before now.
    struct Lazy {
        std::function<bool(Time t, int& channel, uint64_t& units, Time& until)> dueBy;
        std::function<void(Time t)> catchUpTo;
    };
    void addLazyClient(Lazy lazy) { lazy_.push_back(std::move(lazy)); }
    // Every read computed, every port access caught up (tests: the paths agree).
    void setLazyReads(bool on) { lazyReads_ = on; }
    // A lazy client's state changed: the answers it gave hold no longer.
    void lazyChanged() {
        lazyUntil_ = 0;
        shapeChannel_ = -1;
    }
    // Whether the channel would move data for a device now.
    bool ready(int channel) const;
    // Memory to device: moves up to `n` bytes of channel 0-3, or `n` bytes
    // (n/2 words, low byte first) of channel 5-7, into `dst`.  Returns the
    // bytes moved; fewer than asked when the channel masks itself at terminal
    // count or is masked.  A channel programmed for a write (device to memory)
    // or verify cycle hands the device the idle bus (FFh) and, for a write,
    // stores that in memory, as the hardware does.
    size_t read(int channel, uint8_t* dst, size_t n);
    // The device raises or drops its request line (status register bits 4-7).
    void setRequest(int channel, bool on);

    // ---- inspection (tests, debugging) ----
    struct Channel {
        uint16_t baseAddr = 0, baseCount = 0;
        uint16_t curAddr = 0, curCount = 0;
        uint8_t mode = 0;
        bool masked = true;
    };
    const Channel& channel(int n) const { return ch_[size_t(n & 7)]; }
    uint8_t page(int n) const;

private:
    struct Controller {
        bool flipFlop = false;   // false: the next byte is the low byte
        uint8_t status = 0;      // bits 0-3 terminal count reached
        uint8_t requests = 0;    // bits 0-3 device requests
        uint8_t command = 0;
        uint8_t temp = 0;
    };
    void catchUp();
    void changed();
    // An access that needs no catch-up: every lazy client can say what it
    // would take, from a channel that keeps to its buffer (auto-initialise,
    // upward, memory to device, inside its page).  Owes the catch-up; the
    // counters as it would leave them are in view_.
    bool lazyAccess() {
        const Time now = m_.now();
        if (now >= lazyUntil_ && !lazyFill(now)) return false;
        owedTime_ = now;
        return true;
    }
    bool lazyFill(Time now);
    // The owed catch-up, to the time of the last lazy access.
    void payOwed();
    // Channel n's count and address after `units` more.
    Channel caughtUp(int n, uint64_t units) const;
    // Register `reg` (0-7: each channel's address, then its count) of a
    // controller whose channels `chs` points at: the byte the flip-flop
    // selects, the low one first (the host is little-endian, as Regs has it).
    static constexpr uint8_t kRegByte[8] = {
        offsetof(Channel, curAddr), offsetof(Channel, curCount),
        sizeof(Channel) + offsetof(Channel, curAddr), sizeof(Channel) + offsetof(Channel, curCount),
        2 * sizeof(Channel) + offsetof(Channel, curAddr), 2 * sizeof(Channel) + offsetof(Channel, curCount),
        3 * sizeof(Channel) + offsetof(Channel, curAddr), 3 * sizeof(Channel) + offsetof(Channel, curCount)};
    uint8_t counterRead(int ctl, int reg, const Channel* chs) {
        Controller& c = ctl_[size_t(ctl)];
        const bool high = c.flipFlop;
        c.flipFlop = !high;
        return reinterpret_cast<const uint8_t*>(chs)[kRegByte[reg] + high];
    }
    [[gnu::noinline]] uint8_t portInSlow(uint16_t port, int ctl, int reg);
    [[gnu::noinline]] void portOutSlow(uint16_t port, uint8_t v);
    void masterClear(int ctl);
    uint8_t regRead(int ctl, int reg);
    void regWrite(int ctl, int reg, uint8_t v);
    // One unit (byte or word) of a channel: its physical address, then step.
    // Returns false when the channel is masked (nothing moved).
    bool step(int channel, uint32_t& linear);

    Machine& m_;
    std::array<Channel, 8> ch_{};
    std::array<Controller, 2> ctl_{};
    std::array<uint8_t, 16> pageRegs_{};  // 80h-8Fh (the unused ones are plain latches)
    std::vector<std::function<void()>> catchUps_, changes_;
    bool inCatchUp_ = false;
    std::vector<Lazy> lazy_;
    bool lazyReads_ = true;
    // The lazy clients are owed a catch-up to owedTime_.
    Time owedTime_ = 0;
    // The counters a catch-up would leave, computed at a lazy access; they
    // hold until lazyUntil_ unless a client or the controller changes first.
    std::array<Channel, 8> view_{};
    Time lazyUntil_ = 0;
    // The one channel the last computed access found units due on, while
    // the controller and the client have not changed since: a later access
    // then only recomputes that channel (the checks and the owed range stay).
    // -1: none.
    int shapeChannel_ = -1;
    struct Owed : OwedWork {
        Dma* dma = nullptr;
        void pay() override { dma->payOwed(); }
    } owed_;
};

}  // namespace pel
