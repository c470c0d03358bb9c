// The virtual PC's core: memory, virtual clock and timers, port bus, interrupt
// delivery and host callbacks.  It implements the program-facing Cpu and knows
// nothing of the programs or of any particular device.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelumbria/cpu.hpp"

namespace pel {

// Virtual time in picoseconds (2^64 ps is about 213 days).
using Time = uint64_t;
constexpr Time kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Time kMicrosecond = 1'000'000ULL;

// p / c for a quotient that fits in 64 bits, as one hardware division (the
// 64-bit one when p does, else the 128-by-64 one), never a call into a
// 128-bit division routine.
inline uint64_t Div128(unsigned __int128 p, uint64_t c) {
    uint64_t hi = uint64_t(p >> 64), lo = uint64_t(p);
    if (hi == 0) return lo / c;
#if defined(__x86_64__)
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(c) : "cc");
    return q;
#else
    return uint64_t(p / c);
#endif
}
// floor(a * b / c), and floor((a * b - 1) / c) for a * b >= 1.
inline uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) { return Div128((unsigned __int128)a * b, c); }
inline uint64_t MulMinusOneDiv(uint64_t a, uint64_t b, uint64_t c) {
    return Div128((unsigned __int128)a * b - 1, c);
}

// Exact event times for a device running at `num/den` Hz: the time of event n
// counted from `epoch`, so a device that counts its events never drifts.
// (Rates and denominators stay far below 2^24, so 10^12 x den fits in 64 bits.)
inline Time EventTime(Time epoch, uint64_t n, uint64_t hzNum, uint64_t hzDen = 1) {
    return epoch + MulDiv(n, kPicosPerSecond * hzDen, hzNum);
}
// How many events of a `num/den` Hz device have happened by `t`, event 0 at
// the epoch not counted: the largest n with EventTime(epoch, n) <= t, so the
// two agree exactly.
inline uint64_t EventsBy(Time epoch, Time t, uint64_t hzNum, uint64_t hzDen = 1) {
    if (t <= epoch) return 0;
    return MulMinusOneDiv(t - epoch + 1, hzNum, kPicosPerSecond * hzDen);
}

// A fault of the machine itself (a vector pointing at a handler that is gone,
// a wait that can never end): the machine stops.
struct MachineFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A fault inside the running program (a bad argument to a Cpu call): the
// program ends, its parent goes on.
struct ProgramFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The run reached its time limit (or the front-end asked it to end).
struct MachineStop {
    int exitCode;
};

// A memory-mapped device (the VGA window at A0000h-BFFFFh).
class MemoryDevice {
public:
    virtual ~MemoryDevice() = default;
    virtual uint8_t memRead(uint32_t linear) = 0;
    virtual void memWrite(uint32_t linear, uint8_t v) = 0;
    // Runs of ascending addresses inside one 64 KB region; the same as the
    // bytes one at a time, which is what they do unless a device does better.
    // (The defaults stay out of line, so a guess at them inlined into the
    // machine's accesses does not slow the call of a device's own.)
    [[gnu::noinline]] virtual void memReadBlock(uint32_t linear, uint8_t* dst, size_t n) {
        for (size_t i = 0; i < n; ++i) dst[i] = memRead(linear + uint32_t(i));
    }
    [[gnu::noinline]] virtual void memWriteBlock(uint32_t linear, const uint8_t* src, size_t n) {
        for (size_t i = 0; i < n; ++i) memWrite(linear + uint32_t(i), src[i]);
    }
    [[gnu::noinline]] virtual void memFill(uint32_t linear, uint8_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) memWrite(linear + uint32_t(i), v);
    }
    // Each byte in turn read, then the byte of `bytes` written in its place;
    // the bytes read are left in `bytes`.
    [[gnu::noinline]] virtual void memExchangeBlock(uint32_t linear, uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t old = memRead(linear + uint32_t(i));
            memWrite(linear + uint32_t(i), bytes[i]);
            bytes[i] = old;
        }
    }
    // Byte i read at `src` + i, then written at `dst` + i, in turn; both
    // runs inside the device's regions.
    [[gnu::noinline]] virtual void memCopyBlock(uint32_t dst, uint32_t src, size_t n) {
        for (size_t i = 0; i < n; ++i) memWrite(dst + uint32_t(i), memRead(src + uint32_t(i)));
    }
    // A word or dword inside one 64 KB region: a block of its bytes, low first.
    [[gnu::noinline]] virtual void memWrite16(uint32_t linear, uint16_t v) {
        memWriteBlock(linear, reinterpret_cast<const uint8_t*>(&v), 2);
    }
    [[gnu::noinline]] virtual void memWrite32(uint32_t linear, uint32_t v) {
        memWriteBlock(linear, reinterpret_cast<const uint8_t*>(&v), 4);
    }
    // The machine's byte stores and its dword stores inside one region go
    // through these routines: memWrite and memWrite32, or ones the device
    // points them at for its state now that do the same with less work (a
    // direct call, not a virtual one).
    using Store8 = void (*)(MemoryDevice&, uint32_t linear, uint8_t v);
    Store8 store8 = [](MemoryDevice& d, uint32_t linear, uint8_t v) { d.memWrite(linear, v); };
    using Store32 = void (*)(MemoryDevice&, uint32_t linear, uint32_t v);
    Store32 store32 = [](MemoryDevice& d, uint32_t linear, uint32_t v) { d.memWrite32(linear, v); };
};

// An I/O device on the port bus.  16-bit accesses default to two byte
// accesses at port and port+1.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t portIn(uint16_t port) = 0;
    virtual void portOut(uint16_t port, uint8_t v) = 0;
    virtual bool wide16(uint16_t) { return false; }
    // After a read of `port`: the time before which every further read of it
    // returns the same value and changes nothing, as long as nothing else
    // touches the machine (no other access, no timer, no interrupt).  0: no
    // such promise.  A program polling the port meanwhile is moved on to it.
    virtual Time readStableUntil(uint16_t) { return 0; }
    // Set by a device whose readStableUntil may promise a time: the machine
    // watches only such a device's reads for a poll under way.
    bool promisesStableReads = false;
    virtual uint16_t portIn16(uint16_t port) { return uint16_t(portIn(port) | (portIn(uint16_t(port + 1)) << 8)); }
    virtual void portOut16(uint16_t port, uint16_t v) {
        portOut(port, uint8_t(v));
        portOut(uint16_t(port + 1), uint8_t(v >> 8));
    }
};

// Work a device left owed: reads of plain memory it will make later as that
// memory is now (a DMA transfer not yet caught up).  The machine pays it
// before a write into the device's range and before host code of the
// machine (BIOS, DOS) runs, as that code writes memory directly.
class OwedWork {
public:
    virtual ~OwedWork() = default;
    virtual void pay() = 0;
};

// The interrupt controller as the core sees it.
class InterruptController {
public:
    virtual ~InterruptController() = default;
    virtual bool pending() = 0;         // an unmasked request outranks what is in service
    virtual uint8_t acknowledge() = 0;  // INTA: the vector, request moved into service
    // False once pending() said false, until a request or a command that may
    // change the answer sets it again; the bus cycle asks pending() only then.
    bool maybePending = true;
};

// A one-shot timer on the virtual clock.  A device owns its timers and
// re-arms them from its own exact event count.
class Timer {
public:
    explicit Timer(std::function<void()> fn) : fire_(std::move(fn)) {}
    bool armed() const { return armed_; }
    Time when() const { return when_; }

private:
    friend class Machine;
    std::function<void()> fire_;
    Time when_ = 0;
    bool armed_ = false;
};

enum class CpuModel { i8086, i286, i386 };

struct CallbackInfo {
    std::unique_ptr<Callback> fn;  // stays where it is while it runs
    std::unique_ptr<Callback> dying;  // released while it ran: dropped when it returns
    int running = 0;
    std::string name;
    int owner = 0;     // program instance that registered it; 0 = the machine
    bool paysOwed = false;  // entering it pays owed work (machine code that writes memory directly)
    bool alive = false;
    bool used = false;
};

class Machine : public Cpu {
public:
    static constexpr uint32_t kMemSize = 0x110000;      // 1 MB + 64 KB
    static constexpr uint32_t kAddrMask = 0xFFFFF;      // A20 off
    static constexpr uint16_t kCallbackSeg = 0xF000;    // host callbacks live in ROM here
    static constexpr uint16_t kCallbackFirstOff = 0x1000;
    static constexpr uint16_t kCallbackLastOff = 0xEFFC;
    static constexpr Time kPortCost = kMicrosecond;     // one ISA bus cycle
    static constexpr Time kCallCost = kMicrosecond;     // interrupt or far call

    Machine();
    ~Machine() override;

    // ---- configuration ----
    void setCpuModel(CpuModel m) { model_ = m; }
    CpuModel cpuModel() const { return model_; }
    void setV86(bool on) { v86_ = on; }

    // ---- raw memory (host side; no device routing, no cost) ----
    uint8_t* ram() { return ram_.data(); }
    uint8_t peek8(uint32_t lin) const { return ram_[lin & kAddrMask]; }
    void poke8(uint32_t lin, uint8_t v) {
        writing(lin & kAddrMask, 1);
        ram_[lin & kAddrMask] = v;
    }
    void mapMemory(uint32_t first, uint32_t last, MemoryDevice* dev);

    // ---- ports ----
    void mapPorts(uint16_t first, uint16_t last, PortDevice* dev);

    // ---- owed work (one device at a time; the DMA controller) ----
    // Owes `w` for plain memory [lo, hi); replaces what `w` owed before.
    void owe(OwedWork* w, uint32_t lo, uint32_t hi) {
        if (owedBy_ && owedBy_ != w) payOwed();
        owedBy_ = w;
        owedLo_ = lo;
        owedHi_ = hi;
    }
    void forgetOwed(OwedWork* w) {
        if (owedBy_ == w) owedBy_ = nullptr, owedLo_ = owedHi_ = 0;
    }
    void payOwed() {
        if (OwedWork* w = owedBy_) {
            forgetOwed(w);
            w->pay();
        }
    }

    // ---- clock ----
    Time now() const { return now_; }
    void arm(Timer& t, Time when);
    void disarm(Timer& t);
    void addTimer(Timer* t) {
        timers_.push_back(t);
        nextDue_ = 0;
        fastLimit_ = 0;
    }
    void removeTimer(Timer* t);
    // Runs every timer due up to `target`, then sets the clock to it.
    void advanceTo(Time target);
    void advance(Time dt) { advanceTo(now_ + dt); }
    void setStopTime(Time t, int exitCode) {
        stopTime_ = t;
        stopCode_ = exitCode;
        setFastLimit();
    }
    void requestStop(int exitCode) {
        stopRequested_ = true;
        stopCode_ = exitCode;
        fastLimit_ = 0;
    }

    // ---- interrupts ----
    void setInterruptController(InterruptController* ic) {
        intc_ = ic;
        maybePending_ = ic ? &ic->maybePending : &kNeverPending;
    }
    // Deliver one pending hardware interrupt if IF and the controller allow.
    bool deliverInterrupts();
    bool interruptFlag() const { return if_; }

    // ---- callbacks and ownership ----
    // Register a machine-owned handler (BIOS, DOS, default stubs).  One
    // that reaches memory only through the Cpu accessors (`throughCpu`),
    // as a program does, leaves owed work owed.
    FarPtr registerMachineCallback(Callback fn, const char* name, bool throughCpu = false);
    // Program instances own the callbacks registered while they are current.
    void setCurrentOwner(int owner, std::string name);
    int currentOwner() const { return owner_; }
    // A program ended: its callbacks die (calling one is a machine fault).
    void endOwner(int owner);
    bool isCallback(FarPtr p) const;
    const CallbackInfo* callbackAt(FarPtr p) const;
    std::string describeAddress(FarPtr p) const;

    // ---- Cpu ----
    uint8_t rd8(FarPtr p) override;
    void wr8(FarPtr p, uint8_t v) override;
    // Moving the clock over polls (off: every poll is made; tests compare).
    void setPollSkip(bool on) { pollSkip_ = on; }
    uint16_t rd16(FarPtr p) override;
    void wr16(FarPtr p, uint16_t v) override;
    uint32_t rd32(FarPtr p) override;
    void wr32(FarPtr p, uint32_t v) override;
    void readBlock(FarPtr p, void* dst, size_t n) override;
    void writeBlock(FarPtr p, const void* src, size_t n) override;
    void fillBlock(FarPtr p, uint8_t v, size_t n) override;
    void exchangeBlock(FarPtr p, void* bytes, size_t n) override;
    void copyBlock(FarPtr dst, FarPtr src, size_t n) override;
    uint8_t in8(uint16_t port) override;
    uint16_t in16(uint16_t port) override;
    void out8(uint16_t port, uint8_t v) override;
    void out16(uint16_t port, uint16_t v) override;
    void Int(uint8_t n, Regs& r) override;
    void CallInterrupt(FarPtr handler, Regs& r) override;
    void FarCall(FarPtr target, Regs& r, std::span<const uint16_t> args = {}) override;
    FarPtr RegisterCallback(Callback fn, const char* name) override;
    void ReleaseCallback(FarPtr at) override;
    void Cli() override {
        endPoll();
        if_ = false;
    }
    void Sti() override;
    uint16_t Pushf() override;
    void Popf(uint16_t f) override;
    bool InterruptsEnabled() override { return if_; }
    uint16_t Smsw() override;
    void Idle() override;

    // Enter the handler of vector n as a hardware interrupt would.
    void dispatchVector(uint8_t n, Regs& r, const char* why);

    // Number of callback invocations, port accesses (for benchmarks and tests).
    uint64_t portAccesses() const { return portAccesses_; }

private:
    // The common bus cycle, with no timer due, no stop and no interrupt to
    // take: the clock moves on and the answer is true.  False: nothing has
    // changed, and the cycle is tick()'s.
    bool quickTick(Time cost) {
        const Time target = now_ + cost;
        if (target >= fastLimit_ || (*maybePending_ && if_)) [[unlikely]] return false;
        now_ = target;
        return true;
    }
    // Cost, then due timers and the run's end, then pending interrupts.
    void tick(Time cost) {
        const Time target = now_ + cost;
        if (target < fastLimit_) [[likely]] now_ = target;
        else tickSlow(target);
        if (*maybePending_ && if_) deliverInterrupts();
    }
    [[gnu::noinline]] void tickSlow(Time target);
    // The time before which a bus cycle needs no look at the timers or the
    // stop: the earliest of nextDue_ and stopTime_, 0 while a stop is asked.
    void setFastLimit() { fastLimit_ = stopRequested_ ? 0 : std::min(nextDue_, stopTime_); }
    Time earliestTimer() const;
    void checkStop();
    // An interrupt's entry into its handler (a far call's is FarCall).
    void enter(FarPtr target, Regs& r, const char* how, int vector = -1);
    // The live handler at `target`, owed work paid when it is the machine's.
    CallbackInfo& handlerAt(FarPtr target, const char* how, int vector);
    // A far call whose clock cycle (`ticked`: made already) or handler is
    // not the common one.
    [[gnu::noinline]] void farCallSlow(FarPtr target, Regs& r, std::span<const uint16_t> args, bool ticked);
    FarPtr allocCallback(Callback fn, const char* name, int owner, bool paysOwed = false);
    // A call to no handler, or to one whose program has ended: the machine stops.
    [[noreturn, gnu::noinline, gnu::cold]] void enterFault(FarPtr target, const char* how, int vector, int slot);
    int slotOf(FarPtr p) const;
    [[gnu::noinline]] uint16_t rd16Slow(FarPtr p);
    [[gnu::noinline]] void wr16Slow(FarPtr p, uint16_t v);
    [[gnu::noinline]] uint32_t rd32Slow(FarPtr p);
    [[gnu::noinline]] void wr32Slow(FarPtr p, uint32_t v);
    uint8_t memRead(uint32_t lin);
    void memWrite(uint32_t lin, uint8_t v);
    // A byte into plain memory the owed work covers: paid first, out of line.
    [[gnu::noinline]] void writeOwed(uint32_t lin, uint8_t v);
    template <typename Run>
    void forRuns(FarPtr p, size_t n, Run run);
    // The poll under way (the same port read again with nothing between but
    // memory reads): after the third read of one value the clock moves on.
    void polled(PortDevice* d, uint16_t port, uint8_t v) {
        const uint32_t key = uint32_t(port) | uint32_t(v) << 16;
        if (key != pollKey_) [[likely]] {
            pollKey_ = key;
            pollRun_ = 0;
        } else if (++pollRun_ >= 2 && pollSkip_) {
            skipPolls(d, port);
        }
    }
    [[gnu::noinline]] void skipPolls(PortDevice* d, uint16_t port);
    // A read of a device that promises stable reads, and the port accesses
    // after a bus cycle that is not the common one.
    [[gnu::noinline]] uint8_t in8Watched(PortDevice* d, uint16_t port);
    // A byte read's access after its bus cycle.
    uint8_t readPort(uint16_t port) {
        ++portAccesses_;
        PortDevice* d = ports_[port];
        if (d->promisesStableReads) return in8Watched(d, port);
        endPoll();
        return d->portIn(port);
    }
    [[gnu::noinline]] uint8_t in8Slow(uint16_t port);
    [[gnu::noinline]] void out8Slow(uint16_t port, uint8_t v);
    // Any access but a memory read ends the poll under way.
    void endPoll() { pollKey_ = kNoPoll; }
    // A write of plain memory [lin, lin + n): pays owed work that covers it.
    void writing(uint32_t lin, size_t n) {
        if (lin < owedHi_ && lin + n > owedLo_) payOwed();
    }

    std::vector<uint8_t> ram_;
    std::array<MemoryDevice*, 16> memDev_{};  // per 64 KB region, A0000h-BFFFFh only in practice
    std::vector<PortDevice*> ports_;
    std::vector<Timer*> timers_;
    // The earliest armed timer's time, or a time no timer is due before; kept
    // so the common tick (nothing due) needs no scan of the timers.
    Time nextDue_ = 0;
    Time fastLimit_ = 0;
    std::vector<CallbackInfo> callbacks_;
    void retire(CallbackInfo& cb);
    size_t nextSlot_ = 0;
    InterruptController* intc_ = nullptr;
    static constexpr bool kNeverPending = false;
    const bool* maybePending_ = &kNeverPending;  // the controller's maybePending
    Time now_ = 0;
    Time stopTime_ = ~Time(0);
    int stopCode_ = 124;
    bool stopRequested_ = false;
    bool if_ = true;
    uint16_t highFlags_ = 0;  // bits 12-14 as a 386 keeps them
    CpuModel model_ = CpuModel::i386;
    bool v86_ = false;
    int owner_ = 0;
    std::string ownerName_ = "machine";
    std::vector<std::string> ownerNames_;
    uint64_t portAccesses_ = 0;
    bool pollSkip_ = true;
    // The port (low 16 bits) and value (bits 16-23) of the last port read,
    // while no access but memory reads came since; kNoPoll otherwise.
    static constexpr uint32_t kNoPoll = ~0u;
    uint32_t pollKey_ = kNoPoll;
    uint32_t pollRun_ = 0;
    OwedWork* owedBy_ = nullptr;
    uint32_t owedLo_ = 0, owedHi_ = 0;
    bool fromDelivery_ = false;  // the next enter() is a hardware interrupt from deliverInterrupts()
    // The last far call's target and its slot (slotOf(): a target's slot never changes).
    uint32_t lastCallTarget_ = 0;
    int lastCallSlot_ = -1;
};

}  // namespace pel
