// The shipped files and their sizes.  The sizes are written into the built
// program file in place, after the whole set is built; the marker finds them.
#pragma once

#include <cstdint>

namespace pel::setup {

constexpr int kShippedCount = 17;
extern const char* const kShippedNames[kShippedCount];

struct ShippedSizeTable {
    char marker[16];                 // "PELUMBRIA:SIZES" and a zero
    int32_t sizes[kShippedCount];    // little-endian byte counts
};
extern "C" const volatile ShippedSizeTable pelumbria_shipped_sizes;

inline int32_t ExpectedSize(int i) { return pelumbria_shipped_sizes.sizes[i]; }

}  // namespace pel::setup
