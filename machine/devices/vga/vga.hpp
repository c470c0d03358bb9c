// The VGA: four 64 KB planes with latches behind A0000h-BFFFFh, the
// sequencer, graphics controller, CRT controller, attribute controller, DAC
// and input status, timed from the dot clock and scanned out line by line.
//
// Scan-out is lazy but exact: before anything that changes what is shown
// (video memory, a register, the DAC) the lines whose display has ended are
// drawn with the state they had, so mid-frame changes land on the lines
// where they happened.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine.hpp"

namespace pel {

// Both fonts in code page 437, one byte per glyph row, bit 7 leftmost.
extern const uint8_t kVgaFont8x16[4096];
extern const uint8_t kVgaFont8x8[2048];

// One displayed frame: DAC indices per pixel and the palette each line was
// shown with.  A 256-colour pixel is two dots wide, so a 320-pixel frame
// covers the same screen as a 640- or 720-pixel one.
struct VgaFrame {
    static constexpr uint16_t kBlankLine = 0xFFFF;  // the line was blanked: black

    int width = 0;                  // pixels a line
    int height = 0;                 // lines
    int dotsPerPixel = 1;           // 2 in 256-colour modes
    bool text = false;              // drawn in text mode
    uint64_t number = 0;            // frames since power-on
    uint16_t startAddress = 0;      // CRTC start address and preset row scan
    uint8_t presetRowScan = 0;      // the frame was shown with (latched)
    Time time = 0;                  // when its last line was shown
    std::vector<uint8_t> pixels;    // width x height DAC indices
    std::vector<uint16_t> linePalette;                 // per line: index into palettes, or kBlankLine
    std::vector<std::array<uint32_t, 256>> palettes;   // 0x00RRGGBB, 8-bit components
    // Text mode: the character rows the frame showed, top first (the row at
    // the top may be partly scrolled away), `textColumns` cells each, as
    // character | attribute << 8.
    int textColumns = 0;
    std::vector<uint16_t> textCells;

    int textRows() const { return textColumns ? int(textCells.size()) / textColumns : 0; }
    // 0x00RRGGBB of pixel (x, y).
    uint32_t rgb(int x, int y) const {
        uint16_t p = linePalette[size_t(y)];
        return p == kBlankLine ? 0 : palettes[p][pixels[size_t(y) * size_t(width) + size_t(x)]];
    }
    // The whole frame as packed RGB (3 bytes a pixel), or as 0x00RRGGBB words.
    void toRgb24(uint8_t* out) const;
    void toXrgb(uint32_t* out) const;
};

class Vga : public MemoryDevice, public PortDevice {
public:
    static constexpr uint64_t kClock25 = 25'175'000;
    static constexpr uint64_t kClock28 = 28'322'000;

    explicit Vga(Machine& m);
    ~Vga() override;

    // ---- bus ----
    uint8_t memRead(uint32_t linear) override;
    void memWrite(uint32_t linear, uint8_t v) override;
    void memReadBlock(uint32_t linear, uint8_t* dst, size_t n) override;
    void memWriteBlock(uint32_t linear, const uint8_t* src, size_t n) override;
    void memFill(uint32_t linear, uint8_t v, size_t n) override;
    void memExchangeBlock(uint32_t linear, uint8_t* bytes, size_t n) override;
    void memCopyBlock(uint32_t dst, uint32_t src, size_t n) override;
    void memWrite16(uint32_t linear, uint16_t v) override { memWriteN<2>(linear, v); }
    void memWrite32(uint32_t linear, uint32_t v) override { memWriteN<4>(linear, v); }
    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;
    // A map mask write as a word (index 02h and the mask) in one call; the
    // rest as two byte writes.
    void portOut16(uint16_t port, uint16_t v) override {
        if (port == 0x3C4 && (v & 7) == 2) {
            catchUp();
            seqIndex_ = 2;
            seq_[2] = uint8_t(v >> 8);
            return mapMaskChanged();
        }
        PortDevice::portOut16(port, v);
    }
    bool wide16(uint16_t port) override { return port == 0x3C4 || port == 0x3CE || port == 0x3D4 || port == 0x3B4; }
    // Input status holds its value to the end of the display or of the line.
    Time readStableUntil(uint16_t port) override;

    // ---- host side ----
    // Called when a frame's last displayed line has been drawn.
    std::function<void(const VgaFrame&)> onFrame;
    // Which frames are drawn, asked as each frame starts: its number since
    // power-on, its start and its period as programmed then.  Unset: every
    // frame.  A frame not drawn costs nothing but its count; everything a
    // program sees runs the same, and a frame drawn after skipped ones is
    // the frame drawing all of them would have given.
    std::function<bool(uint64_t number, Time start, Time period)> wantFrame;
    // The last complete frame drawn (empty before the first).
    const VgaFrame& lastFrame() const { return frames_[shown_]; }
    // Draw every line whose time has come.
    void catchUp() {
        if (m_.now() >= nextEvent_) scanTo();
    }
    // What the tube shows at this moment: the lines drawn in the frame under
    // way, below them the lines of the last frame, which stay lit until the
    // beam comes by again.  In vertical blanking, the last frame.  When no
    // earlier frame of the same size was drawn, the frame under way completed
    // from the state now.
    VgaFrame screenShown();
    // The screen as it stays when nothing changes any more: a whole frame
    // drawn from the display state now (mode, start address, memory, DAC),
    // whatever the frame under way or the last frame showed.
    VgaFrame screenStays();
    // Memory through the general path only (tests: the paths agree).
    void setFastPaths(bool on) {
        fastPaths_ = on;
        choosePaths();
    }
    // Raw planes, for tests and the BIOS (no latches, no catch-up).
    uint8_t plane(int p, uint16_t offset) const { return vram_[size_t(offset) * 4 + size_t(p)]; }
    // Plane 2's copy the text modes take their glyphs from (tests: it equals plane 2).
    uint8_t fontCopy(uint16_t offset) const { return plane2_[offset]; }
    void setPlane(int p, uint16_t offset, uint8_t v);
    // Register files, for tests and the BIOS.
    uint8_t crtc(int i) const { return crtc_[size_t(i)]; }
    uint8_t seq(int i) const { return seq_[size_t(i)]; }
    uint8_t gc(int i) const { return gc_[size_t(i)]; }
    uint8_t attr(int i) const { return attr_[size_t(i)]; }
    uint8_t misc() const { return misc_; }
    uint8_t dac(int entry, int component) const { return dac_[size_t(entry)][size_t(component)]; }
    uint32_t latches() const { return latch_; }
    // Timing as programmed now.
    uint64_t dotClock() const { return clockHz_; }
    int dotsPerLine() const { return lineDots_; }
    int linesPerFrame() const { return frameLines_; }
    int displayLines() const { return displayLines_; }
    // Position of the beam now: line of the frame, dot of the line.
    void beam(int& line, int& dot) const;
    // Frames completed since power-on.
    uint64_t framesShown() const { return framesShown_; }

private:
    uint32_t planeOffset(uint32_t linear, int& plane, bool& ok) const;
    uint32_t writeData(uint8_t v) const;
    void scanTo();
    // The frame under way completed (or, not under way, a whole frame) from
    // the state now, leaving the scan-out as it was.
    VgaFrame drawFromState(bool underWay);
    // The common register states get a path of their own: planar memory
    // (chain-4 and odd/even off), read mode 0, and writes that store the
    // byte in every enabled plane (write mode 0, no rotate, no function, no
    // set/reset), through the bit mask (Masked) or with all of it (Plain), or
    // store the latches (write mode 1, or a bit mask of 00h).  Chosen again
    // when a register they depend on changes.
    enum class WritePath : uint8_t { General, Plain, Latches, Masked };
    void choosePaths();
    // What depends on the map mask alone: its planes on the path chosen.
    void choosePlanes();
    // The map mask written: the paths again only where set/reset makes them
    // depend on it.
    void mapMaskChanged();
    // A byte to the DAC's data port: the next component of the entry written.
    void dacData(uint8_t v) {
        dacPending_[dacWriteStep_] = v & 0x3F;
        if (++dacWriteStep_ == 3) dacEntry();
    }
    // The third component written: the entry takes all three.
    [[gnu::noinline]] void dacEntry();
    // Port writes other than the map mask's and the DAC's data.
    [[gnu::noinline]] void portOutOther(uint16_t port, uint8_t v);
    static uint32_t Replicate(uint8_t v) { return uint32_t(v) * 0x01010101u; }
    static uint64_t Twice(uint32_t v) { return uint64_t(v) | (uint64_t(v) << 32); }
    // Planar fast path: the plane offset of `linear`, or -1 outside the window.
    int32_t planarOffset(uint32_t linear) const {
        uint32_t a = linear - windowBase_;
        return a < windowSize_ ? int32_t(a & 0xFFFF) : -1;
    }
    // Stores `data` in the planes of the map mask at `off` (plane 2 also in
    // its copy; rewriting an unchanged byte there is harmless).
    void storePlanar(uint32_t off, uint32_t data) {
        uint8_t* dst = &vram_[size_t(off) * 4];
        uint32_t w;
        std::memcpy(&w, dst, 4);
        w = (w & ~writePlanes_) | (data & writePlanes_);
        std::memcpy(dst, &w, 4);
        plane2_[off] = uint8_t(w >> 16);
    }
    // The bytes of a block, one at a time or four as a word.
    struct BlockBytes {
        const uint8_t* src;
        uint8_t operator()(size_t i) const { return src[i]; }
        uint32_t four(size_t i) const {
            uint32_t w;
            std::memcpy(&w, src + i, 4);
            return w;
        }
    };
    // `n` planar stores on a path other than General from plane offset
    // `off` (the run stays inside the planes), byte i being at(i): each
    // plane of the map mask takes the byte's bits under the bit mask and the
    // latches' bits elsewhere (none of the byte's on the Latches path).  The
    // byte as it is into one plane or into all four needs neither; the rest
    // goes two offsets at a time, their eight plane bytes as one word.
    template <typename At>
    void storeFastRun(uint32_t off, size_t n, At at) {
        switch (storeKind_) {
        case StoreKind::OnePlane: {
            uint8_t* dst = &vram_[size_t(off) * 4 + onePlane_];
            for (size_t i = 0; i < n; ++i) dst[4 * i] = at(i);
            if (onePlane_ == 2)
                for (size_t i = 0; i < n; ++i) plane2_[off + i] = at(i);
            return;
        }
        case StoreKind::AllPlanes: {
            uint8_t* dst = &vram_[size_t(off) * 4];
            for (size_t i = 0; i < n; ++i) {
                const uint32_t w = Replicate(at(i));
                std::memcpy(dst + 4 * i, &w, 4);
                plane2_[off + i] = at(i);
            }
            return;
        }
        case StoreKind::Mixed:
            if (writePlanes_ & 0x00FF0000u) storeFastRun<true>(off, n, at);
            else storeFastRun<false>(off, n, at);
            return;
        }
    }
    template <bool Plane2, typename At>
    void storeFastRun(uint32_t off, size_t n, At at) {
        const uint64_t keep = keepBits_, cpu = cpuBits_, latched = Twice(latch_) & latchBits_;
        uint8_t* dst = &vram_[size_t(off) * 4];
        uint8_t* font = &plane2_[off];
        size_t i = 0;
#if defined(__SSE2__)
        // Eight or four offsets a pass: each byte widened to its four planes.
        const __m128i keep4 = _mm_set1_epi64x(int64_t(keep)), cpu4 = _mm_set1_epi64x(int64_t(cpu)),
                      latched4 = _mm_set1_epi64x(int64_t(latched)), low = _mm_set1_epi32(0xFF);
        if constexpr (requires { at.four(i); }) {
            for (; i + 8 <= n; i += 8, dst += 32) {
                const __m128i eight = _mm_set_epi32(0, 0, int(at.four(i + 4)), int(at.four(i)));
                const __m128i bytes = _mm_unpacklo_epi8(eight, eight);
                const __m128i b0 = _mm_unpacklo_epi16(bytes, bytes), b1 = _mm_unpackhi_epi16(bytes, bytes);
                __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
                __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 16));
                w0 = _mm_or_si128(_mm_and_si128(w0, keep4), _mm_or_si128(_mm_and_si128(b0, cpu4), latched4));
                w1 = _mm_or_si128(_mm_and_si128(w1, keep4), _mm_or_si128(_mm_and_si128(b1, cpu4), latched4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), w1);
                if (Plane2) {
                    const __m128i p2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(w0, 16), low),
                                                       _mm_and_si128(_mm_srli_epi32(w1, 16), low));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(font + i), _mm_packus_epi16(p2, p2));
                }
            }
        }
        for (; i + 4 <= n; i += 4, dst += 16) {
            uint32_t four;
            if constexpr (requires { at.four(i); }) four = at.four(i);
            else four = uint32_t(at(i)) | (uint32_t(at(i + 1)) << 8) | (uint32_t(at(i + 2)) << 16) | (uint32_t(at(i + 3)) << 24);
            __m128i bytes = _mm_cvtsi32_si128(int(four));
            bytes = _mm_unpacklo_epi8(bytes, bytes);
            bytes = _mm_unpacklo_epi16(bytes, bytes);
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
            w = _mm_or_si128(_mm_and_si128(w, keep4), _mm_or_si128(_mm_and_si128(bytes, cpu4), latched4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w);
            if (Plane2) {
                __m128i p2 = _mm_and_si128(_mm_srli_epi32(w, 16), low);
                p2 = _mm_packs_epi32(p2, p2);
                p2 = _mm_packus_epi16(p2, p2);
                const uint32_t got = uint32_t(_mm_cvtsi128_si32(p2));
                std::memcpy(font + i, &got, 4);
            }
        }
#endif
        for (; i + 2 <= n; i += 2, dst += 8) {
            uint64_t w;
            std::memcpy(&w, dst, 8);
            const uint64_t bytes = (uint64_t(at(i)) | (uint64_t(at(i + 1)) << 32)) * 0x01010101u;
            w = (w & keep) | (bytes & cpu) | latched;
            std::memcpy(dst, &w, 8);
            if (Plane2) {
                font[i] = uint8_t(w >> 16);
                font[i + 1] = uint8_t(w >> 48);
            }
        }
        if (i < n) {
            uint32_t w;
            std::memcpy(&w, dst, 4);
            w = (w & uint32_t(keep)) | (Replicate(at(i)) & uint32_t(cpu)) | uint32_t(latched);
            std::memcpy(dst, &w, 4);
            if (Plane2) font[i] = uint8_t(w >> 16);
        }
    }
    // Sub-range [first, last) of a run of `n` bytes from `linear` that lies in
    // the window (the window is one piece of the run's 64 KB region).
    bool windowRun(uint32_t linear, size_t n, size_t& first, size_t& last, uint32_t& off) const;
    // A word or dword: planar stores through the map mask (the byte through
    // the bit mask, or the latches) inline; chain-4 and odd/even stores have
    // a path of their own, the rest is a block.
    template <int N>
    void memWriteN(uint32_t linear, uint32_t v) {
        const uint32_t a = linear - windowBase_;
        if (a <= windowSize_ - N && (a & 0xFFFF) <= 0x10000u - N) {
            if (m_.now() >= nextEvent_) return memWriteShown(linear, v, N);
            const auto byte = [v](size_t i) { return uint8_t(v >> (8 * i)); };
            if (planarStore_) {
                ++writes_;
                ++fontWrites_;
                return storeFastRun(a & 0xFFFF, N, byte);  // no read between the bytes: the same latches
            }
            if (chain4Write_ || oddEvenWrite_) return memWriteInterleaved(a & 0xFFFF, v, N);
        } else if (a >= windowSize_ && a + (N - 1) >= windowSize_ && a + (N - 1) >= a) {
            return;  // all outside the window
        }
        memWriteBytes(linear, v, N);
    }
    // The machine's stores on the paths other than General, with no lines
    // due, without the choice of path: a planar byte into the one plane of
    // the map mask or into all four as it is (Plain), or through the bit
    // mask and the latches (Mixed); the dword into one plane.  Anything else
    // takes the general routine.  (A dword from the machine stays inside
    // one region, so inside the window it stays inside the planes.)
    template <void (*Store)(Vga&, uint32_t off, uint8_t v)>
    static void StoreQuick8(MemoryDevice& d, uint32_t linear, uint8_t v) {
        Vga& g = static_cast<Vga&>(d);
        const uint32_t a = linear - g.windowBase_;
        if (a >= g.windowSize_ || g.m_.now() >= g.nextEvent_) return g.Vga::memWrite(linear, v);
        ++g.writes_;
        ++g.fontWrites_;
        Store(g, a & 0xFFFF, v);
    }
    static void OnePlane8(Vga& g, uint32_t off, uint8_t v) {
        g.onePlaneBytes_[size_t(off) * 4] = v;
        if (g.onePlane_ == 2) g.plane2_[off] = v;
    }
    static void AllPlanes8(Vga& g, uint32_t off, uint8_t v) {
        const uint32_t w = Replicate(v);
        std::memcpy(&g.vram_[size_t(off) * 4], &w, 4);
        g.plane2_[off] = v;
    }
    static void Mixed8(Vga& g, uint32_t off, uint8_t v) {
        uint8_t* dst = &g.vram_[size_t(off) * 4];
        uint32_t w;
        std::memcpy(&w, dst, 4);
        w = (w & uint32_t(g.keepBits_)) | (Replicate(v) & uint32_t(g.cpuBits_)) | (g.latch_ & uint32_t(g.latchBits_));
        std::memcpy(dst, &w, 4);
        g.plane2_[off] = uint8_t(w >> 16);  // unchanged unless plane 2 is written
    }
    static void StoreGeneral8(MemoryDevice& d, uint32_t linear, uint8_t v) { static_cast<Vga&>(d).Vga::memWrite(linear, v); }
    template <bool Plane2>
    static void StoreOnePlane32(MemoryDevice& d, uint32_t linear, uint32_t v) {
        Vga& g = static_cast<Vga&>(d);
        const uint32_t a = linear - g.windowBase_;
        if (a > g.lastDword_ || g.m_.now() >= g.nextEvent_) [[unlikely]] return g.memWriteN<4>(linear, v);
        ++g.writes_;
        ++g.fontWrites_;
        const uint32_t off = a & 0xFFFF;
        uint8_t* dst = &g.onePlaneBytes_[size_t(off) * 4];
        for (int i = 0; i < 4; ++i) dst[4 * i] = uint8_t(v >> (8 * i));
        if (Plane2) std::memcpy(&g.plane2_[off], &v, 4);
    }
    static void StoreGeneral32(MemoryDevice& d, uint32_t linear, uint32_t v) { static_cast<Vga&>(d).memWriteN<4>(linear, v); }
    [[gnu::noinline]] void memWriteInterleaved(uint32_t off, uint32_t v, int n) {
        storeInterleavedNow(off, size_t(n), [v](size_t i) { return uint8_t(v >> (8 * i)); });
    }
    // Lines due drawn first, out of line, so that the stores themselves need
    // no call.
    [[gnu::noinline]] void memWriteShown(uint32_t linear, uint32_t v, int n) {
        scanTo();  // leaves the next event after now
        if (n == 2) memWriteN<2>(linear, v);
        else memWriteN<4>(linear, v);
    }
    [[gnu::noinline]] void memWriteBytes(uint32_t linear, uint32_t v, int n) {
        uint8_t b[4];
        for (int i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
        memWriteBlock(linear, b, size_t(n));
    }
    // `n` plain chain-4 or odd/even stores from window offset `off`, byte i
    // being at(i).
    template <typename At>
    void storeInterleaved(uint32_t off, size_t n, At at) {
        catchUp();
        storeInterleavedNow(off, n, at);
    }
    template <typename At>
    void storeInterleavedNow(uint32_t off, size_t n, At at) {
        ++writes_;  // the font's count only for stores in plane 2
        if (chain4Write_) {
            for (size_t i = 0; i < n; ++i) storeChain4(off + uint32_t(i), at(i));
            return;
        }
        size_t i = 0;
        if (off & 1) storeOddEven(off, at(i++));
        // An even and an odd byte share their plane offset: one store.
        const uint32_t even = oddEvenPlanes_[0], odd = oddEvenPlanes_[1];
        for (; i + 2 <= n; i += 2) {
            const uint32_t a = (off + uint32_t(i)) & 0xFFFF;
            const uint8_t b0 = at(i), b1 = at(i + 1);
            uint8_t* dst = &vram_[size_t(a) * 4];
            uint32_t w;
            std::memcpy(&w, dst, 4);
            w = (w & ~(even | odd)) | (Replicate(b0) & even) | (Replicate(b1) & odd);
            std::memcpy(dst, &w, 4);
            if (even & 0x00FF0000u) {
                plane2_[a] = b0;
                ++fontWrites_;
            }
        }
        if (i < n) storeOddEven(off + uint32_t(i), at(i));
    }
    // Input status 1: display off (bit 0) and vertical retrace (bit 3), at
    // 3DAh in the colour modes, 3BAh in the mono ones.
    uint8_t inputStatus();
    uint16_t statusPort() const { return misc_ & 1 ? 0x3DA : 0x3BA; }
    // Port reads other than input status.
    [[gnu::noinline]] uint8_t portInOther(uint16_t port);
    // The line under the beam at `now` made the one input status saw last.
    void findStatusLine(Time now);
    // Its display end and end from its start.
    void setStatusTimes();
    // A time of dot n as EventTime gives it, whole picoseconds and the
    // fraction its division left (in 1/clockHz_ ps), and a span of dots as
    // the same: the time of dot n + m by additions.
    struct DotSpan {
        Time whole = 0;
        uint64_t fraction = 0;
    };
    Time Later(Time t, uint64_t fraction, const DotSpan& span, uint64_t& laterFraction) const;
    void timingChanged();
    void armFrameTimer();
    // Wakes a program halted between polls of input status at each retrace
    // start and end, so a wait for the two-line retrace never misses it.
    void armStatusTimer();
    uint64_t dotsBy(Time t) const;
    void startFrame();
    void beginFrame();
    void endLine(int line);
    void finishFrame(int line);
    void drawLine(int line);
    void updateTextRow();
    void drawText(uint8_t* out, int line);
    void drawGraphics256(uint8_t* out);
    void drawGraphics16(uint8_t* out);
    uint8_t attrColour(uint8_t c) const;
    // The plane offset the CRTC fetches for address counter value `ma`
    // (doubleword, word or byte addressing).
    uint16_t memAddress(uint32_t ma) const {
        if (crtc_[0x14] & 0x40) return uint16_t((ma << 2) | ((ma >> 14) & 3));
        if (!(crtc_[0x17] & 0x40)) return uint16_t((ma << 1) | ((ma >> ((crtc_[0x17] & 0x20) ? 15 : 13)) & 1));
        return uint16_t(ma);
    }

    Machine& m_;
    Timer frameTimer_;
    Timer statusTimer_;
    std::vector<uint8_t> vram_;  // offset * 4 + plane
    std::vector<uint8_t> plane2_;  // plane 2 once more, by itself: the font, close together
    uint32_t latch_ = 0;
    WritePath writePath_ = WritePath::General;
    bool planar_ = false;       // chain-4 and odd/even off
    uint32_t writePlanes_ = 0;  // the map mask's planes as FFh bytes
    uint32_t bitMask_ = 0;      // the bit mask in each plane's byte
    // Planar, on a write path other than General: the bits of the planes of
    // two offsets that a store keeps, takes from its byte, takes from the
    // latches.
    bool planarStore_ = false;
    uint64_t keepBits_ = 0, cpuBits_ = 0, latchBits_ = 0;
    // The byte as it is (the Plain path) into one plane or into all four.
    enum class StoreKind : uint8_t { Mixed, OnePlane, AllPlanes };
    StoreKind storeKind_ = StoreKind::Mixed;
    uint8_t onePlane_ = 0;
    uint8_t* onePlaneBytes_ = nullptr;  // its first byte in vram_
    bool planarRead_ = false;
    // Chain-4 (the 256-colour modes): a byte stored as it is in the plane of
    // its two low address bits (write mode 0, no rotate, function, set/reset,
    // the whole bit mask), and read mode 0.
    bool fastPaths_ = true;
    bool chain4Write_ = false, chain4Read_ = false;
    uint8_t mapMask_ = 0;
    // Odd/even (the text modes' organisation): the same plain store, to the
    // even planes or the odd planes of the map mask by the low address bit.
    bool oddEvenWrite_ = false;
    std::array<uint32_t, 2> oddEvenPlanes_{};  // the map mask's even, odd planes as FFh bytes
    void storeOddEven(uint32_t a, uint8_t v) {
        const uint32_t planes = oddEvenPlanes_[a & 1];
        if (!planes) return;
        uint8_t* dst = &vram_[size_t(a & 0xFFFE) * 4];
        uint32_t w;
        std::memcpy(&w, dst, 4);
        w = (w & ~planes) | (Replicate(v) & planes);
        std::memcpy(dst, &w, 4);
        if (planes & 0x00FF0000u) {
            plane2_[a & 0xFFFE] = v;
            ++fontWrites_;
        }
    }
    // The byte of chain-4 window offset `a`, planes side by side.
    static size_t Chain4Index(uint32_t a) { return size_t(((a & 0xFFFC) << 2) | (a & 3)); }
    void storeChain4(uint32_t a, uint8_t v) {
        if (!((mapMask_ >> (a & 3)) & 1)) return;
        vram_[Chain4Index(a)] = v;
        if ((a & 3) == 2) {
            plane2_[a & 0xFFFC] = v;
            ++fontWrites_;
        }
    }
    uint32_t windowBase_ = 0xA0000, windowSize_ = 0x20000;
    uint32_t lastDword_ = 0x20000 - 4;  // the window offset of its last whole dword

    uint8_t misc_ = 0x67;
    uint8_t seqIndex_ = 0, gcIndex_ = 0, crtcIndex_ = 0, attrIndex_ = 0;
    bool attrData_ = false;  // flip-flop: next 3C0h write is data
    bool attrPas_ = true;    // palette address source
    std::array<uint8_t, 8> seq_{};
    std::array<uint8_t, 16> gc_{};
    std::array<uint8_t, 32> crtc_{};
    std::array<uint8_t, 32> attr_{};
    std::array<std::array<uint8_t, 3>, 256> dac_{};
    uint8_t pelMask_ = 0xFF;
    uint8_t dacWrite_ = 0, dacRead_ = 0, dacWriteStep_ = 0, dacReadStep_ = 0;
    bool dacReading_ = false;
    std::array<uint8_t, 3> dacPending_{};
    uint8_t featureControl_ = 0;

    // Timing from the registers, with the epoch dot 0 of frame 0 fell on.
    uint64_t clockHz_ = kClock28;
    int lineDots_ = 900, displayDots_ = 720, frameLines_ = 449, displayLines_ = 400;
    int retraceStart_ = 412, retraceEnd_ = 414;
    Time epoch_ = 0;
    bool timingValid_ = false;
    uint64_t frameDots_ = 900 * 449;

    // Scan-out position: the frame under way and the next event in it.
    uint64_t frameNo_ = 0;       // frames since the epoch
    uint64_t framesShown_ = 0;   // frames since power-on
    bool frameStarted_ = false;
    bool drawThis_ = true;       // the frame under way is drawn
    int nextLine_ = 0;           // next line whose display end is due
    bool retraceDone_ = false;
    Time nextEvent_ = 0;         // nothing to do before this time
    Time statusLineStart_ = 0, statusDisplayEnd_ = 0, statusLineEnd_ = 0;  // the line input status saw last
    int statusLine_ = 0;
    uint64_t statusFraction_ = 0, statusEndFraction_ = 0;  // of the line's start and end
    bool statusKnown_ = false;   // the line seen last is one of the timing now
    DotSpan lineSpan_, displaySpan_;  // a line's dots, its displayed dots
    Time eventTime_ = 0;         // when the event being processed happened

    // Per-frame latched values and the address counters.
    uint16_t startLatched_ = 0;
    uint8_t panLatched_ = 0, presetLatched_ = 0;
    uint8_t panNow_ = 0;         // panning in force (0 below a split with PPM)
    uint32_t rowAddress_ = 0;    // address counter at the start of the row
    int rowScan_ = 0;
    bool doubleHalf_ = false;    // second line of a double-scanned line
    bool textRowPending_ = true;

    // What a drawn line depended on besides the VGA's state, and the count of
    // writes (memory, registers, DAC) that state had seen.
    struct LineKey {
        uint64_t writes = ~uint64_t(0);
        uint64_t font = 0;
        uint32_t address = 0;
        uint16_t width = 0;
        uint8_t scan = 0, pan = 0, phase = 0;
        bool operator==(const LineKey&) const = default;
    };
    uint64_t writes_ = 0, regWrites_ = 0, fontWrites_ = 0;
    static constexpr int kRowCells = 201;
    std::array<std::vector<uint16_t>, 2> lineCells_;  // text: the cells each line showed
    // The text row under the beam: its cells fetched and coloured.
    static constexpr uint8_t kFontA = 1, kHidden = 2, kUnderline = 4, kNinth = 8;
    struct TextRow {
        uint64_t writes = ~uint64_t(0);
        uint32_t address = 0;
        bool blinkHidden = false;
        bool anyBlink = false;  // a blinking cell in the row
        int chars = 0;
        uint16_t cells[201];
        uint8_t ch[201], flags[201];
        uint64_t fg[201], bg[201];
    };
    TextRow textRow_;
    std::array<std::vector<LineKey>, 2> lineKeys_;  // per frame buffer, per line

    // Frames: one being drawn, one complete.
    std::array<VgaFrame, 2> frames_;
    int drawing_ = 0, shown_ = 1;
    bool paletteDirty_ = true;
    std::array<uint32_t, 256> rgb_{};  // the DAC as 0x00RRGGBB, pel mask applied later
};

}  // namespace pel
