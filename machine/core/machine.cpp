#include "machine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace pel {

namespace {
// The default device on an unused port: reads float high, writes vanish.
class OpenBus : public PortDevice {
public:
    uint8_t portIn(uint16_t) override { return 0xFF; }
    void portOut(uint16_t, uint8_t) override {}
};
OpenBus openBus;

constexpr size_t kSlots = (Machine::kCallbackLastOff - Machine::kCallbackFirstOff) / 4 + 1;
}  // namespace

Machine::Machine() : ram_(kMemSize, 0), ports_(65536, &openBus), callbacks_(kSlots) {
    ownerNames_.push_back("the machine");
}

Machine::~Machine() = default;

void Machine::mapMemory(uint32_t first, uint32_t last, MemoryDevice* dev) {
    for (uint32_t r = first >> 16; r <= (last >> 16) && r < memDev_.size(); ++r) memDev_[r] = dev;
}

void Machine::mapPorts(uint16_t first, uint16_t last, PortDevice* dev) {
    for (uint32_t p = first; p <= last; ++p) ports_[p] = dev ? dev : &openBus;
}

// ---------------------------------------------------------------- clock

void Machine::arm(Timer& t, Time when) {
    t.when_ = when;
    t.armed_ = true;
    if (when < nextDue_) {
        nextDue_ = when;
        if (when < fastLimit_) fastLimit_ = when;
    }
}

Time Machine::earliestTimer() const {
    Time next = ~Time(0);
    for (Timer* t : timers_)
        if (t->armed_ && t->when_ < next) next = t->when_;
    return next;
}

void Machine::disarm(Timer& t) { t.armed_ = false; }

void Machine::removeTimer(Timer* t) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void Machine::advanceTo(Time target) {
    if (target > stopTime_) target = stopTime_;
    if (target < nextDue_) {  // nothing due: the common case
        if (target > now_) now_ = target;
        setFastLimit();
        return;
    }
    for (;;) {
        Timer* next = nullptr;
        for (Timer* t : timers_)
            if (t->armed_ && (!next || t->when_ < next->when_)) next = t;
        if (!next || next->when_ > target) break;
        if (next->when_ > now_) now_ = next->when_;
        next->armed_ = false;
        next->fire_();
    }
    // Disarmed timers only make this early, never late: it is a lower bound.
    nextDue_ = earliestTimer();
    setFastLimit();
    if (target > now_) now_ = target;
}

void Machine::checkStop() {
    if (!stopRequested_ && now_ < stopTime_) return;
    // Machine calls made while an exception unwinds (a destructor closing a
    // file as the stop itself unwinds the program) go on: a second throw
    // there would end the host.  The stop is thrown at the next check after.
    if (std::uncaught_exceptions() > 0) return;
    stopRequested_ = false;
    setFastLimit();
    throw MachineStop{stopCode_};
}

void Machine::tickSlow(Time target) {
    advanceTo(target);
    if (stopRequested_ || now_ >= stopTime_) checkStop();
}

// ---------------------------------------------------------------- memory

uint8_t Machine::memRead(uint32_t lin) {
    lin &= kAddrMask;
    if (MemoryDevice* d = memDev_[lin >> 16]) return d->memRead(lin);
    return ram_[lin];
}

void Machine::memWrite(uint32_t lin, uint8_t v) {
    endPoll();
    lin &= kAddrMask;
    if (MemoryDevice* d = memDev_[lin >> 16]) return d->store8(*d, lin, v);
    if (lin >= 0xF0000) return;  // BIOS ROM
    if (lin < owedHi_ && lin + 1 > owedLo_) return writeOwed(lin, v);
    ram_[lin] = v;
}

void Machine::writeOwed(uint32_t lin, uint8_t v) {
    payOwed();
    ram_[lin] = v;
}

uint8_t Machine::rd8(FarPtr p) { return memRead(p.linear()); }
void Machine::wr8(FarPtr p, uint8_t v) { memWrite(p.linear(), v); }

// Words and dwords inside one 64 KB region of plain memory (no segment or
// A20 wrap, no device) are read and written directly; the rest byte by byte.
namespace {
template <unsigned N>
inline bool Direct(FarPtr p, uint32_t& lin) {
    lin = p.linear();
    return p.off <= 0x10000 - N && lin < 0x100000 && (lin & 0xFFFF) <= 0x10000 - N;
}
}  // namespace

// Inside one region a device takes a word or dword as a block of its bytes.
// Plain memory inline; devices and wraps out of line.
uint16_t Machine::rd16(FarPtr p) {
    uint32_t lin;
    if (Direct<2>(p, lin) && !memDev_[lin >> 16]) {
        uint16_t v;
        std::memcpy(&v, &ram_[lin], 2);
        return v;
    }
    return rd16Slow(p);
}
uint16_t Machine::rd16Slow(FarPtr p) {
    uint32_t lin;
    if (Direct<2>(p, lin)) {
        uint16_t v;
        memDev_[lin >> 16]->memReadBlock(lin, reinterpret_cast<uint8_t*>(&v), 2);
        return v;
    }
    return uint16_t(rd8(p) | (rd8(p + 1) << 8));
}
void Machine::wr16(FarPtr p, uint16_t v) {
    endPoll();
    uint32_t lin;
    if (Direct<2>(p, lin)) {
        if (MemoryDevice* d = memDev_[lin >> 16]) return d->memWrite16(lin, v);
        if (lin < 0xF0000 && !(lin < owedHi_ && lin + 2 > owedLo_)) {
            std::memcpy(&ram_[lin], &v, 2);
            return;
        }
    }
    wr16Slow(p, v);
}
void Machine::wr16Slow(FarPtr p, uint16_t v) {
    uint32_t lin;
    if (Direct<2>(p, lin)) {
        if (MemoryDevice* d = memDev_[lin >> 16]) d->memWrite16(lin, v);
        else if (lin < 0xF0000) writing(lin, 2), std::memcpy(&ram_[lin], &v, 2);
        return;
    }
    wr8(p, uint8_t(v));
    wr8(p + 1, uint8_t(v >> 8));
}
uint32_t Machine::rd32(FarPtr p) {
    uint32_t lin;
    if (Direct<4>(p, lin) && !memDev_[lin >> 16]) {
        uint32_t v;
        std::memcpy(&v, &ram_[lin], 4);
        return v;
    }
    return rd32Slow(p);
}
uint32_t Machine::rd32Slow(FarPtr p) {
    uint32_t lin;
    if (Direct<4>(p, lin)) {
        uint32_t v;
        memDev_[lin >> 16]->memReadBlock(lin, reinterpret_cast<uint8_t*>(&v), 4);
        return v;
    }
    return uint32_t(rd16(p)) | (uint32_t(rd16(p + 2)) << 16);
}
void Machine::wr32(FarPtr p, uint32_t v) {
    endPoll();
    uint32_t lin;
    if (Direct<4>(p, lin)) {
        if (MemoryDevice* d = memDev_[lin >> 16]) return d->store32(*d, lin, v);
        if (lin < 0xF0000 && !(lin < owedHi_ && lin + 4 > owedLo_)) {
            std::memcpy(&ram_[lin], &v, 4);
            return;
        }
    }
    wr32Slow(p, v);
}
void Machine::wr32Slow(FarPtr p, uint32_t v) {
    uint32_t lin;
    if (Direct<4>(p, lin)) {
        if (MemoryDevice* d = memDev_[lin >> 16]) d->memWrite32(lin, v);
        else if (lin < 0xF0000) writing(lin, 4), std::memcpy(&ram_[lin], &v, 4);
        return;
    }
    wr16(p, uint16_t(v));
    wr16(p + 2, uint16_t(v >> 16));
}

// A block in runs that stay inside one segment (the offset wraps at FFFFh),
// below the A20 wrap and inside one 64 KB region: each run is plain memory
// or one device's.
template <typename Run>
void Machine::forRuns(FarPtr p, size_t n, Run run) {
    uint32_t base = uint32_t(p.seg) << 4;
    uint16_t off = p.off;
    size_t done = 0;
    while (done < n) {
        uint32_t lin = (base + off) & kAddrMask;
        size_t len = std::min<size_t>(n - done, 0x10000u - off);
        len = std::min<size_t>(len, 0x10000u - (lin & 0xFFFF));
        run(lin, done, len);
        done += len;
        off = uint16_t(off + len);
    }
}

void Machine::readBlock(FarPtr p, void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    forRuns(p, n, [&](uint32_t lin, size_t at, size_t len) {
        if (MemoryDevice* dev = memDev_[lin >> 16]) dev->memReadBlock(lin, d + at, len);
        else std::memcpy(d + at, &ram_[lin], len);
    });
}

void Machine::writeBlock(FarPtr p, const void* src, size_t n) {
    endPoll();
    if (n == 0) return;  // also for a null source (an empty host buffer)
    auto* s = static_cast<const uint8_t*>(src);
    forRuns(p, n, [&](uint32_t lin, size_t at, size_t len) {
        if (MemoryDevice* dev = memDev_[lin >> 16]) dev->memWriteBlock(lin, s + at, len);
        else if (lin < 0xF0000) writing(lin, len), std::memcpy(&ram_[lin], s + at, len);  // not the BIOS ROM
    });
}

void Machine::fillBlock(FarPtr p, uint8_t v, size_t n) {
    endPoll();
    forRuns(p, n, [&](uint32_t lin, size_t, size_t len) {
        if (MemoryDevice* dev = memDev_[lin >> 16]) dev->memFill(lin, v, len);
        else if (lin < 0xF0000) writing(lin, len), std::memset(&ram_[lin], v, len);
    });
}

void Machine::exchangeBlock(FarPtr p, void* bytes, size_t n) {
    endPoll();
    auto* b = static_cast<uint8_t*>(bytes);
    forRuns(p, n, [&](uint32_t lin, size_t at, size_t len) {
        if (MemoryDevice* dev = memDev_[lin >> 16]) return dev->memExchangeBlock(lin, b + at, len);
        if (lin >= 0xF0000) return (void)std::memcpy(b + at, &ram_[lin], len);  // the BIOS ROM: reads only
        writing(lin, len);  // owed reads of memory: the same before the first read as before the first write
        std::swap_ranges(b + at, b + at + len, &ram_[lin]);
    });
}

void Machine::copyBlock(FarPtr dst, FarPtr src, size_t n) {
    endPoll();
    // Both runs inside their segments and inside one region of the same
    // device: the device copies.  Anything else byte by byte.
    const auto oneRegion = [](FarPtr p, size_t len) {
        const uint32_t lin = p.linear();
        return p.off + len <= 0x10000 && lin + len <= 0x100000 && (lin >> 16) == ((lin + uint32_t(len) - 1) >> 16);
    };
    if (n && oneRegion(dst, n) && oneRegion(src, n)) {
        MemoryDevice* d = memDev_[dst.linear() >> 16];
        if (d && d == memDev_[src.linear() >> 16]) return d->memCopyBlock(dst.linear(), src.linear(), n);
    }
    for (size_t i = 0; i < n; ++i) wr8(dst + int(i), rd8(src + int(i)));
}

// ---------------------------------------------------------------- ports

// The common read tail-calls the device; the reads of a device whose value
// may hold are watched for a poll, and any other read ends the poll under way.
uint8_t Machine::in8(uint16_t port) {
    if (!quickTick(kPortCost)) [[unlikely]] return in8Slow(port);
    return readPort(port);
}

uint8_t Machine::in8Slow(uint16_t port) {
    tick(kPortCost);
    return readPort(port);
}

uint8_t Machine::in8Watched(PortDevice* d, uint16_t port) {
    const uint8_t v = d->portIn(port);
    polled(d, port, v);
    return v;
}

// The program reads one port again and again, and its loop does the same
// each time it sees the same value: the reads it would make before the
// value can change (before the device's promise ends, before any timer is
// due or the run's limit) are taken as made, each at its bus cycle.  The
// next read comes at the first cycle not covered.
void Machine::skipPolls(PortDevice* d, uint16_t port) {
    Time until = std::min({d->readStableUntil(port), nextDue_, stopTime_});
    if (until <= now_ + kPortCost) return;
    const uint64_t reads = (until - now_ - 1) / kPortCost;
    now_ += reads * kPortCost;
    portAccesses_ += reads;
}

uint16_t Machine::in16(uint16_t port) {
    endPoll();
    tick(kPortCost);
    ++portAccesses_;
    PortDevice* d = ports_[port];
    if (d == ports_[uint16_t(port + 1)]) return d->portIn16(port);
    return uint16_t(d->portIn(port) | (ports_[uint16_t(port + 1)]->portIn(uint16_t(port + 1)) << 8));
}

void Machine::out8(uint16_t port, uint8_t v) {
    endPoll();
    if (!quickTick(kPortCost)) [[unlikely]] return out8Slow(port, v);
    ++portAccesses_;
    ports_[port]->portOut(port, v);
}

void Machine::out8Slow(uint16_t port, uint8_t v) {
    tick(kPortCost);
    ++portAccesses_;
    ports_[port]->portOut(port, v);
}

void Machine::out16(uint16_t port, uint16_t v) {
    endPoll();
    tick(kPortCost);
    ++portAccesses_;
    PortDevice* d = ports_[port];
    if (d == ports_[uint16_t(port + 1)]) return d->portOut16(port, v);
    d->portOut(port, uint8_t(v));
    ports_[uint16_t(port + 1)]->portOut(uint16_t(port + 1), uint8_t(v >> 8));
}

// ---------------------------------------------------------------- flags

void Machine::Sti() {
    endPoll();
    if_ = true;
    if (*maybePending_) deliverInterrupts();
}

uint16_t Machine::Pushf() {
    uint16_t f = 0x0002 | (if_ ? flag::IF : 0);
    switch (model_) {
    case CpuModel::i8086: f |= 0xF000; break;
    case CpuModel::i286: break;                       // real mode: 12-15 always clear
    case CpuModel::i386: f |= highFlags_ & 0x7000; break;
    }
    return f;
}

void Machine::Popf(uint16_t f) {
    endPoll();
    if (model_ == CpuModel::i386) highFlags_ = f & 0x7000;
    if_ = f & flag::IF;
    if (if_ && *maybePending_) deliverInterrupts();
}

uint16_t Machine::Smsw() {
    uint16_t pe = v86_ ? 1 : 0;
    switch (model_) {
    case CpuModel::i8086: return 0;  // no machine status word: never protected
    case CpuModel::i286: return uint16_t(0xFFF0 | pe);
    case CpuModel::i386: break;
    }
    return uint16_t(0x0010 | pe);  // ET set: a 387-style coprocessor interface
}

void Machine::Idle() {
    endPoll();
    checkStop();
    if (deliverInterrupts()) return;
    Time next = earliestTimer();
    if (next == ~Time(0)) {
        if (stopTime_ != ~Time(0)) next = stopTime_;
        else throw MachineFault("the machine waits for an event, but no device will ever raise one");
    }
    advanceTo(std::max(next, now_));
    checkStop();
    deliverInterrupts();
}

// ---------------------------------------------------------------- interrupts

bool Machine::deliverInterrupts() {
    bool any = false;
    while (if_ && intc_) {
        if (!intc_->pending()) {
            intc_->maybePending = false;
            break;
        }
        uint8_t vec = intc_->acknowledge();
        Regs r;
        // This loop takes what is pending when the handler returns.
        fromDelivery_ = true;
        dispatchVector(vec, r, "hardware interrupt");
        any = true;
    }
    return any;
}

void Machine::dispatchVector(uint8_t n, Regs& r, const char* why) {
    FarPtr target = GetVector(*this, n);
    enter(target, r, why, n);
}

void Machine::Int(uint8_t n, Regs& r) {
    tick(kCallCost);
    dispatchVector(n, r, "vector");
}

void Machine::CallInterrupt(FarPtr handler, Regs& r) {
    tick(kCallCost);
    enter(handler, r, "interrupt call");
}

namespace {
// A handler released while it ran is dropped as it returns.
[[gnu::noinline]] void DropDying(CallbackInfo& cb) { cb.dying.reset(); }
// The handler may release itself while it runs: then it is kept, not
// destroyed, until it returns (its program's code is still there then).
struct Running {
    CallbackInfo& cb;
    explicit Running(CallbackInfo& c) : cb(c) { ++cb.running; }
    ~Running() {
        if (--cb.running == 0 && cb.dying) [[unlikely]] DropDying(cb);
    }
};
}  // namespace

CallbackInfo& Machine::handlerAt(FarPtr target, const char* how, int vector) {
    endPoll();
    int slot = slotOf(target);
    // A live handler's slot is always a used one.
    if (slot < 0 || !callbacks_[size_t(slot)].alive) [[unlikely]]
        enterFault(target, how, vector, slot);
    CallbackInfo& cb = callbacks_[size_t(slot)];
    // The machine's own handlers may write memory directly.
    if (cb.paysOwed) payOwed();
    return cb;
}

// The common far call (the clock's common cycle, a live handler that pays
// nothing owed) inline; the rest through farCallSlow.
void Machine::FarCall(FarPtr target, Regs& r, std::span<const uint16_t> args) {
    if (quickTick(kCallCost)) [[likely]] {
        // The same target as the last call's (the poll's service entry) has its slot.
        if (target.dword() != lastCallTarget_) [[unlikely]] {
            lastCallTarget_ = target.dword();
            lastCallSlot_ = slotOf(target);
        }
        const int slot = lastCallSlot_;
        if (slot >= 0) [[likely]] {
            CallbackInfo& cb = callbacks_[size_t(slot)];
            if (cb.alive && !cb.paysOwed) [[likely]] {
                fromDelivery_ = false;
                endPoll();
                Running running{cb};
                (*cb.fn)(r, args);
                return;
            }
        }
        return farCallSlow(target, r, args, true);
    }
    farCallSlow(target, r, args, false);
}

void Machine::farCallSlow(FarPtr target, Regs& r, std::span<const uint16_t> args, bool ticked) {
    if (!ticked) tick(kCallCost);
    fromDelivery_ = false;
    CallbackInfo& cb = handlerAt(target, "far call", -1);
    Running running{cb};
    (*cb.fn)(r, args);
}

void Machine::enter(FarPtr target, Regs& r, const char* how, int vector) {
    const bool fromDelivery = fromDelivery_;
    fromDelivery_ = false;
    CallbackInfo& cb = handlerAt(target, how, vector);
    Running running{cb};
    // IRET restores the caller's flags, also when the handler's program
    // ends inside it and the unwinding passes through here.
    struct RestoreIf {
        bool& flag;
        bool saved;
        ~RestoreIf() { flag = saved; }
    } restore{if_, if_};
    if_ = false;
    (*cb.fn)(r, {});
    if_ = restore.saved;
    // Requests pending at the IRET are taken now; after a hardware
    // interrupt the delivery loop does it, so a storm does not nest.
    if (if_ && !fromDelivery && *maybePending_) deliverInterrupts();
}

void Machine::enterFault(FarPtr target, const char* how, int vector, int slot) {
    std::string what = how;
    if (vector >= 0) {
        char n[16];
        std::snprintf(n, sizeof n, " %02Xh", unsigned(vector & 0xFF));
        what += n;
    }
    if (slot < 0 || !callbacks_[size_t(slot)].used)
        throw MachineFault(what + " goes to " + target.str() + ", which holds no handler (running: " + ownerName_ +
                           ")");
    const CallbackInfo& cb = callbacks_[size_t(slot)];
    throw MachineFault(what + " goes to " + target.str() + ", the handler \"" + cb.name + "\" of " +
                       ownerNames_[size_t(cb.owner)] + ", which has ended (running: " + ownerName_ + ")");
}

// ---------------------------------------------------------------- callbacks

int Machine::slotOf(FarPtr p) const {
    uint32_t lin = p.linear() & kAddrMask;
    uint32_t base = (uint32_t(kCallbackSeg) << 4) + kCallbackFirstOff;
    if (lin < base || lin > (uint32_t(kCallbackSeg) << 4) + kCallbackLastOff) return -1;
    if ((lin - base) % 4) return -1;
    return int((lin - base) / 4);
}

bool Machine::isCallback(FarPtr p) const {
    int s = slotOf(p);
    return s >= 0 && callbacks_[size_t(s)].used && callbacks_[size_t(s)].alive;
}

const CallbackInfo* Machine::callbackAt(FarPtr p) const {
    int s = slotOf(p);
    return s >= 0 && callbacks_[size_t(s)].used ? &callbacks_[size_t(s)] : nullptr;
}

std::string Machine::describeAddress(FarPtr p) const {
    if (const CallbackInfo* cb = callbackAt(p))
        return p.str() + " (\"" + cb->name + "\" of " + ownerNames_[size_t(cb->owner)] + (cb->alive ? ")" : ", ended)");
    return p.str();
}

FarPtr Machine::allocCallback(Callback fn, const char* name, int owner, bool paysOwed) {
    // Dead slots are reused only when every slot has been used once, so a stale
    // pointer to a dead handler is reported rather than reaching a new one.
    for (size_t tries = 0; tries < 2 * callbacks_.size(); ++tries) {
        size_t s = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % callbacks_.size();
        CallbackInfo& cb = callbacks_[s];
        if (cb.used && (cb.alive || tries < callbacks_.size())) continue;
        cb.fn = std::make_unique<Callback>(std::move(fn));
        cb.name = name ? name : "handler";
        cb.owner = owner;
        cb.paysOwed = paysOwed;
        cb.alive = true;
        cb.used = true;
        uint16_t off = uint16_t(kCallbackFirstOff + s * 4);
        uint32_t lin = (uint32_t(kCallbackSeg) << 4) + off;
        // The ROM bytes are only a marker: an invalid opcode and the slot number.
        ram_[lin] = 0x0F;
        ram_[lin + 1] = 0xFF;
        ram_[lin + 2] = uint8_t(s);
        ram_[lin + 3] = uint8_t(s >> 8);
        return FarPtr(kCallbackSeg, off);
    }
    throw MachineFault("out of callback slots");
}

FarPtr Machine::registerMachineCallback(Callback fn, const char* name, bool throughCpu) {
    return allocCallback(std::move(fn), name, 0, !throughCpu);
}

FarPtr Machine::RegisterCallback(Callback fn, const char* name) {
    endPoll();
    return allocCallback(std::move(fn), name, owner_);
}

void Machine::ReleaseCallback(FarPtr at) {
    endPoll();
    int s = slotOf(at);
    if (s < 0 || !callbacks_[size_t(s)].used) throw ProgramFault("release of " + at.str() + ", which is no handler");
    retire(callbacks_[size_t(s)]);
}

void Machine::retire(CallbackInfo& cb) {
    cb.alive = false;
    if (cb.running > 0 && cb.fn) cb.dying = std::move(cb.fn);
    cb.fn.reset();
}

void Machine::setCurrentOwner(int owner, std::string name) {
    if (owner >= int(ownerNames_.size())) ownerNames_.resize(size_t(owner) + 1);
    ownerNames_[size_t(owner)] = name;
    owner_ = owner;
    ownerName_ = std::move(name);
}

void Machine::endOwner(int owner) {
    for (CallbackInfo& cb : callbacks_)
        if (cb.used && cb.owner == owner && cb.alive) retire(cb);
}

}  // namespace pel
