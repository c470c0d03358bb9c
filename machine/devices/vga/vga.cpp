/*
 * Emulates a VGA whose picture is drawn only when something could change or observe it. Memory is
 * four planes interleaved as one 32-bit word per offset, byte p holding plane p, with a second
 * copy of plane 2 kept in plane2_ for the text glyphs. Register writes pick specialised load and
 * store paths through choosePaths, and recompute the beam's geometry through timingChanged. Memory
 * and port writes call catchUp before they change anything that is drawn, so scan lines the beam
 * has already passed keep the old contents. The scan-out itself is an event loop, scanTo, that
 * runs beginFrame, endLine and finishFrame. Counters of writes let a line be copied from the
 * previous frame when nothing it depends on has changed.
 */
#include "vga/vga.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pel {

namespace {
constexpr uint64_t kNever = ~uint64_t(0);

// Each bit of a byte widened to a byte of FFh or 00h, leftmost bit first.
struct BitExpand {
    // The leftmost bit lands in the lowest byte: 80h gives 00000000000000FFh and 01h gives
    // FF00000000000000h. Copied to memory on a little-endian host, the low byte comes first, so
    // drawText gets its eight pixels in screen order.
    uint64_t v[256];
    constexpr BitExpand() : v{} {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                if (b & (0x80 >> i)) v[b] |= uint64_t(0xFF) << (8 * i);
    }
};
constexpr BitExpand kExpand;

// Planes whose bit is set in `mask` (bits 0-3) as FFh bytes.
// (Bit i moves to bit 8i; no two of the shifted copies meet.)
inline uint32_t PlaneBytes(uint8_t mask) { return ((uint32_t(mask & 0x0F) * 0x00204081u) & 0x01010101u) * 0xFFu; }
// Repeats the top two bits at the bottom so the full range is reached: 3Fh becomes FCh | 03h =
// FFh, and 20h becomes 82h. The input must stay within 0 to 63, since a larger value would spill
// over bit 7 into the next colour once the result is shifted into place.
inline uint32_t Expand6(uint8_t v) { return uint32_t((v << 2) | (v >> 4)); }
}  // namespace

// ---------------------------------------------------------------- frames

void VgaFrame::toRgb24(uint8_t* out) const {
    // The caller provides width * height * 3 bytes; rows follow each other without padding.
    for (int y = 0; y < height; ++y) {
        uint16_t p = linePalette[size_t(y)];
        const uint8_t* src = &pixels[size_t(y) * size_t(width)];
        // A blank line has no entry in palettes and its pixels may be left over from an earlier
        // use of the buffer, so this test must come before either is used.
        if (p == kBlankLine) {
            std::memset(out, 0, size_t(width) * 3);
            out += size_t(width) * 3;
            continue;
        }
        const auto& pal = palettes[p];
        for (int x = 0; x < width; ++x) {
            uint32_t c = pal[src[x]];
            *out++ = uint8_t(c >> 16);
            *out++ = uint8_t(c >> 8);
            *out++ = uint8_t(c);
        }
    }
}

// The caller provides width * height words. The entries come from rgb_, where red sits in bits
// 16-23 and the top byte is zero.
void VgaFrame::toXrgb(uint32_t* out) const {
    for (int y = 0; y < height; ++y) {
        uint16_t p = linePalette[size_t(y)];
        const uint8_t* src = &pixels[size_t(y) * size_t(width)];
        if (p == kBlankLine) {
            std::fill(out, out + width, 0u);
        } else {
            const auto& pal = palettes[p];
            for (int x = 0; x < width; ++x) out[x] = pal[src[x]];
        }
        out += width;
    }
}

// ---------------------------------------------------------------- set-up

Vga::Vga(Machine& m) : m_(m), frameTimer_([this] { catchUp(); }), statusTimer_([this] { armStatusTimer(); }), vram_(65536 * 4, 0), plane2_(65536, 0) {
    promisesStableReads = true;  // input status (readStableUntil)
    // Power-on state: colour text timing until the BIOS sets a mode.
    static const uint8_t crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                     0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    static const uint8_t seq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
    static const uint8_t gc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
    std::copy(std::begin(crtc), std::end(crtc), crtc_.begin());
    std::copy(std::begin(seq), std::end(seq), seq_.begin());
    std::copy(std::begin(gc), std::end(gc), gc_.begin());
    // Attribute n selects colour n at first, so the sixteen palette registers are an identity map
    // until programmed.
    for (int i = 0; i < 16; ++i) attr_[size_t(i)] = uint8_t(i);
    attr_[0x10] = 0x0C;
    attr_[0x12] = 0x0F;
    attr_[0x13] = 0x08;
    for (int i = 0; i < 256; ++i) rgb_[size_t(i)] = 0;
    m_.addTimer(&frameTimer_);
    m_.addTimer(&statusTimer_);
    // Both calls read the registers copied above, so they come after them, and timingChanged also
    // arms the two timers, which therefore have to be registered first.
    timingChanged();
    choosePaths();
}

// Turns the sequencer and graphics controller registers into flags that the memory routines test
// instead of decoding registers on every access. It must run again after any change to the
// registers it reads, or stores would go on using the old mode. For example gc_[6] = 0Eh gives map
// 3, the 8000h bytes at B8000h.
void Vga::choosePaths() {
    static const uint32_t kBase[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
    static const uint32_t kSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    uint8_t map = (gc_[6] >> 2) & 3;
    windowBase_ = kBase[map];
    windowSize_ = kSize[map];
    // The highest window offset at which a four-byte access still fits entirely inside.
    lastDword_ = windowSize_ - 4;
    // Planar means chain-4 off (bit 3 clear) and odd/even off (bit 2 set): every address reaches
    // all four planes at once.
    bool planar = (seq_[4] & 0x0C) == 0x04 && fastPaths_;
    planar_ = planar;
    planarRead_ = planar && !(gc_[5] & 0x18);  // read mode 0, odd/even reads off
    uint8_t mode = gc_[5] & 3;
    writePath_ = WritePath::General;
    // In write mode 1, or with a bit mask of zero, writeData yields the latches whatever the CPU
    // byte is. The next case takes stores without rotation, logic operation or set/reset on a
    // writable plane, where the CPU byte reaches the planes unaltered; only the bit mask then
    // separates Plain from Masked.
    if (planar && (mode == 1 || gc_[8] == 0)) writePath_ = WritePath::Latches;
    else if (planar && mode == 0 && (gc_[3] & 0x1F) == 0 && (gc_[1] & seq_[2] & 0x0F) == 0)
        writePath_ = gc_[8] == 0xFF ? WritePath::Plain : WritePath::Masked;
    bitMask_ = Replicate(gc_[8]);
    planarStore_ = writePath_ != WritePath::General;
    const bool chain4 = (seq_[4] & 0x08) && fastPaths_;
    // The chained and odd/even quick stores accept the same conditions as the Plain path, with a
    // bit mask of FFh, so neither needs the latches.
    const bool plainStore = mode == 0 && (gc_[3] & 0x1F) == 0 && (gc_[1] & seq_[2] & 0x0F) == 0 && gc_[8] == 0xFF;
    chain4Write_ = chain4 && plainStore;
    oddEvenWrite_ = !(seq_[4] & 0x0C) && plainStore && fastPaths_;
    chain4Read_ = chain4 && !(gc_[5] & 0x08);
    // Has to be last: it reads the writePath_ and bitMask_ chosen above.
    choosePlanes();
}

// Splits each 32-bit word into three disjoint sets of bits: those left as memory has them, those
// from the CPU byte and those from the latches. On the Masked path with map mask 2 and bit mask
// F0h, writePlanes_ is 0000FF00h, so the CPU supplies 0000F000h, the latches 00000F00h, and
// FFFF00FFh is kept. Together they cover every bit exactly once, which the block routines rely on
// when they OR the parts.
void Vga::choosePlanes() {
    const uint8_t planes = seq_[2] & 0x0F;
    mapMask_ = planes;
    writePlanes_ = PlaneBytes(planes);
    const bool latches = writePath_ == WritePath::Latches;
    keepBits_ = Twice(~writePlanes_);
    cpuBits_ = Twice(latches ? 0 : bitMask_ & writePlanes_);
    latchBits_ = Twice(latches ? writePlanes_ : ~bitMask_ & writePlanes_);
    // On the Plain path: by the mask, how the byte goes in, and the one plane.
    constexpr StoreKind M = StoreKind::Mixed, O = StoreKind::OnePlane;
    static constexpr StoreKind kKind[16] = {M, O, O, M, O, M, M, M, O, M, M, M, M, M, M, StoreKind::AllPlanes};
    static constexpr uint8_t kOne[16] = {0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    // The tables are indexed by the map mask: 1, 2, 4 and 8 are the single planes 0 to 3. Mask 4
    // gives OnePlane with onePlane_ = 2. For other masks onePlane_ is 0 and carries no meaning.
    storeKind_ = writePath_ == WritePath::Plain ? kKind[planes] : M;
    onePlane_ = kOne[planes];
    // Points into vram_, so that vector must keep its buffer for the life of the device.
    onePlaneBytes_ = vram_.data() + onePlane_;
    // The store functions are picked from planarStore_, storeKind_ and onePlane_, so all three
    // must be up to date by now.
    store32 = !planarStore_ || storeKind_ != StoreKind::OnePlane ? StoreGeneral32
              : onePlane_ == 2                                     ? StoreOnePlane32<true>
                                                                   : StoreOnePlane32<false>;
    store8 = !planarStore_                           ? StoreGeneral8
             : storeKind_ == StoreKind::OnePlane    ? StoreQuick8<OnePlane8>
             : storeKind_ == StoreKind::AllPlanes   ? StoreQuick8<AllPlanes8>
                                                    : StoreQuick8<Mixed8>;
    // The first mask serves even addresses (planes 0 and 2), the second odd ones (planes 1 and 3),
    // each cut down to the planes the map mask allows.
    oddEvenPlanes_ = {writePlanes_ & 0x00FF00FFu, writePlanes_ & 0xFF00FF00u};
}

// With set/reset enabled the mask can change the path: if gc_[1] is 1, going from mask 0Fh to 0Eh
// stops writing plane 0, so a store that needed the general path can become Plain. Otherwise only
// the plane masks need rebuilding, and only when the value really differs.
void Vga::mapMaskChanged() {
    // The paths themselves depend on the map mask only through set/reset.
    if (gc_[1] & 0x0F) choosePaths();
    else if ((seq_[2] & 0x0F) != mapMask_) choosePlanes();
}

// The timer callbacks hold this object's address, so the machine must let go of both timers before
// the object is gone.
Vga::~Vga() {
    m_.removeTimer(&frameTimer_);
    m_.removeTimer(&statusTimer_);
}

// Writes one plane directly, past the map mask, write modes and latches; p must be 0 to 3. Like
// every store it advances writes_, without which endLine could reuse a stale line, and keeps the
// copy of plane 2 in step.
void Vga::setPlane(int p, uint16_t offset, uint8_t v) {
    catchUp();
    ++writes_;
    vram_[size_t(offset) * 4 + size_t(p)] = v;
    if (p == 2) {
        plane2_[offset] = v;
        ++fontWrites_;
    }
}

// ---------------------------------------------------------------- memory

uint32_t Vga::planeOffset(uint32_t linear, int& plane, bool& ok) const {
    // The subtraction is unsigned, so an address below the window wraps to a huge value and the
    // single comparison rejects both sides.
    uint32_t a;
    switch ((gc_[6] >> 2) & 3) {
    case 0: a = linear - 0xA0000; ok = a < 0x20000; break;
    case 1: a = linear - 0xA0000; ok = a < 0x10000; break;
    case 2: a = linear - 0xB0000; ok = a < 0x8000; break;
    default: a = linear - 0xB8000; ok = a < 0x8000; break;
    }
    // The two low bits are cleared rather than shifted out, so chained bytes use every fourth
    // offset of each plane: A0005h is plane 1 at offset 4.
    if (seq_[4] & 0x08) {  // chain-4: the low two address bits pick the plane
        plane = int(a & 3);
        return a & 0xFFFC;
    }
    if (!(seq_[4] & 0x04)) {  // odd/even: bit 0 picks plane 0/2 or 1/3
        plane = int(a & 1);
        return a & 0xFFFE;
    }
    // -1 tells the caller that the address selects no plane and the map mask or read map decides.
    plane = -1;
    return a & 0xFFFF;
}

// Every read inside the window loads all four plane bytes into latch_, whichever byte is returned,
// because later stores may draw on them. A read outside gives FFh and leaves the latches alone.
uint8_t Vga::memRead(uint32_t linear) {
    if (planarRead_) {
        int32_t off = planarOffset(linear);
        if (off < 0) return 0xFF;
        std::memcpy(&latch_, &vram_[size_t(off) * 4], 4);
        return uint8_t(latch_ >> (8 * (gc_[4] & 3)));
    }
    if (chain4Read_) {
        int32_t a = planarOffset(linear);
        if (a < 0) return 0xFF;
        std::memcpy(&latch_, &vram_[size_t(a & 0xFFFC) * 4], 4);
        return uint8_t(latch_ >> (8 * (a & 3)));
    }
    int plane;
    bool ok;
    uint32_t off = planeOffset(linear, plane, ok);
    if (!ok) return 0xFF;
    std::memcpy(&latch_, &vram_[size_t(off) * 4], 4);
    // A result bit is 1 where every plane cared about matches the compare colour. With compare 5
    // and all planes cared about, planes 0 and 2 are ANDed as they are and planes 1 and 3
    // inverted, so just the pixels of colour 5 give 1. With no plane cared about the answer is
    // FFh.
    if (gc_[5] & 0x08) {  // read mode 1: colour compare
        uint8_t cmp = gc_[2] & 0x0F, care = gc_[7] & 0x0F;
        uint8_t result = 0xFF;
        for (int p = 0; p < 4; ++p) {
            if (!(care & (1 << p))) continue;
            uint8_t b = uint8_t(latch_ >> (8 * p));
            result &= (cmp & (1 << p)) ? b : uint8_t(~b);
        }
        return result;
    }
    int p;
    // In chain-4 the address has already chosen the plane and the read map select is ignored;
    // odd/even reads use only its bit 1.
    if (seq_[4] & 0x08) p = plane;
    else if (gc_[5] & 0x10) p = (gc_[4] & 2) | (plane & 1);
    else p = gc_[4] & 3;
    return uint8_t(latch_ >> (8 * p));
}

// Works out the four plane bytes one CPU byte produces under the current write mode, as a word
// laid out like latch_. It stores nothing and does not apply the map mask; the callers do that.
uint32_t Vga::writeData(uint8_t v) const {
    uint8_t rot = gc_[3] & 7;
    uint8_t op = (gc_[3] >> 3) & 3;
    uint32_t mask = Replicate(gc_[8]);
    uint32_t data;
    switch (gc_[5] & 3) {
    case 0: {
        // Rotates right: 81h by 1 becomes C0h. With a count of 0 the left shift by 8 falls out of
        // the cast and v is unchanged.
        v = uint8_t((v >> rot) | (v << (8 - rot)));
        data = Replicate(v);
        // Planes enabled for set/reset take a solid FFh or 00h from gc_[0] in place of the CPU
        // byte.
        uint32_t en = PlaneBytes(gc_[1]);
        data = (data & ~en) | (PlaneBytes(gc_[0]) & en);
        break;
    }
    // Returns early because this mode bypasses the logic operation and the bit mask.
    case 1: return latch_;
    // The low four bits act as a colour: bit i fills the whole of plane i.
    case 2: data = PlaneBytes(v); break;
    default:
        v = uint8_t((v >> rot) | (v << (8 - rot)));
        // Here the rotated CPU byte only narrows the bit mask; the colour comes from set/reset on
        // all four planes, whatever gc_[1] enables.
        mask &= Replicate(v);
        data = PlaneBytes(gc_[0]);
        break;
    }
    switch (op) {
    case 1: data &= latch_; break;
    case 2: data |= latch_; break;
    case 3: data ^= latch_; break;
    default: break;
    }
    // Bits outside the mask come from the latches, not from memory. With bit mask 80h only the
    // leftmost pixel takes new data, and the other seven keep their colours only if the program
    // read this address first.
    return (data & mask) | (latch_ & ~mask);
}

void Vga::memWrite(uint32_t linear, uint8_t v) {
    if (planar_) {
        int32_t off = planarOffset(linear);
        if (off < 0) return;
        // Before the store: lines already passed must be drawn with the bytes they had.
        catchUp();
        ++writes_;
        ++fontWrites_;
        if (planarStore_) storeFastRun(uint32_t(off), 1, [v](size_t) { return v; });
        else storePlanar(uint32_t(off), writeData(v));
        return;
    }
    if (chain4Write_ || oddEvenWrite_) {
        int32_t a = planarOffset(linear);
        if (a >= 0) storeInterleaved(uint32_t(a), 1, [v](size_t) { return v; });
        return;
    }
    int plane;
    bool ok;
    uint32_t off = planeOffset(linear, plane, ok);
    if (!ok) return;
    catchUp();
    uint8_t planes = seq_[2] & 0x0F;
    // The address narrows the map mask, never widens it. In odd/even mode with mask 3, an odd
    // address leaves 3 & 0Ah = 2, so the byte goes to plane 1, the attribute plane of text.
    if (seq_[4] & 0x08) planes &= uint8_t(1 << plane);
    else if (!(seq_[4] & 0x04)) planes &= plane ? 0x0A : 0x05;
    // Nothing will change, so the counters stay put and lines kept from the last frame remain
    // usable.
    if (!planes) return;
    ++writes_;
    uint32_t data = writeData(v);
    uint8_t* dst = &vram_[size_t(off) * 4];
    // Comes before the full-mask shortcut below, which returns and would otherwise leave plane2_
    // behind.
    if (planes & 4) {
        plane2_[off] = uint8_t(data >> 16);
        ++fontWrites_;
    }
    if (planes == 0x0F) {
        std::memcpy(dst, &data, 4);
        return;
    }
    for (int p = 0; p < 4; ++p)
        if (planes & (1 << p)) dst[p] = uint8_t(data >> (8 * p));
}

// Clips a run to the window. first and last are indexes into the caller's buffer, and off is the
// plane offset of byte first. For the window at B8000h, four bytes from B7FFEh give first 2, last
// 4, off 0. An empty run, or one wholly outside, returns false and leaves the outputs unset.
bool Vga::windowRun(uint32_t linear, size_t n, size_t& first, size_t& last, uint32_t& off) const {
    // The run stays inside one 64 KB region; the window starts at a region
    // start or at B8000h, and ends at a region end or at B8000h.
    uint64_t a = uint64_t(linear), b = a + n, wa = windowBase_, wb = wa + windowSize_;
    uint64_t lo = std::max(a, wa), hi = std::min(b, wb);
    if (lo >= hi) return false;
    first = size_t(lo - a);
    last = size_t(hi - a);
    off = uint32_t(lo - wa) & 0xFFFF;
    return true;
}

void Vga::memReadBlock(uint32_t linear, uint8_t* dst, size_t n) {
    size_t first, last;
    uint32_t off;
    // Bytes that fall outside the window read as FFh, just as in memRead.
    if (chain4Read_ && windowRun(linear, n, first, last, off)) {
        std::memset(dst, 0xFF, first);
        std::memset(dst + last, 0xFF, n - last);
        for (size_t i = first; i < last; ++i) dst[i] = vram_[Chain4Index(off + uint32_t(i - first))];
        // Leaves the latches as single reads would have: holding the word of the last byte read.
        std::memcpy(&latch_, &vram_[size_t((off + (last - first) - 1) & 0xFFFC) * 4], 4);
        return;
    }
    if (!planarRead_ || !windowRun(linear, n, first, last, off)) return MemoryDevice::memReadBlock(linear, dst, n);
    std::memset(dst, 0xFF, first);
    std::memset(dst + last, 0xFF, n - last);
    // Starts at the byte of the plane chosen by the read map and steps four bytes, one word per
    // address.
    const uint8_t* src = &vram_[size_t(off) * 4 + (gc_[4] & 3)];
    for (size_t i = first; i < last; ++i, src += 4) dst[i] = *src;
    std::memcpy(&latch_, &vram_[size_t(off + (last - first) - 1) * 4], 4);
}

void Vga::memWriteBlock(uint32_t linear, const uint8_t* src, size_t n) {
    // Latched writes go byte by byte in any case: each stores the latches
    // the read before it left, so overlapping copies replicate.
    size_t first, last;
    uint32_t off;
    if (!windowRun(linear, n, first, last, off)) return;  // stores outside the window go nowhere
    if (chain4Write_ || oddEvenWrite_) {
        // The pointer is moved on by first so that index 0 is the first byte that lands in the
        // window.
        storeInterleaved(off, last - first, [src = src + first](size_t i) { return src[i]; });
        return;
    }
    if (!planar_) return MemoryDevice::memWriteBlock(linear, src, n);
    catchUp();
    ++writes_;
    ++fontWrites_;
    // No read between the bytes: every store sees the same latches.
    if (planarStore_) storeFastRun(off, last - first, BlockBytes{src + first});
    else
        for (size_t i = first; i < last; ++i) storePlanar(off + uint32_t(i - first), writeData(src[i]));
}

void Vga::memFill(uint32_t linear, uint8_t v, size_t n) {
    size_t first, last;
    uint32_t off;
    if (!windowRun(linear, n, first, last, off)) return;  // stores outside the window go nowhere
    if (chain4Write_ || oddEvenWrite_) {
        storeInterleaved(off, last - first, [v](size_t) { return v; });
        return;
    }
    if (!planar_) return MemoryDevice::memFill(linear, v, n);
    catchUp();
    ++writes_;
    ++fontWrites_;
    // The latches do not change during a fill: every byte stores the same.
    if (planarStore_) return storeFastRun(off, last - first, [v](size_t) { return v; });
    uint32_t data = writeData(v);
    for (size_t i = first; i < last; ++i) storePlanar(off + uint32_t(i - first), data);
}

// Swaps a buffer with display memory: each byte is stored and replaced by what its address held
// before. The quick way needs the whole run inside the window; comparing n with the room left
// after a cannot overflow, and an address below the window has wrapped to a large a. Anything else
// goes byte by byte through the base class.
void Vga::memExchangeBlock(uint32_t linear, uint8_t* bytes, size_t n) {
    const uint32_t a = linear - windowBase_;
    if (!planarRead_ || !planarStore_ || a >= windowSize_ || n > windowSize_ - a)
        return MemoryDevice::memExchangeBlock(linear, bytes, n);
    // An empty run must leave latch_ alone; the assignment at the end would clear it.
    if (n == 0) return;
    catchUp();
    ++writes_;
    ++fontWrites_;
    // Each store takes the latches its own read loaded: the plane bytes it
    // replaces, kept where the byte's bits do not go.
    const uint32_t keep = uint32_t(keepBits_ | latchBits_), cpu = uint32_t(cpuBits_);
    const unsigned shift = 8 * (gc_[4] & 3);
    const uint32_t off = a & 0xFFFF;
    uint8_t* dst = &vram_[size_t(off) * 4];
    uint8_t* font = &plane2_[off];
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i, dst += 4) {
        std::memcpy(&w, dst, 4);
        // bytes[i] is used here before its slot is overwritten with the old plane byte from w.
        const uint32_t stored = (w & keep) | (Replicate(bytes[i]) & cpu);
        std::memcpy(dst, &stored, 4);
        font[i] = uint8_t(stored >> 16);
        bytes[i] = uint8_t(w >> shift);
    }
    latch_ = w;
}

void Vga::memCopyBlock(uint32_t dst, uint32_t src, size_t n) {
    const uint32_t a = dst - windowBase_, b = src - windowBase_;
    if (!planarRead_ || !planarStore_ || a >= windowSize_ || n > windowSize_ - a || b >= windowSize_ ||
        n > windowSize_ - b)
        return MemoryDevice::memCopyBlock(dst, src, n);
    catchUp();
    ++writes_;
    ++fontWrites_;
    // Each read loads the latches and gives its plane's byte; the store
    // takes that byte through the bit mask and the latches elsewhere.  One
    // byte after the other: an overlapping copy reads what it stored.
    const uint32_t keep = uint32_t(keepBits_), cpu = uint32_t(cpuBits_), fromLatches = uint32_t(latchBits_);
    const unsigned shift = 8 * (gc_[4] & 3);
    const uint32_t to = a & 0xFFFF, from = b & 0xFFFF;
    // A byte-by-byte copy to a higher, overlapping address repeats its source: from 0 to 1 with n
    // = 3 spreads word 0 over words 1, 2 and 3. memmove would shift the original words instead, so
    // that overlap is left to the loop. Copying downwards gives the same result either way.
    if (n && keep == 0 && cpu == 0 && (to < from || to >= from + n)) {
        // All four planes from the latches, and no read sees a byte the copy
        // stored: the planes move as they are.
        std::memmove(&vram_[size_t(to) * 4], &vram_[size_t(from) * 4], n * 4);
        std::memmove(&plane2_[to], &plane2_[from], n);
        // Still the original word after the move: when the destination starts lower it also ends
        // before this last source word, and otherwise the two runs do not meet. n is not zero
        // here, so the index does not wrap.
        std::memcpy(&latch_, &vram_[size_t(from + n - 1) * 4], 4);
        return;
    }
    uint32_t latch = latch_;
    for (size_t i = 0; i < n; ++i) {
        // Memory is read afresh on each turn, since an earlier turn may have stored at this
        // offset.
        std::memcpy(&latch, &vram_[size_t(from + i) * 4], 4);
        uint8_t* d = &vram_[size_t(to + i) * 4];
        uint32_t w;
        std::memcpy(&w, d, 4);
        w = (w & keep) | (Replicate(uint8_t(latch >> shift)) & cpu) | (latch & fromLatches);
        std::memcpy(d, &w, 4);
        plane2_[to + i] = uint8_t(w >> 16);
    }
    latch_ = latch;
}

// ---------------------------------------------------------------- ports

uint8_t Vga::portIn(uint16_t port) {
    if (port == statusPort()) return inputStatus();  // polled: first
    return portInOther(port);
}

uint8_t Vga::portInOther(uint16_t port) {
    bool colour = misc_ & 1;
    // Bit 0 of misc_ decides whether the CRTC and status ports answer at 3Bxh or 3Dxh; the other
    // range reads as FFh.
    if ((port >= 0x3B0 && port <= 0x3BF && colour) || (port >= 0x3D0 && port <= 0x3DF && !colour)) return 0xFF;
    switch (port) {
    case 0x3C0: return uint8_t(attrIndex_ | (attrPas_ ? 0x20 : 0));
    case 0x3C1: return attrIndex_ < 0x15 ? attr_[attrIndex_] : 0;
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return seqIndex_;
    case 0x3C5: return seqIndex_ < 5 ? seq_[seqIndex_] : 0xFF;
    case 0x3C6: return pelMask_;
    case 0x3C7: return dacReading_ ? 0x03 : 0x00;
    case 0x3C8: return dacWrite_;
    case 0x3C9: {
        // Three reads return the three components of one entry, then the index moves on, so a
        // program can read the whole table after setting the index once.
        uint8_t v = dac_[dacRead_][dacReadStep_];
        if (++dacReadStep_ == 3) {
            dacReadStep_ = 0;
            ++dacRead_;
        }
        return v;
    }
    case 0x3CA: return featureControl_;
    case 0x3CC: return misc_;
    case 0x3CE: return gcIndex_;
    case 0x3CF: return gcIndex_ < 9 ? gc_[gcIndex_] : 0xFF;
    case 0x3B4: case 0x3D4: return crtcIndex_;
    case 0x3B5: case 0x3D5: return crtcIndex_ < 25 ? crtc_[crtcIndex_] : 0xFF;
    default: return 0xFF;  // input status came first
    }
}

uint8_t Vga::inputStatus() {
    // Reading the status makes the next write to 3C0h an index again; programs depend on this to
    // get the port into a known state.
    attrData_ = false;
    // Programs poll this port; the line under the beam is kept at hand.
    const Time now = m_.now();
    if (now < statusLineStart_ || now >= statusLineEnd_) findStatusLine(now);
    uint8_t v = 0;
    // Bit 0 is set whenever the beam is outside the displayed dots, including all lines below the
    // picture; bit 3 is set only during the vertical retrace lines.
    if (statusLine_ >= displayLines_ || now >= statusDisplayEnd_) v |= 0x01;
    if (statusLine_ >= retraceStart_ && statusLine_ < retraceEnd_) v |= 0x08;
    return v;
}

void Vga::findStatusLine(Time now) {
    // Works for the very next line only. If the beam has moved further, the guess made here is
    // discarded and everything is computed by division below.
    if (statusKnown_ && fastPaths_ && now >= statusLineEnd_) {
        // Mostly the line after the one seen last (a poll moved on to its
        // start): its times by additions.
        statusLineStart_ = statusLineEnd_;
        statusFraction_ = statusEndFraction_;
        statusLine_ = statusLine_ + 1 == frameLines_ ? 0 : statusLine_ + 1;
        setStatusTimes();
        if (now < statusLineEnd_) return;
    }
    const uint64_t d = dotsBy(now);
    const uint64_t inFrame = d % frameDots_;
    statusLine_ = int(inFrame / uint64_t(lineDots_));
    const uint64_t lineStart = d - inFrame % uint64_t(lineDots_);
    // EventTime(epoch_, lineStart, clockHz_), and what its division left.
    const unsigned __int128 p = (unsigned __int128)lineStart * kPicosPerSecond;
    const uint64_t q = Div128(p, clockHz_);
    statusLineStart_ = epoch_ + q;
    // The remainder, in units of 1/clockHz_ of a time unit. Keeping it lets later lines be reached
    // by addition with exactly the result the division would give, so no error builds up.
    statusFraction_ = uint64_t(p - (unsigned __int128)q * clockHz_);
    statusKnown_ = true;
    setStatusTimes();
}

void Vga::setStatusTimes() {
    uint64_t unused;
    statusDisplayEnd_ = Later(statusLineStart_, statusFraction_, displaySpan_, unused);
    // The line end keeps its fraction because the next line starts from it; the display end is
    // never extended, so its fraction is dropped.
    statusLineEnd_ = Later(statusLineStart_, statusFraction_, lineSpan_, statusEndFraction_);
}

// Adds a span to a time held as whole units plus a fraction over clockHz_. Both fractions are
// below clockHz_, so at most one unit carries: with clockHz_ 3, a fraction of 2 plus a span of 3
// and 1/3 moves t by 4 and leaves 0.
Time Vga::Later(Time t, uint64_t fraction, const DotSpan& span, uint64_t& laterFraction) const {
    uint64_t f = fraction + span.fraction;
    Time later = t + span.whole;
    if (f >= clockHz_) {
        f -= clockHz_;
        ++later;
    }
    laterFraction = f;
    return later;
}

// Tells until when a repeated read of the status port would return the same value; 0 promises
// nothing.
Time Vga::readStableUntil(uint16_t port) {
    if (port != statusPort()) return 0;
    // The read just made left the line under the beam at hand.
    const Time now = m_.now();
    if (now < statusLineStart_ || now >= statusLineEnd_) return 0;
    // While dots are displayed, bit 0 changes at the end of the display part. Otherwise the value
    // holds at least to the end of the line, which is a cautious answer during blanking.
    return statusLine_ < displayLines_ && now < statusDisplayEnd_ ? statusDisplayEnd_ : statusLineEnd_;
}

void Vga::portOut(uint16_t port, uint8_t v) {
    // The map mask and the DAC's data come often and change nothing drawn:
    // straight to them.
    if (port == 0x3C5 && seqIndex_ == 2) {
        catchUp();
        seq_[2] = v;
        return mapMaskChanged();
    }
    if (port == 0x3C9) {
        catchUp();
        return dacData(v);
    }
    portOutOther(port, v);
}

void Vga::portOutOther(uint16_t port, uint8_t v) {
    bool colour = misc_ & 1;
    if ((port >= 0x3B0 && port <= 0x3BF && colour) || (port >= 0x3D0 && port <= 0x3DF && !colour)) return;
    // Ahead of every register change, so that the lines already passed are drawn under the old
    // values.
    catchUp();
    // Writes that can change the pixels drawn; the DAC changes only the
    // colours and the index ports and the CPU-side registers nothing shown.
    bool shown = !(port >= 0x3C6 && port <= 0x3C9) && port != 0x3C4 && port != 0x3CE && port != 0x3CF &&
                 port != 0x3B4 && port != 0x3D4 && !(port == 0x3C5 && seqIndex_ != 1 && seqIndex_ != 3);
    // Graphics lines compare writes_ and text lines regWrites_, so a change to the picture has to
    // advance both. Palette changes need neither, because the frame stores pixel numbers and keeps
    // the colours apart.
    if (shown) {
        ++writes_;
        ++regWrites_;
    }
    switch (port) {
    case 0x3C0:
        if (!attrData_) {
            attrIndex_ = v & 0x1F;
            attrPas_ = v & 0x20;
        } else if (attrIndex_ < 0x15 && (attrIndex_ >= 0x10 || !attrPas_)) {
            // The palette registers take writes only while the screen is
            // off the palette (address source clear).
            attr_[attrIndex_] = v;
        }
        // The port alternates between index and data, even when the data write was ignored.
        attrData_ = !attrData_;
        break;
    case 0x3C2:
        misc_ = v;
        timingChanged();
        break;
    case 0x3C4: seqIndex_ = v & 7; break;
    case 0x3C5:
        if (seqIndex_ < 5) {
            seq_[seqIndex_] = v;
            if (seqIndex_ == 1) timingChanged();
            choosePaths();  // the map mask (index 2) took the quick way above
        }
        break;
    case 0x3C6:
        pelMask_ = v;
        // The mask is folded into rgb_ so that drawing can look pixels up directly: with v = 0Fh,
        // pixel 35h shows DAC entry 5.
        for (int i = 0; i < 256; ++i) {
            const auto& c = dac_[size_t(i & v)];
            rgb_[size_t(i)] = (Expand6(c[0]) << 16) | (Expand6(c[1]) << 8) | Expand6(c[2]);
        }
        paletteDirty_ = true;
        break;
    case 0x3C7:
        dacRead_ = v;
        dacReadStep_ = 0;
        dacReading_ = true;
        break;
    case 0x3C8:
        dacWrite_ = v;
        dacWriteStep_ = 0;
        dacReading_ = false;
        break;
    case 0x3CE: gcIndex_ = v & 0x0F; break;
    case 0x3CF:
        if (gcIndex_ < 9) gc_[gcIndex_] = v;
        choosePaths();
        break;
    case 0x3B4: case 0x3D4: crtcIndex_ = v & 0x1F; break;
    case 0x3B5: case 0x3D5: {
        uint8_t i = crtcIndex_;
        if (i >= 25) break;
        if (i <= 7 && (crtc_[0x11] & 0x80)) {
            // Write protect: only the line compare bit of the overflow passes.
            if (i == 7) crtc_[7] = uint8_t((crtc_[7] & ~0x10) | (v & 0x10));
            break;
        }
        crtc_[i] = v;
        // These are the registers timingChanged reads. The start address in 0Ch and 0Dh needs no
        // action here, as scanTo picks it up at the retrace.
        if (i <= 7 || (i >= 0x10 && i <= 0x12)) timingChanged();
        break;
    }
    case 0x3BA: case 0x3DA: featureControl_ = v; break;
    default: break;
    }
}

// Commits the three collected components as one entry, so a half-written colour is never shown,
// and steps to the next index.
void Vga::dacEntry() {
    dacWriteStep_ = 0;
    dac_[dacWrite_] = dacPending_;
    uint32_t c = (Expand6(dacPending_[0]) << 16) | (Expand6(dacPending_[1]) << 8) | Expand6(dacPending_[2]);
    if (pelMask_ == 0xFF) {
        rgb_[dacWrite_] = c;
    } else {
        // Under a mask several pixel values share one entry: with mask 0Fh, a write to entry 5
        // recolours 05h, 15h and so on to F5h. A write to entry 25h recolours none, yet stays in
        // dac_ for when the mask changes.
        for (int i = 0; i < 256; ++i)
            if ((i & pelMask_) == dacWrite_) rgb_[size_t(i)] = c;
    }
    paletteDirty_ = true;
    ++dacWrite_;
}

// ---------------------------------------------------------------- timing

uint64_t Vga::dotsBy(Time t) const {
    // The last dot whose start time (EventTime) is not after t.
    if (t < epoch_) return 0;
    // Dot k starts at its exact time rounded down, so it has begun by t when k * kPicosPerSecond
    // is less than (t - epoch_ + 1) * clockHz_. In small numbers, with 10 time units a second and
    // 3 dots, dot 1 starts at 3: time 2 gives 8 / 10 = 0 and time 3 gives 11 / 10 = 1.
    return MulMinusOneDiv(t - epoch_ + 1, clockHz_, kPicosPerSecond);
}

void Vga::beam(int& line, int& dot) const {
    uint64_t inFrame = dotsBy(m_.now()) % frameDots_;
    line = int(inFrame / uint64_t(lineDots_));
    dot = int(inFrame % uint64_t(lineDots_));
}

// Derives the beam's geometry from the registers. The power-on values give (5Fh + 5) * 9 = 900
// dots a line, 720 of them displayed, and 1BFh + 2 = 449 lines, of which 18Fh + 1 = 400 are
// displayed. Register 7 supplies the upper bits of the vertical counts.
void Vga::timingChanged() {
    uint64_t hz = ((misc_ >> 2) & 3) == 1 ? kClock28 : kClock25;
    int cw = (seq_[1] & 1) ? 8 : 9;
    if (seq_[1] & 0x08) cw *= 2;
    uint8_t ov = crtc_[7];
    int lineChars = crtc_[0] + 5;
    int hde = std::min(crtc_[1] + 1, lineChars);
    int vt = (crtc_[6] | ((ov & 0x01) << 8) | ((ov & 0x20) << 4)) + 2;
    int vde = std::min((crtc_[0x12] | ((ov & 0x02) << 7) | ((ov & 0x40) << 3)) + 1, vt);
    int vrs = crtc_[0x10] | ((ov & 0x04) << 6) | ((ov & 0x80) << 2);
    // Only the low four bits of the retrace end are programmed, so the length is their distance
    // from the start modulo 16: start 19Ch and end Eh give 2 lines, 412 and 413. A distance of 0
    // means the full 16.
    int vreLen = ((crtc_[0x11] & 0x0F) - vrs) & 0x0F;
    if (vreLen == 0) vreLen = 16;
    int newLineDots = lineChars * cw, newDisplayDots = hde * cw;
    // Rewriting the same values must not disturb the beam or the frame being drawn.
    if (hz == clockHz_ && newLineDots == lineDots_ && newDisplayDots == displayDots_ && vt == frameLines_ &&
        vde == displayLines_ && vrs == retraceStart_ && vrs + vreLen == retraceEnd_ && timingValid_)
        return;
    // Keep the beam where it is; the counters run on with the new values.
    int line = 0, dot = 0;
    // Read with the old geometry, before the new values are stored below.
    if (timingValid_) beam(line, dot);
    timingValid_ = true;
    clockHz_ = hz;
    lineDots_ = newLineDots;
    displayDots_ = newDisplayDots;
    frameLines_ = vt;
    displayLines_ = vde;
    retraceStart_ = vrs;
    retraceEnd_ = vrs + vreLen;
    frameDots_ = uint64_t(lineDots_) * uint64_t(frameLines_);
    line = std::min(line, frameLines_ - 1);
    dot = std::min(dot, lineDots_ - 1);
    uint64_t pos = uint64_t(line) * uint64_t(lineDots_) + uint64_t(dot);
    Time now = m_.now();
    Time back = EventTime(0, pos, clockHz_);
    // Moves the epoch so that the same line and dot fall at this moment; epoch_ then marks the
    // start of the current frame, which is why frameNo_ restarts at 0. If the clock has not yet
    // run that long, a new frame begins now and its scan state is cleared.
    if (back <= now) {
        epoch_ = now - back;
    } else {
        epoch_ = now;
        frameStarted_ = false;
        nextLine_ = 0;
        retraceDone_ = false;
    }
    frameNo_ = 0;
    nextEvent_ = 0;  // re-evaluate at the next catch-up
    // An empty interval holds no time, so the next status read has to find its line anew.
    statusLineStart_ = statusLineEnd_ = 0;
    statusKnown_ = false;
    const auto span = [this](int dots) {
        // A line has at most 260 characters of 18 dots, 4680 in all, so the product fits 64 bits
        // easily.
        const uint64_t p = uint64_t(dots) * kPicosPerSecond;
        return DotSpan{p / clockHz_, p % clockHz_};
    };
    lineSpan_ = span(lineDots_);
    displaySpan_ = span(displayDots_);
    armFrameTimer();
    armStatusTimer();
}

// Keeps a timer on the next edge of vertical retrace, rearming itself each time it fires. With the
// power-on geometry the edges are dots 370800 and 372600 of the frame; at dot 371000 the next is
// 372600, and past that it is the start in the following frame. An empty retrace, or one running
// past the frame, has no such edges and disarms it.
void Vga::armStatusTimer() {
    if (!frameDots_ || retraceStart_ >= retraceEnd_ || retraceEnd_ > frameLines_) {
        m_.disarm(statusTimer_);
        return;
    }
    uint64_t d = dotsBy(m_.now());
    uint64_t base = d - d % frameDots_;
    uint64_t start = base + uint64_t(retraceStart_) * uint64_t(lineDots_);
    uint64_t end = base + uint64_t(retraceEnd_) * uint64_t(lineDots_);
    uint64_t next = d < start ? start : d < end ? end : start + frameDots_;
    m_.arm(statusTimer_, EventTime(epoch_, next, clockHz_));
}

// Fires when the last displayed line has been scanned, so frames are completed even if the program
// never touches the VGA. Once that point has passed, the target is the next frame's.
void Vga::armFrameTimer() {
    uint64_t base = frameNo_ * frameDots_;
    uint64_t done = base + uint64_t(displayLines_ - 1) * uint64_t(lineDots_) + uint64_t(displayDots_);
    if (frameStarted_ && nextLine_ >= displayLines_) done += frameDots_;
    m_.arm(frameTimer_, EventTime(epoch_, done, clockHz_));
}

// Processes every event up to now in time order: the end of the display part of each line, and the
// retrace that latches the start address. nextEvent_ is left at the first event still ahead.
// Register and memory values read here hold for the whole stretch, because each change was
// preceded by a catch-up.
void Vga::scanTo() {
    Time now = m_.now();
    uint64_t d = dotsBy(now);
    for (;;) {
        uint64_t base = frameNo_ * frameDots_;
        if (!frameStarted_) {
            if (base > d) {
                nextEvent_ = EventTime(epoch_, base, clockHz_);
                break;
            }
            startFrame();
            frameStarted_ = true;
            // A frame not drawn has one event: the end of its last line.
            if (!drawThis_ && nextLine_ < displayLines_ - 1) nextLine_ = displayLines_ - 1;
        }
        uint64_t lineEv = nextLine_ < displayLines_
                              ? base + uint64_t(nextLine_) * uint64_t(lineDots_) + uint64_t(displayDots_)
                              : kNever;
        uint64_t rtEv = !retraceDone_ && retraceStart_ < frameLines_ ? base + uint64_t(retraceStart_) * uint64_t(lineDots_)
                                                                     : kNever;
        uint64_t ev = std::min(lineEv, rtEv);
        // Neither kind of event is left in this frame: move to the next one and test it against
        // the same moment, so that a long gap is worked off frame by frame.
        if (ev == kNever) {
            ++frameNo_;
            frameStarted_ = false;
            nextLine_ = 0;
            retraceDone_ = false;
            continue;
        }
        if (ev > d) {
            nextEvent_ = EventTime(epoch_, ev, clockHz_);
            break;
        }
        // If a line end and the retrace fall on the same dot the line goes first; the retrace is
        // then handled on the next turn.
        if (ev == lineEv) {
            eventTime_ = EventTime(epoch_, ev, clockHz_);
            if (drawThis_) endLine(nextLine_);
            if (++nextLine_ == displayLines_) finishFrame(nextLine_);
        } else {
            // beginFrame starts from this latched value, so an address programmed during the
            // picture shows only after the next retrace.
            startLatched_ = uint16_t((crtc_[0x0C] << 8) | crtc_[0x0D]);
            retraceDone_ = true;
        }
    }
    armFrameTimer();
}

// Draws the whole picture as it would look if nothing changed from now on, without disturbing the
// frame under way.
VgaFrame Vga::screenStays() {
    catchUp();
    // The next retrace latches the start address as it is programmed now.
    const uint16_t latched = startLatched_;
    startLatched_ = uint16_t((crtc_[0x0C] << 8) | crtc_[0x0D]);
    VgaFrame f = drawFromState(false);
    startLatched_ = latched;
    return f;
}

// Runs the real scan-out ahead of time and then undoes it. Whatever beginFrame, endLine or
// drawLine change must be saved here and put back below; a new piece of scan state left out would
// corrupt the frame in progress. With underWay the lines already drawn are kept and the rest
// added, otherwise the frame starts from the top.
VgaFrame Vga::drawFromState(bool underWay) {
    bool drawThis = drawThis_;
    // Scan the rest of the frame now, then put the scan-out back as it was.
    VgaFrame keep = frames_[size_t(drawing_)];
    auto keys = lineKeys_[size_t(drawing_)];
    auto cells = lineCells_[size_t(drawing_)];
    auto row = std::make_unique<TextRow>(textRow_);
    uint32_t rowAddress = rowAddress_;
    int rowScan = rowScan_;
    bool doubleHalf = doubleHalf_, textRowPending = textRowPending_, paletteDirty = paletteDirty_;
    uint8_t panNow = panNow_, panLatched = panLatched_, presetLatched = presetLatched_;
    int first = underWay ? nextLine_ : 0;
    if (!underWay) beginFrame();
    drawThis_ = true;
    for (int line = first; line < displayLines_; ++line) endLine(line);
    VgaFrame now = std::move(frames_[size_t(drawing_)]);
    now.number = framesShown_;
    now.time = m_.now();
    frames_[size_t(drawing_)] = std::move(keep);
    lineKeys_[size_t(drawing_)] = std::move(keys);
    lineCells_[size_t(drawing_)] = std::move(cells);
    textRow_ = *row;
    rowAddress_ = rowAddress;
    rowScan_ = rowScan;
    doubleHalf_ = doubleHalf;
    textRowPending_ = textRowPending;
    paletteDirty_ = paletteDirty;
    panNow_ = panNow;
    panLatched_ = panLatched;
    presetLatched_ = presetLatched;
    drawThis_ = drawThis;
    return now;
}

// Composes what a monitor would show now: the current frame down to the beam and the previous one
// beneath it.
VgaFrame Vga::screenShown() {
    catchUp();
    const bool underWay = frameStarted_ && nextLine_ < displayLines_ && drawThis_;
    const int drawn = nextLine_;
    const VgaFrame& last = lastFrame();
    // Skipped frames advance framesShown_ too, so the numbers match only when the last frame to
    // finish was actually drawn.
    const bool lastDrawn = framesShown_ > 0 && last.width > 0 && last.number == framesShown_ - 1;
    // In vertical blanking the last frame; a frame that was not drawn is
    // drawn whole from the state now.
    if (lastDrawn && !(frameStarted_ && nextLine_ < displayLines_)) return last;
    VgaFrame now = drawFromState(underWay);
    // Mixing needs two graphics frames of the same shape; text is returned wholly from the current
    // state.
    if (!underWay || !lastDrawn || last.width != now.width || last.height != now.height ||
        last.dotsPerPixel != now.dotsPerPixel || last.text != now.text || now.text)
        return now;
    // Frame lines from the scan lines the beam has passed.
    const int firstOld = now.height * drawn / std::max(1, displayLines_);
    // Each palette of the old frame is appended at its first use and its new index remembered, so
    // lines that shared one still do.
    std::vector<int> mapped(last.palettes.size(), -1);
    for (int y = firstOld; y < now.height; ++y) {
        std::copy_n(&last.pixels[size_t(y) * size_t(last.width)], size_t(last.width),
                    &now.pixels[size_t(y) * size_t(now.width)]);
        const uint16_t lp = last.linePalette[size_t(y)];
        if (lp == VgaFrame::kBlankLine) {
            now.linePalette[size_t(y)] = lp;
            continue;
        }
        if (mapped[lp] < 0) {
            mapped[lp] = int(now.palettes.size());
            now.palettes.push_back(last.palettes[lp]);
        }
        now.linePalette[size_t(y)] = uint16_t(mapped[lp]);
    }
    return now;
}

// ---------------------------------------------------------------- scan-out

void Vga::startFrame() {
    // wantFrame gets the frame's number, start time and duration and may decline it; without a
    // callback every frame is drawn.
    drawThis_ = !wantFrame ||
                wantFrame(framesShown_, EventTime(epoch_, frameNo_ * frameDots_, clockHz_),
                          EventTime(0, frameDots_, clockHz_));
    if (drawThis_) beginFrame();
}

// Panning, preset row scan and start address are sampled once here, so changes to them during the
// picture wait for the next frame.
void Vga::beginFrame() {
    panLatched_ = attr_[0x13] & 0x0F;
    presetLatched_ = crtc_[8] & 0x1F;
    panNow_ = panLatched_;
    // Bits 5 and 6 of register 8 move the start on by up to three addresses.
    rowAddress_ = uint32_t(startLatched_) + ((crtc_[8] >> 5) & 3);
    rowScan_ = presetLatched_;
    doubleHalf_ = false;
    textRowPending_ = true;

    VgaFrame& f = frames_[size_t(drawing_)];
    int hde = displayDots_ / ((seq_[1] & 1) ? 8 : 9) / ((seq_[1] & 0x08) ? 2 : 1);
    bool graphics = attr_[0x10] & 1;
    bool eight = graphics && (attr_[0x10] & 0x40);
    f.startAddress = startLatched_;
    f.presetRowScan = presetLatched_;
    f.text = !graphics;
    // With 80 characters this gives 640 pixels in the 16-colour modes and 320 in the 256-colour
    // mode, where each pixel lasts two dots. Text keeps its real dots, 720 with 9-dot cells.
    f.width = !graphics ? displayDots_ / ((seq_[1] & 0x08) ? 2 : 1) : eight ? hde * 4 : hde * 8;
    f.dotsPerPixel = (eight ? 2 : 1) * ((seq_[1] & 0x08) ? 2 : 1);
    f.height = displayLines_;
    f.pixels.resize(size_t(f.width) * size_t(f.height));
    f.linePalette.assign(size_t(f.height), VgaFrame::kBlankLine);
    f.palettes.clear();
    f.textColumns = f.text ? hde : 0;
    f.textCells.clear();
    // The palette list was just emptied, so the first visible line has to add one; otherwise its
    // index, size - 1, would wrap.
    paletteDirty_ = true;
}

void Vga::finishFrame(int) {
    if (!drawThis_) {
        // A skipped frame still counts, which keeps the cursor and text blinking at the right
        // pace.
        ++framesShown_;
        return;
    }
    VgaFrame& f = frames_[size_t(drawing_)];
    f.number = framesShown_++;
    f.time = eventTime_;
    // The buffers change roles before the callback; f still refers to the frame just finished.
    shown_ = drawing_;
    drawing_ ^= 1;
    if (onFrame) onFrame(f);
}

// Maps a 4-bit pixel to a DAC index. Bits 6 and 7 come from register 14h, and with bit 7 of
// register 10h so do bits 4 and 5: palette value 3Ah with 14h = 06h gives 2Ah, then 6Ah.
uint8_t Vga::attrColour(uint8_t c) const {
    c &= attr_[0x12] & 0x0F;
    uint8_t v = attr_[c] & 0x3F;
    if (attr_[0x10] & 0x80) v = uint8_t((v & 0x0F) | ((attr_[0x14] & 3) << 4));
    return uint8_t(v | ((attr_[0x14] & 0x0C) << 4));
}

void Vga::endLine(int line) {
    drawLine(line);
    // A ten-bit line number. The power-on registers give 3FFh, which lies beyond the picture, so
    // no split occurs.
    int compare = crtc_[0x18] | ((crtc_[7] & 0x10) << 4) | ((crtc_[9] & 0x40) << 3);
    if (line == compare) {
        // Split screen: the next line starts a new display at address 0.
        rowAddress_ = 0;
        rowScan_ = 0;
        doubleHalf_ = false;
        textRowPending_ = true;
        if (attr_[0x10] & 0x20) panNow_ = 0;
        return;
    }
    if (crtc_[9] & 0x80) {
        // With double scanning the first pass returns here and the second advances, so each row
        // scan covers two lines.
        doubleHalf_ = !doubleHalf_;
        if (doubleHalf_) return;
    }
    if (rowScan_ == (crtc_[9] & 0x1F)) {
        rowScan_ = 0;
        // The power-on offset 28h moves on by 80 addresses, one row of 80 characters.
        rowAddress_ += 2u * crtc_[0x13];  // the offset in force at this row end
        textRowPending_ = true;
    } else {
        // Equality, not order, ends a row: a preset beyond the last scan counts up to 31 and wraps
        // to 0 before the row can end.
        rowScan_ = (rowScan_ + 1) & 0x1F;
    }
}

void Vga::drawLine(int line) {
    VgaFrame& f = frames_[size_t(drawing_)];
    if (line >= f.height) return;
    bool graphics = attr_[0x10] & 1;
    // Collected once per character row, and before the blanking test, so the cells are recorded
    // even while the screen is off.
    if (!graphics && textRowPending_ && f.textColumns) {
        for (int c = 0; c < f.textColumns; ++c) {
            const uint8_t* cell = &vram_[size_t(memAddress(rowAddress_ + uint32_t(c))) * 4];
            f.textCells.push_back(uint16_t(cell[0] | (cell[1] << 8)));
        }
    }
    textRowPending_ = false;
    if (!attrPas_ || (seq_[1] & 0x20)) return;  // blanked: stays kBlankLine
    // A palette is added only if the colours changed since the last visible line, so a change
    // halfway down gives the lines below their own palette and leaves those above as they were.
    if (paletteDirty_) {
        f.palettes.push_back(rgb_);
        paletteDirty_ = false;
    }
    f.linePalette[size_t(line)] = uint16_t(f.palettes.size() - 1);
    uint8_t* out = &f.pixels[size_t(line) * size_t(f.width)];
    // A line drawn from the same state as in the frame on screen, with no
    // write to the VGA since, is copied from there (static screens are cheap).
    // Text lines compare their cells instead of counting memory writes, so a
    // change to one character redraws only the lines of its row.
    if (!graphics) updateTextRow();
    LineKey key;
    key.writes = graphics ? writes_ : regWrites_;
    key.font = graphics ? 0 : fontWrites_;
    key.address = rowAddress_;
    key.width = uint16_t(f.width);
    key.scan = uint8_t(rowScan_);
    key.pan = panNow_;
    if (!graphics) {
        // The blink and cursor phases matter only to lines that show them.
        uint32_t cursorAt = uint32_t((crtc_[0x0E] << 8) | crtc_[0x0F]);
        int cs = crtc_[0x0A] & 0x1F, ce = crtc_[0x0B] & 0x1F;
        bool cursorHere = !(crtc_[0x0A] & 0x20) && rowScan_ >= cs && rowScan_ <= ce &&
                          ((cursorAt - rowAddress_) & 0xFFFF) <= uint32_t(textRow_.chars);
        // Zero when the line shows neither cursor nor blinking text, so it can be reused in every
        // phase. Otherwise 1 or 2 tells the cursor phase, which flips every 8 frames, and 4 or 8
        // the text phase, which flips every 16.
        key.phase = uint8_t((cursorHere ? 1 + ((framesShown_ >> 3) & 1) : 0) |
                            (textRow_.anyBlink ? 4 << ((framesShown_ >> 4) & 1) : 0));
    }
    size_t li = size_t(line);
    for (auto& k : lineKeys_) k.resize(size_t(f.height));
    size_t cellBytes = graphics ? 0 : size_t(textRow_.chars + 1) * sizeof(uint16_t);
    if (!graphics)
        for (auto& c : lineCells_) c.resize(size_t(f.height) * kRowCells);
    const VgaFrame& prev = frames_[size_t(shown_)];
    uint16_t* cells = graphics ? nullptr : &lineCells_[size_t(drawing_)][li * kRowCells];
    if (lineKeys_[size_t(shown_)][li] == key && prev.width == f.width && line < prev.height &&
        (graphics || std::memcmp(&lineCells_[size_t(shown_)][li * kRowCells], textRow_.cells, cellBytes) == 0)) {
        std::memcpy(out, &prev.pixels[li * size_t(f.width)], size_t(f.width));
        // Recorded for copied lines too, since the next frame compares with this buffer once it is
        // the one shown.
        lineKeys_[size_t(drawing_)][li] = key;
        if (cells) std::memcpy(cells, textRow_.cells, cellBytes);
        return;
    }
    lineKeys_[size_t(drawing_)][li] = key;
    if (cells) std::memcpy(cells, textRow_.cells, cellBytes);
    uint8_t buf[2048 + 64];
    int produced;
    if (!graphics) {
        drawText(buf, line);
        produced = (crtc_[1] + 1) * ((seq_[1] & 1) ? 8 : 9);
    } else if (attr_[0x10] & 0x40) {
        drawGraphics256(buf);
        produced = (crtc_[1] + 1) * 4;
    } else {
        drawGraphics16(buf);
        produced = (crtc_[1] + 1) * 8;
    }
    int n = std::min(produced, f.width);
    std::memcpy(out, buf, size_t(n));
    if (n < f.width) std::memset(out + n, 0, size_t(f.width - n));
}

void Vga::drawGraphics256(uint8_t* out) {
    int chars = std::min(crtc_[1] + 1, 500);
    // The register counts dots and a pixel is two dots wide: a value of 4 skips 2 pixels.
    int pan = (panNow_ >> 1) & 3;
    uint8_t tmp[2048 + 16];
    // Fetches one address more than is shown, as panning brings in pixels from beyond the right
    // edge. The four plane bytes are four neighbouring pixels, already in order.
    for (int c = 0; c <= chars; ++c) std::memcpy(&tmp[c * 4], &vram_[size_t(memAddress(rowAddress_ + uint32_t(c))) * 4], 4);
    std::memcpy(out, tmp + pan, size_t(chars) * 4);
}

void Vga::drawGraphics16(uint8_t* out) {
    int chars = std::min(crtc_[1] + 1, 250);
    int pan = panNow_ & 7;
    uint8_t colour[16];
    // The sixteen possible results are looked up once per line, as the registers cannot change
    // within it.
    for (int i = 0; i < 16; ++i) colour[i] = attrColour(uint8_t(i));
    uint8_t tmp[2048 + 16];
    for (int c = 0; c <= chars; ++c) {
        const uint8_t* p = &vram_[size_t(memAddress(rowAddress_ + uint32_t(c))) * 4];
        for (int i = 0; i < 8; ++i) {
            int b = 7 - i;
            // One bit from each plane forms the pixel, plane 0 lowest: bits set in planes 0 and 2
            // only give colour 5.
            int v = ((p[0] >> b) & 1) | (((p[1] >> b) & 1) << 1) | (((p[2] >> b) & 1) << 2) | (((p[3] >> b) & 1) << 3);
            tmp[c * 8 + i] = colour[v];
        }
    }
    std::memcpy(out, tmp + pan, size_t(chars) * 8);
}

void Vga::updateTextRow() {
    int cw = (seq_[1] & 1) ? 8 : 9;
    int chars = std::min(crtc_[1] + 1, kRowCells - 1);
    bool blinkMode = attr_[0x10] & 0x08;
    bool blinkHidden = blinkMode && !((framesShown_ >> 4) & 1);
    // The row's cells, fetched and coloured once for all its scan lines.
    TextRow& row = textRow_;
    // writes_ advances with memory and with shown registers alike, so an equal count means the
    // cells, the palette registers and the blink setting are as they were.
    if (row.writes != writes_ || row.address != rowAddress_ || row.blinkHidden != blinkHidden || row.chars != chars) {
        row.writes = writes_;
        row.address = rowAddress_;
        row.blinkHidden = blinkHidden;
        row.chars = chars;
        row.anyBlink = false;
        uint64_t colour[16];
        // The colour is repeated in all eight bytes so that drawText can blend a whole glyph row
        // in one operation.
        for (int i = 0; i < 16; ++i) colour[i] = 0x0101010101010101ull * attrColour(uint8_t(i));
        // When blinking is enabled, attribute bit 7 is the blink flag, which leaves eight
        // background colours.
        uint8_t bgMask = blinkMode ? 0x07 : 0x0F;
        bool lineGraphics = cw == 9 && (attr_[0x10] & 0x04);
        for (int c = 0; c <= chars; ++c) {
            uint32_t ma = rowAddress_ + uint32_t(c);
            const uint8_t* cell = &vram_[size_t(memAddress(ma)) * 4];
            uint8_t ch = cell[0], at = cell[1];
            row.cells[c] = uint16_t(ch | (at << 8));
            row.anyBlink |= blinkMode && (at & 0x80);
            row.ch[c] = ch;
            row.fg[c] = colour[at & 0x0F];
            row.bg[c] = colour[(at >> 4) & bgMask];
            // Bit 3 of the attribute selects the font as well as bright foreground; the ninth-dot
            // flag is for characters C0h to DFh, whose lines must join across cells.
            row.flags[c] = uint8_t(((at & 0x08) ? kFontA : 0) | ((blinkHidden && (at & 0x80)) ? kHidden : 0) |
                                   ((at & 0x77) == 0x01 ? kUnderline : 0) |
                                   (lineGraphics && (ch & 0xE0) == 0xC0 ? kNinth : 0));
        }
    }
}

void Vga::drawText(uint8_t* out, int) {
    int cw = (seq_[1] & 1) ? 8 : 9;
    const TextRow& row = textRow_;
    int chars = row.chars;
    int pan = panNow_ & 0x0F;
    // With 9-dot cells the register is offset by one: 8 means no shift, and 0 to 7 skip 1 to 8
    // dots.
    if (cw == 9) pan = pan >= 8 ? 0 : pan + 1;
    else pan &= 7;
    // Maps 0-3 lie at 0000h, 4000h, 8000h, C000h of plane 2; maps 4-7 2000h above those.
    uint8_t s3 = seq_[3];
    auto mapBase = [](uint32_t sel) { return (sel & 3) * 0x4000u + ((sel & 4) ? 0x2000u : 0u); };
    // Each glyph takes 32 bytes, one per row scan, so adding rowScan_ here leaves only ch * 32 to
    // index per cell. Bits 2, 3 and 5 of s3 choose this map, and bits 0, 1 and 4 the other.
    const uint8_t* glyphA = plane2_.data() + mapBase(((s3 >> 2) & 3) | ((s3 >> 3) & 4)) + uint32_t(rowScan_);
    const uint8_t* glyphB = plane2_.data() + mapBase((s3 & 3) | ((s3 >> 2) & 4)) + uint32_t(rowScan_);
    uint32_t cursorAt = uint32_t((crtc_[0x0E] << 8) | crtc_[0x0F]);
    int cs = crtc_[0x0A] & 0x1F, ce = crtc_[0x0B] & 0x1F;
    bool cursorLine = !(crtc_[0x0A] & 0x20) && ((framesShown_ >> 3) & 1) && rowScan_ >= cs && rowScan_ <= ce;
    // -1 matches no cell. A cursor before this row wraps to a large number and matches none
    // either.
    int cursorCell = cursorLine ? int((cursorAt - rowAddress_) & 0xFFFF) : -1;
    // The underline flag takes effect only on the row scan named in register 14h.
    uint8_t hideMask = kHidden | (rowScan_ == (crtc_[0x14] & 0x1F) ? kUnderline : 0);
    uint8_t tmp[2048 + 32];
    uint8_t* o = tmp;
    for (int c = 0; c <= chars; ++c) {
        uint8_t fl = row.flags[c];
        uint8_t glyph = ((fl & kFontA) ? glyphA : glyphB)[size_t(row.ch[c]) * 32];
        if (fl & hideMask) glyph = (fl & hideMask & kUnderline) ? 0xFF : 0x00;
        bool ninth = (fl & kNinth) && (glyph & 1);
        if (c == cursorCell) {
            glyph = 0xFF;
            ninth = true;
        }
        uint64_t fgr = row.fg[c], bgr = row.bg[c];
        // Takes the foreground byte where the mask is FFh and the background elsewhere, eight
        // pixels at once.
        uint64_t px = bgr ^ ((fgr ^ bgr) & kExpand.v[glyph]);
        std::memcpy(o, &px, 8);
        o += 8;
        if (cw == 9) *o++ = uint8_t(ninth ? fgr : bgr);
    }
    // The extra cell drawn at the end supplies the dots that panning pulls in on the right.
    std::memcpy(out, tmp + pan, size_t(chars * cw));
}

}  // namespace pel
