// The two handshake masks of the player's multiplex (int 2Fh) installation
// check.  The player answers the query "ZTTrac" (AX, BX, CX) with AX = 0,
// BX = query BX ^ kHandshakeMask1 and CX = query CX ^ kHandshakeMask2; the
// effect programs and a second copy of the player test for exactly these
// words.  Shared by the player and every effect program: change both or none.
#pragma once

#include <cstdint>

namespace pel {

constexpr uint16_t kHandshakeMask1 = 0x1993;  // applied to BX ("Tr")
constexpr uint16_t kHandshakeMask2 = 0x0ACE;  // applied to CX ("ac")

}  // namespace pel
