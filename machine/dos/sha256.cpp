#include "sha256.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace pel {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(uint32_t (&h)[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void CompressBlocks(uint32_t (&h)[8], const uint8_t* blocks, size_t count) {
    for (size_t b = 0; b < count; ++b) Compress(h, blocks + 64 * b);
}

#if defined(__x86_64__)
// The same rounds with the processor's SHA instructions: two rounds an
// instruction, the message schedule four words at a time.  The state is kept
// as the instructions want it, A B E F in one register and C D G H in the
// other (highest lane first).
__attribute__((target("sha,sse4.1,ssse3"))) void CompressBlocksSha(uint32_t (&h)[8], const uint8_t* blocks,
                                                                   size_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);                  // b a d c
    efgh = _mm_shuffle_epi32(efgh, 0x1B);                  // h g f e
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);         // f e b a
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);      // h g d c
    for (size_t b = 0; b < count; ++b) {
        const uint8_t* block = blocks + 64 * b;
        const __m128i abefIn = abef, cdghIn = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
        for (int g = 0; g < 16; ++g) {
            __m128i& m = w[g & 3];
            if (g >= 4) {
                // Words 4g..4g+3 from the four groups before them (m holds g-4).
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m, w[(g + 1) & 3]),
                                                _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
            }
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefIn);
        cdgh = _mm_add_epi32(cdgh, cdghIn);
    }
    const __m128i abef2 = _mm_shuffle_epi32(abef, 0x1B);  // a b e f
    const __m128i cdgh2 = _mm_shuffle_epi32(cdgh, 0xB1);  // g h c d
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(abef2, cdgh2, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(cdgh2, abef2, 8));
}

bool HasShaInstructions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

using Blocks = void (*)(uint32_t (&)[8], const uint8_t*, size_t);

Sha256Digest Digest(const uint8_t* data, size_t n, Blocks compress) {
    // The first 32 bits of the fractional parts of the square roots of the
    // first 8 primes.
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t whole = n / 64 * 64;
    compress(h, data, whole / 64);
    // The rest, a 1 bit, zeros, and the length in bits (big-endian) fill one
    // or two last blocks.
    uint8_t last[128] = {};
    size_t rest = n - whole;
    if (rest) std::memcpy(last, data + whole, rest);
    last[rest] = 0x80;
    size_t blocks = rest + 9 <= 64 ? 1 : 2;
    uint64_t bits = uint64_t(n) * 8;
    for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - size_t(i)] = uint8_t(bits >> (8 * i));
    compress(h, last, blocks);
    Sha256Digest out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

}  // namespace

Sha256Digest Sha256(const uint8_t* data, size_t n) {
#if defined(__x86_64__)
    static const bool sha = HasShaInstructions();
    if (sha) return Digest(data, n, CompressBlocksSha);
#endif
    return Digest(data, n, CompressBlocks);
}

Sha256Digest Sha256Portable(const uint8_t* data, size_t n) { return Digest(data, n, CompressBlocks); }

}  // namespace pel
