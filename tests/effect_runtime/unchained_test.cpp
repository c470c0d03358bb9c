// The unchained mode set-up, page addressing, latched copies and the key test,
// read back from the VGA and the BIOS.
#include <gtest/gtest.h>

#include <vector>

#include "effect_runtime.hpp"
#include "test_pc.hpp"

namespace pel::fx {
namespace {

PcConfig TestConfig() {
    PcConfig cfg;
    cfg.clock = "1993-12-31T13:05:59";
    return cfg;
}

// The index goes to the port and the value is read from the port above it. The index register
// keeps the new index afterwards, which is harmless to code that writes index and data together as
// one word.
uint8_t ReadIndexed(Cpu& cpu, uint16_t port, uint8_t index) {
    cpu.out8(port, index);
    return cpu.in8(uint16_t(port + 1));
}

// The attribute controller takes index and data through one port, and reading the status port
// resets it to expect an index. Bit 5 stays set in the index so that the display keeps running.
// The last status read leaves the flip-flop at index for whoever writes next.
uint8_t ReadAttribute(Cpu& cpu, uint8_t index) {
    cpu.in8(kStatusPort);  // flip-flop to index
    cpu.out8(kAttrPort, uint8_t(index | 0x20));
    uint8_t v = cpu.in8(0x3C1);
    cpu.in8(kStatusPort);
    return v;
}

std::vector<uint8_t> ReadPlane(Cpu& cpu, uint8_t plane, uint16_t from, size_t n) {
    SelectReadPlane(cpu, plane);
    std::vector<uint8_t> b(n);
    cpu.readBlock(FarPtr(kVideoSeg, from), b.data(), n);
    return b;
}

// The read index is set once, as the DAC moves to the next colour by itself after three component
// reads.
std::vector<uint8_t> ReadDac(Cpu& cpu) {
    cpu.out8(kDacReadIndex, 0);
    std::vector<uint8_t> b(kPaletteBytes);
    for (auto& v : b) v = cpu.in8(kDacData);
    return b;
}

class UnchainedTest : public ::testing::Test {
protected:
    UnchainedTest() : pc(TestConfig()), m(pc.machine()) {}
    // As m is bound to the machine inside pc, pc has to be declared first.
    testing::TestPc pc;
    Machine& m;
};

TEST_F(UnchainedTest, FullSetUpLeavesFourClearPlanesABlackPaletteAndTheRegisters) {
    // Something on screen and in the palette first.
    Regs r;
    // Mode 13h with a filled screen and a changed colour 7 gives the set-up something to clear, so
    // the zeros below are not just left from power-on.
    r.ax = 0x0013;
    m.Int(0x10, r);
    m.fillBlock(FarPtr(kVideoSeg, 0), 0x5A, 64000);
    uint8_t grey[3] = {40, 40, 40};
    SetPaletteBlock(m, 7, 1, grey);

    SetUnchainedMode(m);
    // The whole 64K of each plane is read, not only the four pages of 16000 bytes, so the 1536
    // bytes behind the last page must be clear as well.
    for (uint8_t plane = 0; plane < 4; ++plane)
        EXPECT_EQ(ReadPlane(m, plane, 0, 0x10000), std::vector<uint8_t>(0x10000, 0)) << "plane " << int(plane);
    EXPECT_EQ(ReadDac(m), std::vector<uint8_t>(kPaletteBytes, 0));
    EXPECT_EQ(ReadAttribute(m, 0x10), 0x61);
    // Value 6 in the sequencer's memory mode has the chain-4 bit (8) off, which makes the planes
    // separately addressable.
    EXPECT_EQ(ReadIndexed(m, kSeqPort, 4), 0x06);
    EXPECT_EQ(ReadIndexed(m, kSeqPort, 2), 0x0F);
    EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x14), 0x00);
    EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x17), 0xE3);
}

TEST_F(UnchainedTest, RegisterResetKeepsPictureAndPalette) {
    SetUnchainedMode(m);
    SelectWritePlanes(m, 0x0F);
    m.fillBlock(FarPtr(kVideoSeg, 0x100), 0x33, 200);
    uint8_t red[3] = {63, 0, 0};
    SetPaletteBlock(m, 0x33, 1, red);
    // A later part found the registers changed.
    m.out16(kSeqPort, 0x0E04);
    m.out16(kSeqPort, 0x0302);
    m.out16(kCrtcPort, 0x4014);
    m.out16(kCrtcPort, 0xA317);
    // The palette is read after the registers are disturbed and just before the reset, so any
    // difference later comes from the reset alone.
    std::vector<uint8_t> dac = ReadDac(m);

    ResetUnchainedRegisters(m);
    EXPECT_EQ(ReadIndexed(m, kSeqPort, 4), 0x06);
    EXPECT_EQ(ReadIndexed(m, kSeqPort, 2), 0x0F);
    EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x14), 0x00);
    EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x17), 0xE3);
    EXPECT_EQ(ReadAttribute(m, 0x10), 0x61);
    EXPECT_EQ(ReadDac(m), dac);
    for (uint8_t plane = 0; plane < 4; ++plane)
        EXPECT_EQ(ReadPlane(m, plane, 0x100, 200), std::vector<uint8_t>(200, 0x33));
}

TEST_F(UnchainedTest, OnePlaneWriteSetsOnePixelOfAPage) {
    SetUnchainedMode(m);
    struct Case {
        int page;
        unsigned x, y;
    } cases[] = {{1, 0, 0}, {0, 319, 199}, {2, 7, 3}, {3, 162, 100}};
    for (const Case& c : cases) {
        // Four neighbouring pixels share an offset, one per plane, and a row takes 80 bytes. For
        // (162, 100) on page 3 that is plane 2 at 48000 + 100 * 80 + 40 = 56040.
        PixelAddress a = PixelAt(kVideoPage[c.page], c.x, c.y);
        SelectWritePlanes(m, uint8_t(1 << a.plane));
        m.wr8(FarPtr(kVideoSeg, a.offset), 5);
        for (uint8_t plane = 0; plane < 4; ++plane) {
            std::vector<uint8_t> bytes = ReadPlane(m, plane, 0, 0x10000);
            for (size_t off = 0; off < bytes.size(); ++off) {
                uint8_t expect = plane == a.plane && off == a.offset ? 5 : 0;
                ASSERT_EQ(bytes[off], expect) << "page " << c.page << " plane " << int(plane) << " offset " << off;
            }
        }
        // Clearing the byte in all planes restores an empty screen, which the full scan of the
        // next case relies on.
        SelectWritePlanes(m, 0x0F);
        m.wr8(FarPtr(kVideoSeg, a.offset), 0);
    }
    EXPECT_EQ(PixelAt(kVideoPage[1], 0, 0).offset, 0x3E80);
    EXPECT_EQ(PixelAt(kVideoPage[3], 319, 199).offset, 0xBB80 + 15999);
}

TEST_F(UnchainedTest, LatchedCopyReproducesAWholePage) {
    SetUnchainedMode(m);
    for (uint8_t plane = 0; plane < 4; ++plane) {
        SelectWritePlanes(m, uint8_t(1 << plane));
        std::vector<uint8_t> pattern(kPageBytes);
        // The i >> 8 term keeps the pattern from repeating every 256 bytes: in plane 0, byte 0 is
        // 0 and byte 256 is 1. A copy displaced by 256 bytes, or one that mixed up planes, would
        // show.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * (plane + 3) + plane * 17 + (i >> 8));
        m.writeBlock(FarPtr(kVideoSeg, kVideoPage[3]), pattern.data(), pattern.size());
    }
    // The destination comes before the source. All four planes travel through the VGA latches, so
    // one pass over the offsets moves the whole picture.
    LatchedCopy(m, kVideoPage[0], kVideoPage[3], kPageBytes);
    // The bit mask has to be back at 0xFF, or later processor writes would store latch contents in
    // place of their own bits.
    EXPECT_EQ(ReadIndexed(m, kGcPort, 8), 0xFF);
    for (uint8_t plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(ReadPlane(m, plane, kVideoPage[0], kPageBytes), ReadPlane(m, plane, kVideoPage[3], kPageBytes))
            << "plane " << int(plane);
        // Pages 1 and 2 lie between destination and source and must stay clear, which catches a
        // copy that runs past its length.
        EXPECT_EQ(ReadPlane(m, plane, kVideoPage[1], 2 * kPageBytes), std::vector<uint8_t>(2 * kPageBytes, 0));
    }
}

TEST_F(UnchainedTest, ShowPageSetsTheStartAddress) {
    SetUnchainedMode(m);
    for (uint16_t page : kVideoPage) {
        ShowPage(m, page);
        // The start address is split over two CRTC registers: page 1 at 0x3E80 reads back as 0x3E
        // and 0x80.
        EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x0C), page >> 8);
        EXPECT_EQ(ReadIndexed(m, kCrtcPort, 0x0D), page & 0xFF);
    }
}

TEST_F(UnchainedTest, KeyTestTakesAWaitingKey) {
    EXPECT_FALSE(KeyWaiting(m));
    EXPECT_FALSE(TakeKeyIfWaiting(m));
    // A key in the BIOS keyboard buffer (head 40:1A, tail 40:1C).
    uint16_t tail = m.rd16(FarPtr(0x40, 0x1C));
    m.wr16(FarPtr(0x40, tail), 0x011B);  // Esc
    // Each entry is a two-byte word, scan code above ASCII. Moving the tail past it makes head and
    // tail differ, which is how the BIOS knows a key waits.
    m.wr16(FarPtr(0x40, 0x1C), uint16_t(tail + 2));
    EXPECT_TRUE(KeyWaiting(m));
    EXPECT_TRUE(KeyWaiting(m));  // testing does not take it
    EXPECT_TRUE(TakeKeyIfWaiting(m));
    EXPECT_FALSE(KeyWaiting(m));
}

}  // namespace
}  // namespace pel::fx
