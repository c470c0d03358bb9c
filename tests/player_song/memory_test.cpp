// The allocator and the heap objects over regions of machine memory placed
// directly (no DOS involved), and the heap group's order and ownership.
#include <gtest/gtest.h>

#include "machine.hpp"
#include "memory/memory.hpp"

namespace pel::player {
namespace {

uint32_t Lin(FarPtr p) { return p.linear(); }

struct Heaps : ::testing::Test {
    Machine m;
    // The "program's heap": 2000:0000 to 3000:0000 (64 KB).
    Memory mem{m, 0x1FF0, FarPtr(0x2000, 0), FarPtr(0x3000, 0)};
    void SetUp() override { mem.InitMemoryPool(); }
};

TEST_F(Heaps, RegionIsRoundedInwardToParagraphs) {
    HeapObject h(mem, FarPtr(0x1234, 0x0005), 100);
    EXPECT_EQ(h.HeapOrigin, FarPtr(0x1235, 0));
    EXPECT_EQ(h.HeapLimit, FarPtr(0x123A, 0));
    EXPECT_EQ(h.HeapTop, h.HeapOrigin);
    EXPECT_EQ(h.FreeChain, h.HeapOrigin);
    EXPECT_EQ(h.Capacity(), 80u);
    for (int32_t size : {0, -1, -100000}) {
        HeapObject e(mem, FarPtr(0x4000, 0), size);
        EXPECT_EQ(e.Capacity(), 0u);
        EXPECT_FALSE(e.Owns(FarPtr(0, 0)));
        EXPECT_FALSE(e.Owns(FarPtr(0x4000, 0)));
        FarPtr p(0x1111, 1);
        e.Alloc(p, 1);
        EXPECT_TRUE(IsNull(p));
    }
}

TEST_F(Heaps, BlocksRoundToEightAndFreedRangesCoalesce) {
    HeapObject h(mem, FarPtr(0x5000, 0), 4096);
    FarPtr a, b, c, d;
    h.Alloc(a, 1);
    h.Alloc(b, 9);
    h.Alloc(c, 16);
    h.Alloc(d, 24);
    EXPECT_EQ(Lin(a), 0x50000u);
    EXPECT_EQ(Lin(b), 0x50008u);
    EXPECT_EQ(Lin(c), 0x50018u);
    EXPECT_EQ(Lin(d), 0x50028u);
    EXPECT_LT(b.off, 16) << "pointers are normalized";
    EXPECT_EQ(h.FreeBytes(), 4096u - 64);

    // Free b and c (adjacent): one range of 32 bytes; a 32-byte block fits it.
    FarPtr b2 = b, c2 = c;
    h.Free(b, 9);
    EXPECT_TRUE(IsNull(b));
    h.Free(c, 16);
    EXPECT_EQ(h.FreeChain, FarPtr(0x5000, 8));
    // The record: link to HeapTop, 0 bytes below 16, 2 paragraphs.
    EXPECT_EQ(m.rd32(FarPtr(0x5000, 8)), h.HeapTop.dword());
    EXPECT_EQ(m.rd16(FarPtr(0x5000, 12)), 0);
    EXPECT_EQ(m.rd16(FarPtr(0x5000, 14)), 2);
    FarPtr e;
    h.Alloc(e, 32);
    EXPECT_EQ(Lin(e), Lin(b2));
    // Free the top block: the top comes down instead of keeping a range.
    h.Free(d, 24);
    EXPECT_EQ(Lin(h.HeapTop), 0x50028u);
    EXPECT_EQ(h.FreeChain, h.HeapTop);
    // Freeing everything below brings the top back to the origin.
    h.Free(a, 1);
    h.Free(e, 32);
    EXPECT_EQ(h.HeapTop, h.HeapOrigin);
    EXPECT_EQ(h.FreeBytes(), 4096u);
    (void)c2;
}

TEST_F(Heaps, PartsOfABlockFreeOnTheirOwnAndBadFreesAreIgnored) {
    HeapObject h(mem, FarPtr(0x5000, 0), 4096);
    FarPtr big, guard;
    h.Alloc(big, 1000);
    h.Alloc(guard, 8);
    // The upper part of the block, from an 8-byte boundary.
    FarPtr tail = AddToPointer(big, 504);
    h.Free(tail, 1000 - 504);
    EXPECT_EQ(h.LargestFree(), 4096u - 1000 - 8);
    FarPtr x;
    h.Alloc(x, 496);
    EXPECT_EQ(Lin(x), Lin(big) + 504);
    uint32_t before = h.FreeBytes();
    // Double free, a free above the top, a misaligned free: all ignored.
    FarPtr again = x;
    h.Free(x, 496);
    uint32_t once = h.FreeBytes();
    EXPECT_EQ(once, before + 496);
    h.Free(again, 496);
    EXPECT_EQ(h.FreeBytes(), once);
    FarPtr above = AddToPointer(h.HeapTop, 64), odd = AddToPointer(big, 3);
    h.Free(above, 8);
    h.Free(odd, 8);
    EXPECT_EQ(h.FreeBytes(), once);
    EXPECT_FALSE(IsNull(above)) << "an address the heap does not own is left alone";
}

TEST_F(Heaps, FirstFitTakesTheLowestRangeThatFitsAndSplitsIt) {
    HeapObject h(mem, FarPtr(0x5000, 0), 4096);
    FarPtr p[6];
    for (auto& q : p) h.Alloc(q, 64);
    FarPtr p1 = p[1], p3 = p[3];
    h.Free(p[1], 64);  // a 64-byte hole
    h.Free(p[3], 64);  // another
    FarPtr a, b, c;
    h.Alloc(a, 100);  // fits no hole: from the top
    EXPECT_EQ(Lin(a), Lin(p[5]) + 64);
    h.Alloc(b, 40);  // the first hole, split
    EXPECT_EQ(Lin(b), Lin(p1));
    h.Alloc(c, 24);  // the rest of the first hole
    EXPECT_EQ(Lin(c), Lin(p1) + 40);
    FarPtr d;
    h.Alloc(d, 64);
    EXPECT_EQ(Lin(d), Lin(p3));
    EXPECT_EQ(h.FreeChain, h.HeapTop);
}

TEST_F(Heaps, HeapsSwapTheAllocatorStateAndLeaveTheMainHeapsIntact) {
    HeapObject other(mem, FarPtr(0x6000, 0), 1024);
    FarPtr m1 = mem.HeapAlloc(16);
    FarPtr o1;
    other.Alloc(o1, 16);
    FarPtr m2 = mem.HeapAlloc(16);
    EXPECT_EQ(Lin(m1), 0x20000u);
    EXPECT_EQ(Lin(o1), 0x60000u);
    EXPECT_EQ(Lin(m2), 0x20010u) << "ordinary allocations use the main heap's state";
    EXPECT_EQ(mem.MainHeap.HeapTop, FarPtr(0x2002, 0));
    EXPECT_TRUE(mem.MainHeap.Owns(m2));
    EXPECT_FALSE(mem.MainHeap.Owns(o1));
    EXPECT_TRUE(other.Owns(o1));
    EXPECT_EQ(mem.MainHeap.Capacity(), 0x10000u);
}

TEST_F(Heaps, PoolAsksDosHeapsFirstAndFreesToTheOwner) {
    HeapObject dos(mem, FarPtr(0x7000, 0), 600);
    mem.DosHeaps.Insert(&dos);
    EXPECT_EQ(mem.MemoryPool.Capacity(), 0x10000u + 592);
    FarPtr big;
    mem.MemoryPool.Alloc(big, 1000);
    EXPECT_TRUE(mem.MainHeap.Owns(big)) << "1000 bytes do not fit the 592-byte heap";
    FarPtr small;
    mem.MemoryPool.Alloc(small, 500);
    EXPECT_TRUE(dos.Owns(small));
    EXPECT_EQ(mem.MemoryPool.LargestFree(), 0x10000u - 1000);
    uint32_t mainFree = mem.MainHeap.FreeBytes();
    mem.MemoryPool.Free(small, 500);
    EXPECT_TRUE(IsNull(small));
    EXPECT_EQ(dos.FreeBytes(), 592u);
    EXPECT_EQ(mem.MainHeap.FreeBytes(), mainFree);
    // An address no member owns: nothing freed, the pointer cleared.
    FarPtr stray(0x9000, 0);
    mem.MemoryPool.Free(stray, 64);
    EXPECT_TRUE(IsNull(stray));
    EXPECT_EQ(mem.MemoryPool.FreeBytes(), 592u + mainFree);
    // Strings: a length byte and the characters.
    FarPtr s = mem.MemoryPool.AllocString("Intro");
    EXPECT_TRUE(dos.Owns(s));
    EXPECT_EQ(mem.ReadString(s), "Intro");
    mem.MemoryPool.FreeString(s);
    EXPECT_TRUE(IsNull(s));
    EXPECT_EQ(dos.FreeBytes(), 592u);
    mem.DosHeaps.Remove(&dos);
}

TEST_F(Heaps, AFullHeapGivesNullNeverAFault) {
    FarPtr p;
    int blocks = 0;
    for (;;) {
        mem.MainHeap.Alloc(p, 65520);
        if (IsNull(p)) break;
        ++blocks;
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(mem.MainHeap.LargestFree(), 16u);
    mem.MainHeap.Alloc(p, 17);
    EXPECT_TRUE(IsNull(p));
    mem.MainHeap.Alloc(p, 16);
    EXPECT_FALSE(IsNull(p));
    EXPECT_EQ(mem.MainHeap.FreeBytes(), 0u);
    EXPECT_TRUE(IsNull(mem.HeapAlloc(8)));
}

TEST_F(Heaps, CarvingTheTopRelinksTheChainsLastLink) {
    FarPtr a = mem.HeapAlloc(64), b = mem.HeapAlloc(64);
    (void)b;
    mem.HeapFree(a, 64);
    EXPECT_EQ(m.rd32(a), mem.Current.HeapTop.dword());
    FarPtr newTop = AddToPointer(mem.Current.HeapTop, 4096);
    mem.SetHeapTop(newTop);
    EXPECT_EQ(mem.Current.HeapTop, newTop);
    EXPECT_EQ(m.rd32(a), newTop.dword()) << "the last free range links to the new top";
    EXPECT_EQ(mem.MainHeap.HeapTop, newTop);
}

}  // namespace
}  // namespace pel::player
