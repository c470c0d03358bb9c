// The 8237 pair through its ports, with a device pulling data from it.
#include <gtest/gtest.h>

#include "driver.hpp"

namespace soundtest {
namespace {

// c and dma refer into pc, so pc must stay declared before them: members are built in declaration
// order.
struct DmaBench {
    DmaBench() : pc(Config("sb=none")), c(pc.machine()), dma(pc.dma()) {}
    void fill(uint32_t linear, size_t n) {
        // Bytes run 1, 4, 7 and so on, modulo 256; as 3 is odd, the pattern repeats only every 256
        // bytes.
        for (size_t i = 0; i < n; ++i) pc.machine().poke8(uint32_t(linear + i), uint8_t(i * 3 + 1));
    }
    std::vector<uint8_t> pull(int ch, size_t n) {
        std::vector<uint8_t> v(n);
        // Trims the buffer to the count the read returned, so the size tells a test how much the
        // channel moved.
        v.resize(dma.read(ch, v.data(), n));
        return v;
    }
    pel::Pc pc;
    Cpu& c;
    pel::Dma& dma;
};

TEST(Dma, AddressWrapsInsideItsPageAndDecrementRunsDown) {
    DmaBench b;
    b.fill(0x30000, 0x10000);
    b.fill(0x40000, 16);
    // 32 bytes from 3FFF0h: the second half comes from 30000h, not 40000h.
    DmaSetup(b.c, 3, 0x48, 0x3FFF0, 32);
    auto got = b.pull(3, 100);
    ASSERT_EQ(got.size(), 32u) << "single mode stops at terminal count";
    // The offset wraps at 16 bits: i = 15 reads 3FFFFh, i = 16 gives 10000h & FFFFh = 0, so
    // 30000h.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(got[i], b.pc.machine().peek8(0x30000 + ((0xFFF0 + i) & 0xFFFF)));
    EXPECT_TRUE(b.dma.channel(3).masked);
    EXPECT_EQ(b.c.in8(0x08) & 0x08, 0x08) << "terminal count of channel 3";
    EXPECT_EQ(b.c.in8(0x08) & 0x08, 0x00) << "the status read cleared it";
    // Address decrement (mode bit 5).
    DmaSetup(b.c, 0, 0x68, 0x30010, 4);
    got = b.pull(0, 4);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], b.pc.machine().peek8(uint32_t(0x30010 - i)));
}

TEST(Dma, RegistersReadCurrentValuesThroughTheFlipFlop) {
    DmaBench b;
    DmaSetup(b.c, 1, 0x58, 0x21234, 100);
    b.pull(1, 30);
    // Puts the flip-flop at the low byte; each pair of reads below leaves it there again for the
    // next register.
    b.c.out8(0x0C, 0);
    uint8_t alo = b.c.in8(0x02), ahi = b.c.in8(0x02);
    uint8_t clo = b.c.in8(0x03), chi = b.c.in8(0x03);
    EXPECT_EQ(alo | ahi << 8, 0x1234 + 30);
    EXPECT_EQ(clo | chi << 8, 99 - 30);
    EXPECT_EQ(b.c.in8(0x83), 0x02) << "the page register reads back";
    // Auto-initialisation reloads the base values at terminal count.
    b.pull(1, 70);
    // 30 + 70 bytes use up the block of 100. Mode bit 4, set in 58h, reloads the count and keeps
    // the channel unmasked.
    EXPECT_EQ(b.dma.channel(1).curCount, 99);
    EXPECT_EQ(b.dma.channel(1).curAddr, 0x1234);
    EXPECT_FALSE(b.dma.channel(1).masked);
    // A masked channel moves nothing; master clear masks all four.
    DmaMask(b.c, 1);
    EXPECT_TRUE(b.pull(1, 10).empty());
    b.c.out8(0x0E, 0);  // clear all masks
    EXPECT_EQ(b.pull(1, 10).size(), 10u);
    b.c.out8(0x0D, 0);
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(b.dma.channel(ch).masked);
    EXPECT_FALSE(b.dma.channel(4).masked) << "the cascade channel of the other controller";
}

// Each channel's current address and count (in words on the 16-bit
// controller), low byte then high byte, at the ports of its own controller,
// whatever the other channels hold.
TEST(Dma, EveryChannelReadsItsOwnAddressAndCount) {
    DmaBench b;
    const int channels[] = {0, 1, 2, 3, 5, 6, 7};
    for (int ch : channels) DmaSetup(b.c, ch, 0x58, uint32_t(0x20000 + 0x2000 * ch + 0x10 * ch), uint16_t(64 + 2 * ch));
    for (int ch : channels) b.pull(ch, size_t(2 * ch + 2));
    for (int ch : channels) {
        const bool wide = ch >= 4;
        const uint16_t addrPort = wide ? uint16_t(0xC0 + 4 * (ch & 3)) : uint16_t(2 * ch);
        const uint16_t countPort = uint16_t(addrPort + (wide ? 2 : 1));
        b.c.out8(wide ? 0xD8 : 0x0C, 0);
        const uint16_t addr = uint16_t(b.c.in8(addrPort) | b.c.in8(addrPort) << 8);
        const uint16_t count = uint16_t(b.c.in8(countPort) | b.c.in8(countPort) << 8);
        EXPECT_EQ(addr, b.dma.channel(ch).curAddr) << "channel " << ch;
        EXPECT_EQ(count, b.dma.channel(ch).curCount) << "channel " << ch;
        const unsigned moved = wide ? unsigned(ch + 1) : unsigned(2 * ch + 2);  // words or bytes
        EXPECT_EQ(count, 64 + 2 * ch - 1 - moved) << "channel " << ch;
    }
}

TEST(Dma, SixteenBitChannelsMoveWordsFromWordAddresses) {
    DmaBench b;
    b.fill(0x33450, 64);
    DmaSetup(b.c, 5, 0x48, 0x33450, 8);  // 8 words
    // 33450h / 2 = 19A28h; the register keeps the low 16 bits, whose top bit is address bit 16.
    EXPECT_EQ(b.dma.channel(5).curAddr, 0x9A28);
    EXPECT_EQ(b.c.in8(0x8B), 0x02) << "the page with bit 0 cleared";
    auto got = b.pull(5, 100);
    ASSERT_EQ(got.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], b.pc.machine().peek8(uint32_t(0x33450 + i)));
}

}  // namespace
}  // namespace soundtest
