// The effect programs' link to the resident module player: find it through
// the multiplex interrupt, keep its music going through its service entry,
// read its tick counter and sync counters, and ask it to jump in the song.
// Without a player every routine but DetectPlayer does nothing: services are
// not called, the tick counter reads 0 and every counter test reports equal.
#pragma once

#include <cstdint>

#include "resident_interface.hpp"
#include "pelumbria/cpu.hpp"

namespace pel::fx {

namespace syncblock = resident::syncblock;
namespace service = resident::service;
using resident::kQueryAx;
using resident::kQueryBx;
using resident::kQueryCx;

// Detection and the four services, common to both copies of the link.
class PlayerLinkBase {
public:
    explicit PlayerLinkBase(Cpu& cpu) : cpu_(cpu) {}

    // Multiplex query; AL: 1 when the player answered, else 0.
    uint8_t DetectPlayer();
    bool present() const { return SyncBlockPtr.seg != 0; }

    void PlayerPoll();               // service 2: at most one engine tick
    void PlayerResumeBackground();   // service 0
    void PlayerSuspendBackground();  // service 1
    void PlayerResync();             // service 3

    // Zero until the player is found.
    FarPtr PlayerNamePtr;  // the player's name string (kept, not used)
    FarPtr SyncBlockPtr;   // segment 0: no player
    uint16_t TickScratch = 0;

protected:
    void Service(uint16_t code);
    FarPtr Field(uint16_t offset) const { return SyncBlockPtr + offset; }
    uint16_t TickLow() { return cpu_.rd16(Field(syncblock::kTickCount)); }
    void ClearTicks() { cpu_.wr32(Field(syncblock::kTickCount), 0); }

    Cpu& cpu_;
};

class PlayerLink : public PlayerLinkBase {
public:
    using PlayerLinkBase::PlayerLinkBase;

    // TickCount (DX:AX); 0 without a player.
    uint32_t ReadTickCounter();
    // Makes TickCount count from 0, 25 ticks of music after the call: polls
    // until its low word is exactly 25 (one poll runs at most one tick).
    void WaitFirstTicks();
    // JumpRequest := 1, JumpOrder := order, JumpRow := row (1-based).
    void RequestSongJump(uint8_t order, uint8_t row);
    // Flags (CF, PF, AF, ZF, SF, OF) of the 8-bit compare SyncCounters[n] - value;
    // without a player ZF set and CF clear (equal).
    uint16_t TestSyncCounter(uint16_t n, uint8_t value);
    void SetSyncCounter(uint16_t n, uint8_t value);
    // Requests the jump to (order, row) unless mark n has been played, then
    // polls until the music plays mark n + 1.
    void AwaitSyncMark(uint16_t n, uint8_t order, uint8_t row);
};

// The maze flight's older copy: the tick counter as one 32-bit value, a
// first-ticks wait that ends once the low word has reached 25, and no
// counter or jump routines.
class MazePlayerLink : public PlayerLinkBase {
public:
    using PlayerLinkBase::PlayerLinkBase;

    uint32_t ReadTickCounter();  // EAX; 0 without a player
    void WaitFirstTicks();
};

// Flag tests on a TestSyncCounter result.
constexpr bool CounterEqual(uint16_t flags) { return flags & flag::ZF; }
constexpr bool CounterBelow(uint16_t flags) { return flags & flag::CF; }
constexpr bool CounterAbove(uint16_t flags) { return !(flags & (flag::CF | flag::ZF)); }

}  // namespace pel::fx
