// A module for the player benchmarks: four synthesised looped instruments (a
// saw bass, a square lead, a soft pad and a noise hat) and four patterns of a
// simple progression, repeated over `orders` positions (7.68 s each at speed
// 6 and 125 BPM).  Four channels, or eight: the second four play a counter
// line an octave up, an off-beat bass, a fifth on the pad and off-beat hats.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pelbench {

// `native`: the player's own form (tag "M" or "8" and delta-coded samples);
// otherwise the common "M.K." or "8CHN" form general module players read.
inline std::string BenchModule(int orders, bool native, int channels = 4) {
    static const int kLen[4] = {64, 128, 512, 2048};  // sample lengths (words are half)
    std::string m(1084, '\0');
    std::memcpy(m.data(), "bench song", 10);
    std::vector<std::string> samples;
    uint32_t noise = 12345;
    for (int s = 0; s < 4; ++s) {
        std::string d(size_t(kLen[s]), '\0');
        for (int i = 0; i < kLen[s]; ++i) {
            double ph = double(i) / kLen[s];
            double v = 0;
            switch (s) {
            case 0: v = 2 * ph - 1; break;                         // saw, one period
            case 1: v = ph < 0.5 ? 0.7 : -0.7; break;              // square
            case 2: v = std::sin(ph * 2 * M_PI * 4) * 0.5 + std::sin(ph * 2 * M_PI * 8) * 0.3; break;
            default:
                noise = noise * 1103515245u + 12345u;
                v = (double((noise >> 16) & 0xFF) - 128) / 128.0 * 0.6;
                break;
            }
            d[size_t(i)] = char(int8_t(std::lround(v * 120)));
        }
        samples.push_back(d);
        uint8_t* h = reinterpret_cast<uint8_t*>(&m[size_t(20 + 30 * s)]);
        std::memcpy(h, "instrument", 10);
        h[22] = uint8_t((kLen[s] / 2) >> 8);
        h[23] = uint8_t(kLen[s] / 2);
        h[24] = 0;                    // finetune
        h[25] = s == 2 ? 40 : 56;     // volume
        h[26] = 0;                    // loop start
        h[27] = 0;
        h[28] = uint8_t((kLen[s] / 2) >> 8);
        h[29] = uint8_t(kLen[s] / 2);
    }
    m[950] = char(orders);
    m[951] = 127;
    for (int i = 0; i < orders && i < 128; ++i) m[size_t(952 + i)] = char(i % 4);
    if (native) std::memcpy(&m[1080], channels == 8 ? "8\0\0\0" : "M\0\0\0", 4);
    else std::memcpy(&m[1080], channels == 8 ? "8CHN" : "M.K.", 4);
    // Amiga periods of octave 2-3 (C-2 = 428).
    static const int kPeriod[] = {428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                  214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
    static const int kRoot[4] = {0, 5, 7, 3};
    for (int p = 0; p < 4; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < channels; ++ch) {
                int sample = 0, period = 0, effect = 0, param = 0;
                int root = kRoot[p];
                if (ch == 0 && row % 4 == 0) {
                    sample = 1;
                    period = kPeriod[root] * 2;
                } else if (ch == 1 && row % 2 == 0) {
                    static const int kArp[8] = {0, 4, 7, 12, 7, 4, 0, 7};
                    sample = 2;
                    period = kPeriod[(root + kArp[(row / 2) % 8]) % 24];
                    if (row % 8 == 4) {
                        effect = 0xA;
                        param = 0x02;  // volume slide down
                    }
                } else if (ch == 2 && row % 16 == 0) {
                    sample = 3;
                    period = kPeriod[root + 12 < 24 ? root + 12 : root];
                } else if (ch == 3 && row % 2 == 1) {
                    sample = 4;
                    period = kPeriod[12 + (row % 3)];
                    effect = 0xC;
                    param = row % 4 == 1 ? 0x30 : 0x18;
                } else if (ch == 4 && row % 4 == 2) {
                    static const int kLine[4] = {7, 12, 16, 12};
                    sample = 2;
                    period = kPeriod[(root + kLine[(row / 4) % 4]) % 12];
                    effect = 0xC;
                    param = 0x20;
                } else if (ch == 5 && row % 8 == 6) {
                    sample = 1;
                    period = kPeriod[root] * 2;
                } else if (ch == 6 && row % 32 == 8) {
                    sample = 3;
                    period = kPeriod[(root + 7) % 24];
                } else if (ch == 7 && row % 4 == 2) {
                    sample = 4;
                    period = kPeriod[12 + (row % 5) % 3];
                    effect = 0xC;
                    param = 0x10;
                }
                uint8_t cell[4] = {uint8_t((sample & 0xF0) | ((period >> 8) & 0x0F)), uint8_t(period),
                                   uint8_t(((sample & 0x0F) << 4) | effect), uint8_t(param)};
                m.append(reinterpret_cast<const char*>(cell), 4);
            }
        }
    }
    for (const std::string& d : samples) {
        uint8_t prev = 0;
        for (char c : d) {
            m += native ? char(uint8_t(uint8_t(c) - prev)) : c;
            prev = uint8_t(c);
        }
    }
    return m;
}

}  // namespace pelbench
