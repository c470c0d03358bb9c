// The player's resident interface: the multiplex (int 2Fh) installation
// check "ZTTrac", the SyncBlock and ResidentInfo in the player's data, the
// service entry PlayerService, and the BIOS-tick poller it can switch on.
#pragma once

#include <cstdint>
#include <string_view>

#include "pelumbria/cpu.hpp"
#include "resident_interface.hpp"

namespace pel::player {

struct Player;

// The identification words of the installation query (AX, BX, CX).
constexpr uint16_t kQueryAX = resident::kQueryAx;
constexpr uint16_t kQueryBX = resident::kQueryBx;
constexpr uint16_t kQueryCX = resident::kQueryCx;

namespace sync = resident::syncblock;

// ResidentInfo layout: ChainSlot, SyncBlockPtr, then Name.
namespace info {
constexpr uint16_t kChainSlot = 0;
constexpr uint16_t kSyncBlockPtr = 4;
constexpr uint16_t kName = 8;
constexpr uint16_t kSize = 8 + 256;
}  // namespace info

constexpr const char* kPlayerName = "DemoZT v1.3a (beta)";

class Resident {
public:
    explicit Resident(Player& p);

    FarPtr SyncBlock() const { return syncBlock_; }
    FarPtr ResidentInfo() const { return info_; }
    FarPtr MultiplexChainAddr() const { return chain_; }
    FarPtr ServiceAddr() const { return service_; }

    void ClearSyncBlock();
    // Sets ServiceEntry to PlayerService and empties the poller chain.
    void PrepareService();
    // Ends the program with exit code 1 when another copy answers.
    void InstallResident(std::string_view name, FarPtr syncBlock);
    void RemoveMultiplexHandler();
    void PlayerService(uint16_t code);
    void HookTimerTick();
    void UnhookTimerTick();
    bool timerTickHooked() const { return !(TimerTickChain == FarPtr()); }

    FarPtr TimerTickChain;
    bool BackgroundPollBusy = false;

private:
    void MultiplexHandler(Regs& r);
    void TimerTickHook(Regs& r);
    void BackgroundPoll();

    Player& p_;
    FarPtr syncBlock_, info_, chain_;
    FarPtr service_, multiplex_, tickHook_;
    bool installed_ = false;
    int exitHandle_ = 0;
};

}  // namespace pel::player
