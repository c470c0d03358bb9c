/*
 * Converts case and numbers for parsers without using the locale. ParseNumber collects the
 * magnitude unsigned in 64 bits and applies the sign last, so no step overflows.
 */
#include "strings.hpp"

namespace pel::rt {

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpCase(c);
    return r;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = UpCase(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool ParseNumber(std::string_view s, int32_t& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    uint64_t v = 0;
    if (s[i] == '$') {
        ++i;
        if (i >= s.size()) return false;
        for (; i < s.size(); ++i) {
            int d = hexDigit(s[i]);
            if (d < 0) return false;
            v = (v << 4) | uint64_t(d);
            // Tested after every digit, so v stays small and leading zeros do no harm.
            if (v > 0xFFFFFFFFull) return false;
        }
        uint32_t bits = uint32_t(v);
        // Negation wraps in 32 bits: "-$1" gives $FFFFFFFF, which is -1.
        if (negative) bits = 0u - bits;
        out = int32_t(bits);
        return true;
    }
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + uint64_t(s[i] - '0');
        // Lets 2147483648 through for the negative case; the test after the loop refuses it
        // without a minus sign.
        if (v > 0x80000000ull) return false;
    }
    if (!negative && v > 0x7FFFFFFFull) return false;
    out = negative ? int32_t(0u - uint32_t(v)) : int32_t(v);
    return true;
}

std::string DecimalText(uint32_t v) {
    std::string r;
    // The body runs once even for 0, which gives "0".
    do {
        r.insert(r.begin(), char('0' + v % 10));
        v /= 10;
    } while (v);
    return r;
}

}  // namespace pel::rt
