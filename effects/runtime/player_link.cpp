/*
 * Finds the resident player through interrupt 2Fh, then works directly on its sync block in
 * machine memory. DetectPlayer has to succeed first, since the other routines fall back to their
 * no-player result while the block's segment is zero. The waiting loops poll the player on each
 * pass.
 */
#include "player_link.hpp"

#include "resident_interface.hpp"

namespace pel::fx {

uint8_t PlayerLinkBase::DetectPlayer() {
    Regs r;
    r.ax = kQueryAx;
    r.bx = kQueryBx;
    r.cx = kQueryCx;
    r.es = 0;
    r.di = 0;
    cpu_.Int(0x2F, r);
    if (r.ax != 0 || r.bx != uint16_t(kQueryBx ^ kHandshakeMask1) || r.cx != uint16_t(kQueryCx ^ kHandshakeMask2))
        return 0;
    FarPtr name(r.es, r.di);
    // The doubleword just before the name holds the sync block's far address.
    FarPtr block = FarPtr::fromDword(cpu_.rd32(name + -4));
    if (block.seg == 0) return 0;  // no block to link to: as without a player
    // Stored only after every check has passed, so a failed query leaves the link as it was.
    PlayerNamePtr = name;
    SyncBlockPtr = block;
    return 1;
}

void PlayerLinkBase::Service(uint16_t code) {
    if (!present()) return;
    Regs r;
    r.es = SyncBlockPtr.seg;
    r.si = SyncBlockPtr.off;
    const uint16_t arg[1] = {code};
    // The entry address is read afresh from the block on each call, and ES:SI points to the block.
    cpu_.FarCall(FarPtr::fromDword(cpu_.rd32(Field(syncblock::kServiceEntry))), r, arg);
}

void PlayerLinkBase::PlayerPoll() { Service(service::kPoll); }
void PlayerLinkBase::PlayerResumeBackground() { Service(service::kResumeBackground); }
void PlayerLinkBase::PlayerSuspendBackground() { Service(service::kSuspendBackground); }
void PlayerLinkBase::PlayerResync() { Service(service::kResync); }

uint32_t PlayerLink::ReadTickCounter() {
    if (!present()) return 0;
    return cpu_.rd32(Field(syncblock::kTickCount));
}

void PlayerLink::WaitFirstTicks() {
    if (!present()) return;
    ClearTicks();
    TickScratch = 0;
    // TickScratch is 0, so the loop ends only when the low word is exactly 25; this relies on a
    // poll running at most one tick.
    do {
        PlayerPoll();
    } while (uint16_t(uint16_t(ReadTickCounter()) - 25) != TickScratch);
    ClearTicks();
}

void PlayerLink::RequestSongJump(uint8_t order, uint8_t row) {
    if (!present()) return;
    cpu_.wr8(Field(syncblock::kJumpRequest), 1);
    cpu_.wr8(Field(syncblock::kJumpOrder), order);
    cpu_.wr8(Field(syncblock::kJumpRow), row);
}

uint16_t PlayerLink::TestSyncCounter(uint16_t n, uint8_t value) {
    uint8_t a = value;
    if (present()) a = cpu_.rd8(Field(uint16_t(syncblock::kCounters + n)));
    uint8_t b = value;
    // Counter 3 against value 5 gives FEh with CF, SF and AF set, which CounterBelow accepts.
    uint8_t res = uint8_t(a - b);
    uint16_t f = 0;
    if (a < b) f |= flag::CF;
    if (res == 0) f |= flag::ZF;
    if (res & 0x80) f |= flag::SF;
    if ((a ^ b) & (a ^ res) & 0x80) f |= flag::OF;
    if ((a ^ b ^ res) & 0x10) f |= flag::AF;
    if (!(__builtin_popcount(res) & 1)) f |= flag::PF;
    return f;
}

void PlayerLink::SetSyncCounter(uint16_t n, uint8_t value) {
    if (!present()) return;
    cpu_.wr8(Field(uint16_t(syncblock::kCounters + n)), value);
}

void PlayerLink::AwaitSyncMark(uint16_t n, uint8_t order, uint8_t row) {
    if (!present()) return;
    if (cpu_.rd8(Field(uint16_t(syncblock::kCounters + n))) == 0) RequestSongJump(order, row);
    // Polls at least once, even when mark n + 1 is already set.
    do {
        PlayerPoll();
    } while (cpu_.rd8(Field(uint16_t(syncblock::kCounters + n + 1))) == 0);
}

uint32_t MazePlayerLink::ReadTickCounter() {
    if (!present()) return 0;
    return cpu_.rd32(Field(syncblock::kTickCount));
}

void MazePlayerLink::WaitFirstTicks() {
    if (!present()) return;
    ClearTicks();
    TickScratch = 0;
    // The difference is taken as signed: 24 gives -1 and polls on, while 25 or 26 ends the wait.
    do {
        PlayerPoll();
    } while (int16_t(uint16_t(TickLow() - 25)) < 0);
    ClearTicks();
}

}  // namespace pel::fx
