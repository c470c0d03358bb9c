// What the resident player and the programs it serves agree on: the
// multiplex (int 2Fh) installation query "ZTTrac" and its two handshake
// masks, the SyncBlock layout and the service codes of PlayerService.  The
// player answers the query (AX, BX, CX) with AX = 0, BX = query BX ^
// kHandshakeMask1 and CX = query CX ^ kHandshakeMask2; the effect programs and
// a second copy of the player test for exactly these words.  Shared by the
// player and every effect program: change both or none.
#pragma once

#include <cstdint>

namespace pel {

constexpr uint16_t kHandshakeMask1 = 0x1993;  // applied to BX ("Tr")
constexpr uint16_t kHandshakeMask2 = 0x0ACE;  // applied to CX ("ac")

namespace resident {

// "ZTTrac", two characters per register, the earlier one in the high byte.
constexpr uint16_t kQueryAx = 'Z' << 8 | 'T';
constexpr uint16_t kQueryBx = 'T' << 8 | 'r';
constexpr uint16_t kQueryCx = 'a' << 8 | 'c';

// Offsets inside the SyncBlock.
namespace syncblock {
constexpr uint16_t kCounters = 0x000;
constexpr uint16_t kServiceEntry = 0x121;
constexpr uint16_t kTickCount = 0x125;
constexpr uint16_t kJumpRequest = 0x203;
constexpr uint16_t kJumpOrder = 0x204;
constexpr uint16_t kJumpRow = 0x205;
constexpr uint16_t kSize = 0x300;
}  // namespace syncblock

// The one stack word PlayerService takes.
namespace service {
constexpr uint16_t kResumeBackground = 0;
constexpr uint16_t kSuspendBackground = 1;
constexpr uint16_t kPoll = 2;
constexpr uint16_t kResync = 3;
}  // namespace service

}  // namespace resident
}  // namespace pel
