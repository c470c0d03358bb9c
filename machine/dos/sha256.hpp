// SHA-256 (FIPS 180-4), for the digests program files carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pel {

using Sha256Digest = std::array<uint8_t, 32>;

// With the processor's SHA instructions where it has them.
Sha256Digest Sha256(const uint8_t* data, size_t n);
// The same without them (for the tests that compare the two).
Sha256Digest Sha256Portable(const uint8_t* data, size_t n);

}  // namespace pel
