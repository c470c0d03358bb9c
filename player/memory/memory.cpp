/*
 * Manages heaps inside the emulated machine's memory and gets their regions from DOS through INT
 * 21h. Each heap is a HeapState: a region whose top rises as blocks are taken, plus an
 * address-ordered chain of free ranges below that top, with the records kept in the free bytes
 * themselves. Allocation and release work on Memory's Current state, so a heap other than the main
 * one is swapped in by Enter and out by Leave. Groups try their members in order, which lets one
 * pool cover DOS blocks and the main heap. The main heap can also shrink to lend its room to DOS.
 */
#include "memory/memory.hpp"

#include <algorithm>

namespace pel::player {

namespace {

// Rounding to 8 makes every block big enough to hold a free range's record later. A request of 13
// bytes takes 16; 0 stays 0.
constexpr uint32_t Round8(uint32_t n) { return (n + 7) & ~uint32_t(7); }

// A free range's record, at the range's first byte.
struct Range {
    uint32_t at = 0;    // linear address of the range
    uint32_t size = 0;  // bytes
    FarPtr next;        // the next range, or HeapTop
};

// The record is 8 bytes: the next pointer, then the size as odd bytes and paragraphs. A size of 40
// is stored as 8 and 2, read back as 8 + 2 * 16.
Range ReadRange(Cpu& cpu, uint32_t at) {
    FarPtr p = PointerFromLinear(at);
    Range r;
    r.at = at;
    r.next = FarPtr::fromDword(cpu.rd32(p));
    r.size = uint32_t(cpu.rd16(p + 4)) + uint32_t(cpu.rd16(p + 6)) * 16;
    return r;
}

void WriteRange(Cpu& cpu, uint32_t at, FarPtr next, uint32_t size) {
    FarPtr p = PointerFromLinear(at);
    cpu.wr32(p, next.dword());
    cpu.wr16(p + 4, uint16_t(size & 15));
    cpu.wr16(p + 6, uint16_t(size >> 4));
}

// A link of the chain: the state's FreeChain (at == 0) or a range's next field.
void SetLink(Cpu& cpu, HeapState& s, uint32_t at, FarPtr v) {
    // Address 0 stands for the chain's head, so callers can relink the first range and later ones
    // the same way. The next field is a record's first dword, hence no offset.
    if (at == 0)
        s.FreeChain = v;
    else
        cpu.wr32(PointerFromLinear(at), v.dword());
}

// Walks the chain in address order.  A record that breaks the chain's order
// (which only a stray write can cause) ends the chain there: its link is cut
// back to HeapTop, so what follows is lost but nothing is handed out twice.
class ChainWalk {
public:
    // The top is captured here, so a heap's top must not move while a walk is still in progress.
    ChainWalk(Cpu& cpu, HeapState& s) : cpu_(cpu), s_(s), top_(s.HeapTop.linear()) {
        cur_ = s.FreeChain.linear();
        load();
    }
    // At the end, link() still names the last link, the one that holds HeapTop. Whoever moves the
    // top must rewrite that link.
    bool atEnd() const { return end_; }
    const Range& range() const { return r_; }
    uint32_t link() const { return link_; }  // the link pointing at the current range
    uint32_t prevLink() const { return prevLink_; }
    void next() {
        prevLink_ = link_;
        link_ = r_.at;
        cur_ = r_.next.linear();
        load();
    }

private:
    void load() {
        if (cur_ == top_) {
            end_ = true;
            return;
        }
        // The first range may start at the origin; a later one must not start before the end of
        // the range just visited. That keeps the walk moving upwards, so it cannot loop.
        uint32_t low = link_ == 0 ? s_.HeapOrigin.linear() : r_.at + r_.size;
        bool ok = cur_ >= low && cur_ < top_ && (cur_ & 7) == 0;
        if (ok) {
            Range r = ReadRange(cpu_, cur_);
            // The next range must lie strictly beyond this one's end, because FreeOn merges ranges
            // that touch. Only the last range may reach the top.
            ok = r.size >= 8 && (r.size & 7) == 0 && r.at + r.size <= top_ &&
                 (r.next.linear() == top_ || r.next.linear() > r.at + r.size);
            if (ok && r.at + r.size == top_ && r.next.linear() != top_) ok = false;
            if (ok) {
                r_ = r;
                end_ = false;
                return;
            }
        }
        SetLink(cpu_, s_, link_, s_.HeapTop);
        end_ = true;
    }
    Cpu& cpu_;
    HeapState& s_;
    uint32_t top_;
    uint32_t cur_ = 0;
    uint32_t link_ = 0;
    uint32_t prevLink_ = 0;
    Range r_;
    bool end_ = true;
};

uint32_t RoomAtTop(const HeapState& s) {
    uint32_t top = s.HeapTop.linear(), limit = s.HeapLimit.linear();
    return limit > top ? limit - top : 0;
}

// The result is rounded down to 8, so a size that does not exceed it still fits after Round8.
uint32_t LargestOf(Cpu& cpu, HeapState& s) {
    uint32_t best = RoomAtTop(s);
    for (ChainWalk w(cpu, s); !w.atEnd(); w.next()) best = std::max(best, w.range().size);
    return best & ~uint32_t(7);
}

uint32_t FreeOf(Cpu& cpu, HeapState& s) {
    uint32_t sum = RoomAtTop(s);
    for (ChainWalk w(cpu, s); !w.atEnd(); w.next()) sum += w.range().size;
    return sum;
}

// First fit: the lowest range that is large enough serves the request, and the top rises only when
// none does. Returns null for size 0, for a heap without a region and when the room runs out.
FarPtr AllocOn(Cpu& cpu, HeapState& s, uint16_t size) {
    uint32_t n = Round8(size);
    if (n == 0 || IsNull(s.HeapTop)) return kNull;
    ChainWalk w(cpu, s);
    for (; !w.atEnd(); w.next()) {
        const Range& r = w.range();
        if (r.size < n) continue;
        if (r.size == n) {
            SetLink(cpu, s, w.link(), r.next);
        } else {
            // The block comes from the low end and the rest becomes a new range. Taking 16 bytes
            // from a 40-byte range at 0x1000 returns 0x1000 and leaves 24 bytes at 0x1010. Both
            // sizes are multiples of 8, so the rest can hold its record.
            WriteRange(cpu, r.at + n, r.next, r.size - n);
            SetLink(cpu, s, w.link(), PointerFromLinear(r.at + n));
        }
        return PointerFromLinear(r.at);
    }
    if (RoomAtTop(s) < n) return kNull;
    uint32_t at = s.HeapTop.linear();
    s.HeapTop = PointerFromLinear(at + n);
    // The chain ends where a link equals HeapTop, so the last link has to follow the top upwards.
    SetLink(cpu, s, w.link(), s.HeapTop);
    return PointerFromLinear(at);
}

// No header records a block's size, so the caller must pass the size it allocated with.
// Null-sized, misaligned or out-of-region requests are dropped without notice.
void FreeOn(Cpu& cpu, HeapState& s, FarPtr p, uint16_t size) {
    uint32_t a = p.linear(), n = Round8(size);
    uint32_t origin = s.HeapOrigin.linear(), top = s.HeapTop.linear();
    if (n == 0 || (a & 7) != 0 || IsNull(s.HeapTop) || a < origin || a >= top) return;
    if (a + n > top) n = top - a;

    ChainWalk w(cpu, s);
    bool havePrev = false;
    Range prev;
    uint32_t prevLink = 0;
    // Stops at the first free range at or above the block, remembering the one before it and the
    // link that leads there, as both are needed for merging.
    while (!w.atEnd() && w.range().at < a) {
        havePrev = true;
        prev = w.range();
        prevLink = w.link();
        w.next();
    }
    // A range that overlaps one already free (a double free) is ignored.
    if (havePrev && prev.at + prev.size > a) return;
    bool haveNext = !w.atEnd();
    if (haveNext && a + n > w.range().at) return;

    uint32_t start = a, len = n, link = w.link();
    FarPtr next = haveNext ? PointerFromLinear(w.range().at) : s.HeapTop;
    // Merges with the range above and then the one below. Freeing 16 bytes at 0x1010 between free
    // ranges 0x1000-0x100F and 0x1020-0x102F leaves one range of 48 bytes at 0x1000.
    if (haveNext && a + n == w.range().at) {
        len += w.range().size;
        next = w.range().next;
    }
    if (havePrev && prev.at + prev.size == a) {
        start = prev.at;
        len += prev.size;
        // The merged range starts at the previous one, so the link to rewrite is the one that
        // leads to that range, not its own next field.
        link = prevLink;
    }
    if (start + len == top) {
        // The range reaches the top: the top comes down instead.
        s.HeapTop = PointerFromLinear(start);
        SetLink(cpu, s, link, s.HeapTop);
    } else {
        WriteRange(cpu, start, next, len);
        SetLink(cpu, s, link, PointerFromLinear(start));
    }
}

// Shrinks the region to whole paragraphs: 0x100 bytes from linear 0x12345 become 0x12350 to
// 0x12440. A chain head equal to the top means no free ranges; a size of 0 or less gives the
// default state.
HeapState RegionState(FarPtr start, int32_t size) {
    HeapState s;
    if (size <= 0) return s;
    uint32_t end = start.linear() + uint32_t(size);
    uint32_t origin = (start.linear() + 15) & ~uint32_t(15);
    end &= ~uint32_t(15);
    if (end < origin) end = origin;
    s.HeapOrigin = PointerFromLinear(origin);
    s.HeapLimit = PointerFromLinear(end);
    s.HeapTop = s.HeapOrigin;
    s.FreeChain = s.HeapOrigin;
    return s;
}

}  // namespace

// ---------------------------------------------------------------- HeapObject

HeapObject::HeapObject(Memory& mem) : mem_(mem) {}

HeapObject::HeapObject(Memory& mem, FarPtr start, int32_t size) : mem_(mem) {
    HeapState s = RegionState(start, size);
    HeapOrigin = s.HeapOrigin;
    HeapTop = s.HeapTop;
    HeapLimit = s.HeapLimit;
    FreeChain = s.FreeChain;
    if (HeapLimit.linear() >= HeapOrigin.linear() + 8 && !IsNull(HeapOrigin)) mem_.cpu.fillBlock(FreeChain, 0, 8);
}

HeapObject::~HeapObject() { HeapOrigin = HeapTop = HeapLimit = FreeChain = kNull; }

// While a heap is active its own fields may be out of date, so the answer comes from Current.
HeapState HeapObject::LiveState() const {
    if (mem_.active == this) return mem_.Current;
    return HeapState{HeapOrigin, HeapTop, HeapLimit, FreeChain};
}

void HeapObject::Activate() { mem_.Current = HeapState{HeapOrigin, HeapTop, HeapLimit, FreeChain}; }

void HeapObject::Deactivate() {
    HeapOrigin = mem_.Current.HeapOrigin;
    HeapTop = mem_.Current.HeapTop;
    HeapLimit = mem_.Current.HeapLimit;
    FreeChain = mem_.Current.FreeChain;
}

// Saves Current into the main heap's fields before loading this heap. It relies on the main heap
// being active, so calls must not nest: a second heap's Enter would store the first one's state as
// the main heap's.
void HeapObject::Enter() {
    if (this == &mem_.MainHeap) return;
    mem_.MainHeap.Deactivate();
    Activate();
    mem_.active = this;
}

void HeapObject::Leave() {
    Deactivate();
    if (this == &mem_.MainHeap) return;
    mem_.MainHeap.Activate();
    mem_.active = &mem_.MainHeap;
}

// Leaves p null when the request cannot be met, and also for size 0.
void HeapObject::Alloc(FarPtr& p, uint16_t size) {
    Enter();
    if (size > LargestOf(mem_.cpu, mem_.Current))
        p = kNull;
    else
        p = AllocOn(mem_.cpu, mem_.Current, size);
    Leave();
}

void HeapObject::Free(FarPtr& p, uint16_t size) {
    // A pointer from outside this heap is left as it was; otherwise p becomes null, even if FreeOn
    // ignores the request.
    if (IsNull(p) || !Owns(p)) return;
    Enter();
    FreeOn(mem_.cpu, mem_.Current, p, size);
    p = kNull;
    Leave();
}

uint32_t HeapObject::FreeBytes() {
    Enter();
    uint32_t n = FreeOf(mem_.cpu, mem_.Current);
    Leave();
    return n;
}

uint32_t HeapObject::LargestFree() {
    Enter();
    uint32_t n = LargestOf(mem_.cpu, mem_.Current);
    Leave();
    return n;
}

uint32_t HeapObject::Capacity() {
    // The Enter and Leave pair does no heap work; it brings the main heap's fields up to date from
    // Current before they are read.
    Enter();
    Leave();
    uint32_t o = HeapOrigin.linear(), l = HeapLimit.linear();
    return l > o ? l - o : 0;
}

// Tells whether the address lies below the heap's top, not whether the block is still allocated.
bool HeapObject::Owns(FarPtr address) {
    HeapState s = LiveState();
    if (IsNull(s.HeapOrigin)) return false;
    uint32_t a = address.linear();
    return a >= s.HeapOrigin.linear() && a < s.HeapTop.linear();
}

FarPtr HeapObject::AllocString(std::string_view text) {
    // Longer text is cut to 255 characters, the most a length byte can state.
    size_t n = std::min<size_t>(text.size(), 255);
    FarPtr p;
    Alloc(p, uint16_t(n + 1));
    if (IsNull(p)) return kNull;
    mem_.cpu.wr8(p, uint8_t(n));
    mem_.cpu.writeBlock(p + 1, text.data(), n);
    return p;
}

void HeapObject::FreeString(FarPtr& p) {
    if (IsNull(p)) return;
    // The size is rebuilt from the length byte, so that byte must still hold what AllocString
    // wrote.
    Free(p, uint16_t(mem_.cpu.rd8(p) + 1));
}

// -------------------------------------------------------------- DosBlockHeap

namespace {
// The largest block DOS has free, upper memory included; its heap region.
struct GrabbedBlock {
    FarPtr p;
    uint32_t size = 0;
};
GrabbedBlock GrabLargest(Memory& mem) {
    GrabbedBlock b;
    // Asks for 62,500 paragraphs; if DOS refuses, AllocDosBlock settles for the largest block DOS
    // reports.
    b.size = mem.AllocUpperBlock(b.p, 1000000);
    return b;
}
}  // namespace

DosBlockHeap::DosBlockHeap(Memory& mem) : HeapObject(mem) {
    GrabbedBlock b = GrabLargest(mem);
    if (IsNull(b.p)) return;
    // A DOS block starts on a paragraph, so the origin stays at the block's first byte. The
    // destructor depends on this when it returns HeapOrigin to DOS.
    HeapState s = RegionState(b.p, int32_t(b.size));
    HeapOrigin = s.HeapOrigin;
    HeapTop = s.HeapTop;
    HeapLimit = s.HeapLimit;
    FreeChain = s.FreeChain;
    if (b.size >= 8) mem.cpu.fillBlock(FreeChain, 0, 8);
}

DosBlockHeap::~DosBlockHeap() {
    if (!IsNull(HeapOrigin)) {
        FarPtr p = HeapOrigin;
        mem_.FreeUpperBlock(p);
    }
}

void DosBlockHeap::Forget() { HeapOrigin = HeapTop = HeapLimit = FreeChain = kNull; }

// ----------------------------------------------------------------- HeapGroup

HeapGroup::HeapGroup(Memory& mem) : HeapObject(mem) { Members.reserve(3); }

HeapGroup::~HeapGroup() {
    // The list is emptied before the heaps are deleted, so the group holds no pointer to a deleted
    // member.
    std::vector<Entry> members;
    members.swap(Members);
    for (Entry& e : members)
        if (e.owned) delete e.heap;
}

void HeapGroup::Alloc(FarPtr& p, uint16_t size) {
    p = kNull;
    // Member order is the order of preference: a later heap is used only when the earlier ones
    // cannot serve the request.
    for (Entry& e : Members) {
        e.heap->Alloc(p, size);
        if (!IsNull(p)) return;
    }
}

// Unlike a single heap's Free, this clears p even when no member owns it.
void HeapGroup::Free(FarPtr& p, uint16_t size) {
    if (IsNull(p)) return;
    for (Entry& e : Members) {
        if (e.heap->Owns(p)) {
            e.heap->Free(p, size);
            break;
        }
    }
    p = kNull;
}

uint32_t HeapGroup::FreeBytes() {
    uint32_t n = 0;
    for (Entry& e : Members) n += e.heap->FreeBytes();
    return n;
}

uint32_t HeapGroup::LargestFree() {
    uint32_t n = 0;
    // A block cannot span two heaps, so the answer is the largest member value and not a sum.
    for (Entry& e : Members) n = std::max(n, e.heap->LargestFree());
    return n;
}

uint32_t HeapGroup::Capacity() {
    uint32_t n = 0;
    for (Entry& e : Members) n += e.heap->Capacity();
    return n;
}

bool HeapGroup::Owns(FarPtr address) {
    for (Entry& e : Members)
        if (e.heap->Owns(address)) return true;
    return false;
}

// With owned set, the group deletes the heap in its destructor. Remove only drops the entry and
// deletes nothing.
void HeapGroup::Insert(HeapObject* heap, bool owned) {
    if (Members.size() == Members.capacity()) Members.reserve(Members.size() + 2);
    Members.push_back(Entry{heap, owned});
}

void HeapGroup::Remove(HeapObject* heap) {
    auto it = std::find_if(Members.begin(), Members.end(), [&](const Entry& e) { return e.heap == heap; });
    if (it != Members.end()) Members.erase(it);
}

// -------------------------------------------------------------------- Memory

Memory::Memory(Cpu& c, uint16_t prefixSeg, FarPtr heapStart, FarPtr heapEnd)
    : cpu(c), PrefixSeg(prefixSeg), MainHeap(*this), DosHeaps(*this), MemoryPool(*this) {
    uint32_t s = heapStart.linear(), e = heapEnd.linear();
    // Current must be filled before MemoryStartup, which takes the heap's original end from it and
    // copies it into MainHeap.
    Current = RegionState(heapStart, e > s ? int32_t(e - s) : 0);
    active = &MainHeap;
    MemoryStartup();
}

Memory::~Memory() {
    // DOS releases the program's blocks when it ends; nothing is given back here.
    MemoryPool.Members.clear();
    // Forget clears the origin, so deleting these heaps later makes no DOS call.
    for (auto& e : DosHeaps.Members)
        if (auto* d = dynamic_cast<DosBlockHeap*>(e.heap)) d->Forget();
}

void Memory::MemoryStartup() {
    StartupHeapEnd = Current.HeapLimit;
    MainHeap.Deactivate();
    active = &MainHeap;
}

void Memory::InitMemoryPool() {
    if (MemoryPool.MemberCount() != 0) return;  // formed once
    // The pool holds the group itself, so blocks grabbed afterwards are found through it. The main
    // heap comes second and is used once the DOS blocks are full.
    MemoryPool.Insert(&DosHeaps);
    MemoryPool.Insert(&MainHeap);
}

void Memory::GrabDosBlocks() {
    // Each pass takes a whole DOS block, so the loop ends when DOS runs dry;
    // the bound only guards against a DOS that keeps granting.
    for (int i = 0; i < 256; ++i) {
        auto* heap = new DosBlockHeap(*this);
        // No capacity means DOS gave nothing usable.
        if (heap->Capacity() == 0) {
            delete heap;
            return;
        }
        DosHeaps.Insert(heap, true);
    }
}

// Works on Current, so the main heap must be active. The size is held between the bytes below the
// top and the start-up size: with 5,000 in use and 200,000 at start, 0 gives 5,000 and 300,000
// gives 200,000. PlaySong passes 0 to free memory for the child program, then restores the saved
// capacity.
void Memory::ResizeMainHeap(int32_t size) {
    uint32_t origin = Current.HeapOrigin.linear();
    uint32_t used = Current.HeapTop.linear() - origin;
    uint32_t want = size < 0 ? 0 : uint32_t(size);
    if (used > want) {
        want = used;
    } else {
        uint32_t most = StartupHeapEnd.linear() - origin;
        if (most < want) want = most;
    }
    Current.HeapLimit = AddToPointer(Current.HeapOrigin, want);
    FarPtr real = SetProgramBlockEnd(Current.HeapLimit);
    // When DOS could not give the block back in full (a resident program
    // took the memory above it), the heap ends where the block ends.
    if (real.linear() < Current.HeapLimit.linear())
        Current.HeapLimit = PointerFromLinear(std::max(real.linear(), Current.HeapTop.linear()));
    MainHeap.Deactivate();
}

// Allocates from whichever heap is active, and copies the new state to MainHeap's fields when that
// is the main one.
FarPtr Memory::HeapAlloc(uint16_t size) {
    FarPtr p = size > LargestOf(cpu, Current) ? kNull : AllocOn(cpu, Current, size);
    if (active == &MainHeap) MainHeap.Deactivate();
    return p;
}

void Memory::HeapFree(FarPtr p, uint16_t size) {
    if (IsNull(p)) return;
    FreeOn(cpu, Current, p, size);
    if (active == &MainHeap) MainHeap.Deactivate();
}

uint32_t Memory::HeapFreeBytes() { return FreeOf(cpu, Current); }
uint32_t Memory::HeapLargestFree() { return LargestOf(cpu, Current); }

void Memory::SetHeapTop(FarPtr newTop) {
    // The walk must finish against the old top, since that is how it recognises the last link;
    // only then can the top move.
    ChainWalk w(cpu, Current);
    while (!w.atEnd()) w.next();
    Current.HeapTop = NormalizePointer(newTop);
    SetLink(cpu, Current, w.link(), Current.HeapTop);
    if (active == &MainHeap) MainHeap.Deactivate();
}

// ------------------------------------------------------------ DOS services

uint32_t Memory::AllocDosBlock(FarPtr& p, uint32_t size) {
    Regs r;
    r.ah = 0x48;
    // DOS counts in paragraphs and the size is rounded down, so 1,000 bytes yield 992. Callers
    // must use the returned size.
    r.bx = uint16_t(size >> 4);
    cpu.Int(0x21, r);
    if (!r.cf()) {
        p = FarPtr(r.ax, 0);
        return uint32_t(uint16_t(size >> 4)) * 16;
    }
    // A refused request leaves the largest free block's size in BX, and the second call asks for
    // exactly that.
    uint16_t largest = r.bx;
    p = kNull;
    if (largest == 0) return 0;
    Regs q;
    q.ah = 0x48;
    q.bx = largest;
    cpu.Int(0x21, q);
    if (q.cf()) return 0;
    p = FarPtr(q.ax, 0);
    return uint32_t(largest) * 16;
}

void Memory::FreeDosBlock(FarPtr& p) {
    Regs r;
    r.ah = 0x49;
    r.es = p.seg;
    cpu.Int(0x21, r);
    p = kNull;
}

// Returns the previous link state so the caller can restore it. If DOS cannot report the state,
// nothing is changed and the result is 0.
uint8_t Memory::SetUmbLink(uint8_t link) {
    Regs r;
    r.ax = 0x5802;
    cpu.Int(0x21, r);
    if (r.cf()) return 0;
    uint8_t before = r.al;
    Regs s;
    s.ax = 0x5803;
    s.bx = link;
    cpu.Int(0x21, s);
    return before;
}

uint32_t Memory::AllocUpperBlock(FarPtr& p, uint32_t size) {
    uint8_t before = SetUmbLink(1);
    uint32_t got = AllocDosBlock(p, size);
    // The link state belongs to DOS as a whole, so it is put back whether or not the allocation
    // worked.
    SetUmbLink(before);
    return got;
}

void Memory::FreeUpperBlock(FarPtr& p) {
    uint8_t before = SetUmbLink(1);
    FreeDosBlock(p);
    SetUmbLink(before);
}

FarPtr Memory::SetProgramBlockEnd(FarPtr address) {
    // The block is measured from the program's prefix, with the offset rounded up. With the prefix
    // at 0x1000, address 0x3000:0x0008 needs 0x2001 paragraphs.
    uint32_t paras = ((uint32_t(address.off) + 15) >> 4) + address.seg - PrefixSeg;
    Regs r;
    r.ah = 0x4A;
    r.es = PrefixSeg;
    r.bx = uint16_t(paras);
    cpu.Int(0x21, r);
    if (!r.cf()) return FarPtr(uint16_t(PrefixSeg + paras), 0);
    // DOS could not grow the block that far: take what it can give.
    uint16_t most = r.bx;
    Regs q;
    q.ah = 0x4A;
    q.es = PrefixSeg;
    q.bx = most;
    cpu.Int(0x21, q);
    if (q.cf()) most = std::min(most, q.bx);
    // Returns the end really reached, which may be below the requested address; ResizeMainHeap
    // compares the two.
    return FarPtr(uint16_t(PrefixSeg + most), 0);
}

std::string Memory::ReadString(FarPtr p) {
    if (IsNull(p)) return {};
    uint8_t n = cpu.rd8(p);
    std::string s(n, '\0');
    cpu.readBlock(p + 1, s.data(), n);
    return s;
}

}  // namespace pel::player
