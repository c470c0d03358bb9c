// The player's memory manager: one header-less allocator that serves any
// number of regions of machine memory, heap objects over those regions, the
// DOS and upper-memory blocks grabbed at start-up, and the shrink and regrow
// of the player's own program block around every child program.
//
// Blocks carry no header: the caller gives the size again when freeing.
// Sizes round up to 8 bytes and every block starts on an 8-byte boundary of
// the linear address; any 8-byte aligned part of a block may be freed on its
// own.  Free ranges are chained through their own first 8 bytes in address
// order: a far pointer to the next range, then the range's size as bytes
// below 16 and a count of paragraphs.  The last range links to HeapTop, so
// an empty chain is FreeChain == HeapTop.  Nothing is ever stored at or above
// HeapTop, so the region above it may be handed back to DOS at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelumbria/cpu.hpp"

namespace pel::player {

class Memory;

// ---- far pointer helpers ----
constexpr FarPtr kNull{};
inline bool IsNull(FarPtr p) { return p.seg == 0 && p.off == 0; }
inline uint32_t LinearAddress(FarPtr p) { return p.linear(); }
inline FarPtr NormalizePointer(FarPtr p) { return p.normalized(); }
inline FarPtr PointerFromLinear(uint32_t lin) { return FarPtr(uint16_t(lin >> 4), uint16_t(lin & 15)); }
inline FarPtr AddToPointer(FarPtr p, uint32_t n) { return PointerFromLinear(p.linear() + n); }

// The largest single block.
constexpr uint32_t kMaxBlock = 65520;

// The allocator's state: the region and its free chain.
struct HeapState {
    FarPtr HeapOrigin;  // start of the region (paragraph aligned)
    FarPtr HeapTop;     // first byte above every block handed out
    FarPtr HeapLimit;   // end of the region
    FarPtr FreeChain;   // first free range below HeapTop (== HeapTop: none)
};

// A heap owning one region.  While it is not current its allocator state
// sits in its four fields; Enter makes it current, Leave puts the main
// heap's state back.
class HeapObject {
public:
    explicit HeapObject(Memory& mem);                          // empty heap
    HeapObject(Memory& mem, FarPtr start, int32_t size);       // over a region
    virtual ~HeapObject();
    HeapObject(const HeapObject&) = delete;
    HeapObject& operator=(const HeapObject&) = delete;

    // Sets p to a new block of `size` bytes, or to null when none fits.
    virtual void Alloc(FarPtr& p, uint16_t size);
    // Returns `size` bytes at p to the heap and clears p; a null p or an
    // address this heap does not own is left alone.
    virtual void Free(FarPtr& p, uint16_t size);
    virtual uint32_t FreeBytes();
    virtual uint32_t LargestFree();
    virtual uint32_t Capacity();
    virtual void Activate();
    virtual void Deactivate();
    virtual void Enter();
    virtual void Leave();
    virtual bool Owns(FarPtr address);
    // A length-prefixed copy of `text` (at most 255 characters), or null.
    virtual FarPtr AllocString(std::string_view text);
    virtual void FreeString(FarPtr& p);

    FarPtr HeapOrigin, HeapTop, HeapLimit, FreeChain;

protected:
    // The state this heap's operations see: the live allocator state while
    // it is current, its fields otherwise.
    HeapState LiveState() const;
    Memory& mem_;
};

// A heap over one DOS block (upper memory included): the largest block DOS
// has free when it is made.
class DosBlockHeap : public HeapObject {
public:
    explicit DosBlockHeap(Memory& mem);
    ~DosBlockHeap() override;
    // Drops the block without giving it back to DOS (used when the program's
    // state is dropped at its end; DOS releases a process's blocks itself).
    void Forget();
};

// An ordered group of heaps acting as one heap: allocation asks the members
// in order, a free goes to the member that owns the address.
class HeapGroup : public HeapObject {
public:
    explicit HeapGroup(Memory& mem);
    ~HeapGroup() override;

    void Alloc(FarPtr& p, uint16_t size) override;
    void Free(FarPtr& p, uint16_t size) override;
    uint32_t FreeBytes() override;
    uint32_t LargestFree() override;
    uint32_t Capacity() override;
    void Activate() override {}
    void Deactivate() override {}
    void Enter() override {}
    void Leave() override {}
    bool Owns(FarPtr address) override;
    // `owned`: the group destroys the member with itself.
    virtual void Insert(HeapObject* heap, bool owned = false);
    virtual void Remove(HeapObject* heap);

    size_t MemberCount() const { return Members.size(); }
    HeapObject* Member(size_t i) const { return Members[i].heap; }

private:
    friend class Memory;
    struct Entry {
        HeapObject* heap;
        bool owned;
    };
    std::vector<Entry> Members;
};

// The player's memory: the allocator's current state and the three global
// heaps.  Created at program entry over the program's own heap region and
// dropped at exit.
class Memory {
public:
    // `prefixSeg`: the program's PSP (its DOS block); the main heap spans
    // [heapStart, heapEnd), the end being the end of the program block as DOS
    // granted it at load.  Runs the unit start-up (MemoryStartup).
    Memory(Cpu& cpu, uint16_t prefixSeg, FarPtr heapStart, FarPtr heapEnd);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    Cpu& cpu;
    uint16_t PrefixSeg;

    HeapState Current;         // the allocator's current state
    FarPtr StartupHeapEnd;     // the main heap's end at start-up
    HeapObject MainHeap;
    HeapGroup DosHeaps;
    HeapGroup MemoryPool;
    HeapObject* active = nullptr;  // whose state Current holds (the main heap's but inside Enter/Leave)

    void MemoryStartup();
    void InitMemoryPool();
    void GrabDosBlocks();
    // Shrinks (size 0) or regrows the main heap and the program block.
    void ResizeMainHeap(int32_t size);

    // ---- the allocator on the current state ----
    FarPtr HeapAlloc(uint16_t size);                 // null when it does not fit
    void HeapFree(FarPtr p, uint16_t size);
    uint32_t HeapFreeBytes();
    uint32_t HeapLargestFree();
    // Moves HeapTop (the output ring is carved from the top of the main heap)
    // and relinks the chain's last link to it.  The new top must not lie
    // below the end of the highest free range.
    void SetHeapTop(FarPtr newTop);

    // ---- DOS block services ----
    uint32_t AllocDosBlock(FarPtr& p, uint32_t size);
    void FreeDosBlock(FarPtr& p);
    uint8_t SetUmbLink(uint8_t link);
    uint32_t AllocUpperBlock(FarPtr& p, uint32_t size);
    void FreeUpperBlock(FarPtr& p);
    // Resizes the program block to end at `address` (rounded up to a
    // paragraph).  Returns the address where the block really ends: lower
    // when DOS could not give that much.
    FarPtr SetProgramBlockEnd(FarPtr address);

    // ---- machine-memory helpers ----
    FarPtr ReadPtr(FarPtr at) { return FarPtr::fromDword(cpu.rd32(at)); }
    void WritePtr(FarPtr at, FarPtr v) { cpu.wr32(at, v.dword()); }
    std::string ReadString(FarPtr p);  // a length-prefixed string; empty for null
};

}  // namespace pel::player
