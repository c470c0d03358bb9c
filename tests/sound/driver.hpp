// A small sound driver as a DOS program would carry it, run from the test
// body on the PC's Cpu: 8259 masks, 8237 set-up and count reads, DSP reset,
// command and data bytes, mixer access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dma/dma.hpp"
#include "machine.hpp"
#include "pc.hpp"
#include "soundblaster/soundblaster.hpp"

namespace soundtest {

using pel::Cpu;
using pel::Time;

// Opens one IRQ line (and the cascade for 8-15); every other line masked.
inline void OnlyIrq(Cpu& c, int irq) {
    uint8_t master = 0xFF, slave = 0xFF;
    if (irq < 8) master = uint8_t(~(1 << irq));
    else {
        master = uint8_t(~(1 << 2));
        slave = uint8_t(~(1 << (irq - 8)));
    }
    c.out8(0x21, master);
    c.out8(0xA1, slave);
}

inline void Eoi(Cpu& c, int irq) {
    // A slave interrupt is in service on both controllers, so both need the end-of-interrupt
    // command.
    if (irq >= 8) c.out8(0xA0, 0x20);
    c.out8(0x20, 0x20);
}

// The usual PC vector bases, 08h and 70h: IRQ 5 gives 0Dh, IRQ 10 gives 72h.
inline uint8_t VectorOf(int irq) { return uint8_t(irq < 8 ? irq + 8 : irq + 0x68); }

struct Dsp {
    Cpu& c;
    uint16_t base = 0x220;

    bool reset() {
        // Pulses the reset port, then polls for the ready byte AAh; the data port is read only
        // once bit 7 says a byte waits.
        c.out8(uint16_t(base + 6), 1);
        c.out8(uint16_t(base + 6), 0);
        for (int i = 0; i < 100; ++i)
            if ((c.in8(uint16_t(base + 0xE)) & 0x80) && c.in8(uint16_t(base + 0xA)) == 0xAA) return true;
        return false;
    }
    void write(uint8_t v) {
        // Bit 7 set means the DSP is busy. The wait is bounded, so after 1000 polls the byte goes
        // out regardless.
        for (int i = 0; i < 1000 && (c.in8(uint16_t(base + 0xC)) & 0x80); ++i) {
        }
        c.out8(uint16_t(base + 0xC), v);
    }
    // Low byte first, as DSP length arguments go: 32 samples are passed as 31 and sent as 1Fh,
    // 00h.
    void write16(uint32_t lengthMinusOne) {
        write(uint8_t(lengthMinusOne));
        write(uint8_t(lengthMinusOne >> 8));
    }
    // Reading this port also acknowledges the 8-bit interrupt, so polling here can clear a pending
    // one.
    bool dataWaiting() { return c.in8(uint16_t(base + 0xE)) & 0x80; }
    uint8_t read() {
        for (int i = 0; i < 1000 && !dataWaiting(); ++i) {
        }
        return c.in8(uint16_t(base + 0xA));
    }
    uint16_t version() {
        write(0xE1);
        // Major comes first; its own statement fixes the order of the two reads.
        uint8_t major = read();
        return uint16_t(major << 8 | read());
    }
    void mixer(uint8_t reg, uint8_t v) {
        c.out8(uint16_t(base + 4), reg);
        c.out8(uint16_t(base + 5), v);
    }
    uint8_t mixer(uint8_t reg) {
        c.out8(uint16_t(base + 4), reg);
        return c.in8(uint16_t(base + 5));
    }
    void ack() { c.in8(uint16_t(base + 0xE)); }
};

// Programs an 8-bit channel (0-3) or a 16-bit one (5-7) over a buffer at a
// linear address and unmasks it.
inline void DmaSetup(Cpu& c, int ch, uint8_t mode, uint32_t linear, uint32_t length) {
    static const uint8_t page8[4] = {0x87, 0x83, 0x81, 0x82};
    static const uint8_t page16[4] = {0x8F, 0x8B, 0x89, 0x8A};
    // The 8237 counts one less than the transfers: 32 gives 31. The unit is bytes on channels 0-3
    // and words on 5-7.
    uint16_t count = uint16_t(length - 1);
    if (ch < 4) {
        // Masked while the registers are half written; the unmask has to come last.
        c.out8(0x0A, uint8_t(4 + ch));
        c.out8(0x0C, 0);
        // Adding the channel works because mode arrives with its low two bits clear: 48h on
        // channel 3 gives 4Bh.
        c.out8(0x0B, uint8_t(mode + ch));
        c.out8(uint16_t(2 * ch), uint8_t(linear));
        c.out8(uint16_t(2 * ch), uint8_t(linear >> 8));
        c.out8(page8[ch], uint8_t(linear >> 16));
        c.out8(uint16_t(2 * ch + 1), uint8_t(count));
        c.out8(uint16_t(2 * ch + 1), uint8_t(count >> 8));
        c.out8(0x0A, uint8_t(ch));
    } else {
        int i = ch & 3;
        // The second controller addresses words, so linear must be even; an odd address loses its
        // low bit.
        uint32_t word = linear >> 1;
        c.out8(0xD4, uint8_t(4 + i));
        c.out8(0xD8, 0);
        c.out8(0xD6, uint8_t(mode + i));
        c.out8(uint16_t(0xC0 + 4 * i), uint8_t(word));
        c.out8(uint16_t(0xC0 + 4 * i), uint8_t(word >> 8));
        // Address bit 16 already went out as bit 15 of the word address, so the page drops it.
        c.out8(page16[i], uint8_t((linear >> 16) & 0xFE));
        c.out8(uint16_t(0xC2 + 4 * i), uint8_t(count));
        c.out8(uint16_t(0xC2 + 4 * i), uint8_t(count >> 8));
        c.out8(0xD4, uint8_t(i));
    }
}

inline void DmaMask(Cpu& c, int ch) {
    if (ch < 4) c.out8(0x0A, uint8_t(4 + ch));
    else c.out8(0xD4, uint8_t(4 + (ch & 3)));
}

// The current count register of an 8-bit channel, one read.
inline uint16_t DmaCount(Cpu& c, int ch) {
    // Without this reset the first read could return the high byte. The result is the transfers
    // left minus one.
    c.out8(0x0C, 0);
    uint8_t lo = c.in8(uint16_t(2 * ch + 1));
    uint8_t hi = c.in8(uint16_t(2 * ch + 1));
    return uint16_t(lo | hi << 8);
}

// Everything the DSP played, chunk by chunk.
struct Capture : pel::AudioSink {
    struct Chunk {
        Time t;
        pel::AudioFormat format;
        bool contiguous;
        std::vector<uint8_t> data;
    };
    std::vector<Chunk> chunks;
    void played(Time t, const pel::AudioFormat& f, bool contiguous, const uint8_t* d, size_t n) override {
        // Copies the bytes, so a chunk does not depend on the caller's buffer after the call.
        chunks.push_back({t, f, contiguous, std::vector<uint8_t>(d, d + n)});
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const Chunk& ch : chunks) all.insert(all.end(), ch.data.begin(), ch.data.end());
        return all;
    }
};

struct WavFile {
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    std::vector<uint8_t> data;
};

// Expects the plain 44-byte header with the sample data right behind it. A missing, short or
// non-RIFF file gives an empty WavFile with zero channels.
inline WavFile ReadWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    WavFile w;
    if (all.size() < 44 || std::string(all.begin(), all.begin() + 4) != "RIFF") return w;
    auto u16 = [&](size_t o) { return uint32_t(all[o] | all[o + 1] << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    w.channels = int(u16(22));
    w.rate = u32(24);
    w.bits = int(u16(34));
    uint32_t n = u32(40);
    // A stated length beyond the end of the file is cut to the bytes present.
    w.data.assign(all.begin() + 44, all.begin() + 44 + std::min<size_t>(n, all.size() - 44));
    return w;
}

inline pel::PcConfig Config(const std::string& settings) {
    pel::PcConfig cfg;
    // An empty string from apply means the settings were accepted; otherwise its text becomes the
    // exception's message.
    std::string err = cfg.apply(settings);
    if (!err.empty()) throw std::invalid_argument(err);
    return cfg;
}

}  // namespace soundtest
