/*
 * Steps three chained state words: each later word takes in the one just updated, so the order of
 * the updates fixes the sequence that a given state produces.
 */
#include "random.hpp"

namespace pel::fx {

namespace {
constexpr uint16_t Rol(uint16_t v, int n) { return uint16_t((v << n) | (v >> (16 - n))); }
constexpr uint16_t Ror(uint16_t v, int n) { return uint16_t((v >> n) | (v << (16 - n))); }
}  // namespace

uint16_t NextRandom(RandomState& st) {
    const uint16_t a = Rol(uint16_t(st.s0 + 0xA137), 2);
    st.s0 = a;
    const uint16_t b = Ror(uint16_t(st.s1 + 0x63F7 + a), 1);
    st.s1 = b;
    const uint16_t d = uint16_t(st.s2 + 0x784A - b);
    st.s2 = d;
    return uint16_t((a ^ d) + b);
}

}  // namespace pel::fx
