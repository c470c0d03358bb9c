/*
 * Makes the player answer a second copy and the programs it serves while it stays in memory.
 * PrepareService publishes a far entry in the SyncBlock, and InstallResident puts a handler on the
 * multiplex interrupt whose reply leads callers to ResidentInfo. Callers then use the entry to
 * switch background polling on or off, poll once or resynchronise. Both hooks keep the previous
 * vector for chaining and are undone by exit procedures.
 */
#include "resident.hpp"

#include "player.hpp"

namespace pel::player {

namespace {
constexpr uint8_t kMultiplex = 0x2F;
constexpr uint8_t kTimerTick = 0x1C;
}  // namespace

Resident::Resident(Player& p) : p_(p) {
    syncBlock_ = p.rt.StaticBlock(sync::kSize);
    info_ = p.rt.StaticBlock(info::kSize);
    chain_ = p.rt.StaticBlock(4);
}

// Zeroes the service entry too, so it has to run before PrepareService, not after.
void Resident::ClearSyncBlock() { p_.cpu.fillBlock(syncBlock_, 0, sync::kSize); }

void Resident::PrepareService() {
    TimerTickChain = FarPtr();
    if (service_ == FarPtr()) {
        service_ = p_.cpu.RegisterCallback(
            [this](Regs& r, std::span<const uint16_t> args) {
                // AX 0 whatever the service (none looks at the registers),
                // so the service is the handler's last step.
                r.ax = 0;
                // A call without a stack word becomes code FFFFh, which matches no case and does
                // nothing.
                PlayerService(args.empty() ? uint16_t(0xFFFF) : args[0]);
            },
            "PlayerService");
    }
    // Registered now, while the player runs: a handler made during a child's
    // call would belong to the child and die with it.
    if (tickHook_ == FarPtr())
        tickHook_ = p_.cpu.RegisterCallback([this](Regs& r, std::span<const uint16_t>) { TimerTickHook(r); },
                                            "BIOS-tick poller");
    p_.cpu.wr32(syncBlock_ + sync::kServiceEntry, service_.dword());
    // The poller never outlives the player, however it ends.
    p_.rt.AddExitProc([this] { UnhookTimerTick(); });
}

void Resident::InstallResident(std::string_view name, FarPtr syncBlock) {
    Cpu& cpu = p_.cpu;
    Regs q;
    q.ax = kQueryAX;
    q.bx = kQueryBX;
    q.cx = kQueryCX;
    q.es = 0;
    q.di = 0;
    cpu.Int(kMultiplex, q);
    // BX 5472h must come back as 4DE1h and CX 6163h as 6BADh.
    if (q.ax == 0 && q.bx == (kQueryBX ^ kHandshakeMask1) && q.cx == (kQueryCX ^ kHandshakeMask2)) {
        std::string other;
        if (q.es == 0 && q.di == 0) {
            other = "\xA8?\xA8?\xA8? :-(";
        } else {
            FarPtr at(q.es, q.di);
            uint8_t n = cpu.rd8(at);
            other.resize(n);
            cpu.readBlock(at + 1, other.data(), n);
        }
        p_.rt.WriteLn("\r\n    \xAD\xADOjo, que est\xA0 el " + other + " residente!!");
        p_.rt.Halt(1);
    }

    cpu.wr32(info_ + info::kSyncBlockPtr, syncBlock.dword());
    // Length byte plus at most 255 characters: exactly the 256 bytes reserved behind kName.
    rt::PString<255> n(name);
    uint8_t bytes[256];
    size_t len = n.storeTo(bytes);
    cpu.writeBlock(info_ + info::kName, bytes, len);
    cpu.wr32(info_ + info::kChainSlot, chain_.dword());
    // The old vector is stored before the new one is set, since the handler chains through this
    // slot.
    cpu.wr32(chain_, GetVector(cpu, kMultiplex).dword());
    multiplex_ = cpu.RegisterCallback([this](Regs& r, std::span<const uint16_t>) { MultiplexHandler(r); },
                                      "multiplex handler");
    SetVector(cpu, kMultiplex, multiplex_);
    installed_ = true;
    exitHandle_ = p_.rt.AddExitProc([this] { RemoveMultiplexHandler(); });
}

void Resident::RemoveMultiplexHandler() {
    if (!installed_) return;
    // Dropped here so that an early removal leaves nothing to run at exit.
    p_.rt.RemoveExitProc(exitHandle_);
    SetVector(p_.cpu, kMultiplex, FarPtr::fromDword(p_.cpu.rd32(chain_)));
    installed_ = false;
}

void Resident::MultiplexHandler(Regs& r) {
    Cpu& cpu = p_.cpu;
    cpu.Sti();
    if (r.ax == kQueryAX && r.bx == kQueryBX && r.cx == kQueryCX) {
        r.ax = 0;
        r.bx ^= kHandshakeMask1;
        r.cx ^= kHandshakeMask2;
        FarPtr name = info_ + info::kName;
        r.es = name.seg;
        r.di = name.off;
        return;
    }
    cpu.CallInterrupt(FarPtr::fromDword(cpu.rd32(chain_)), r);
}

void Resident::PlayerService(uint16_t code) {
    switch (code) {
    case 0: HookTimerTick(); break;
    case 1: UnhookTimerTick(); break;
    case 2:
        if (p_.out.CurrentDevice && p_.out.CurrentDevice->Poll) p_.out.CurrentDevice->Poll();
        break;
    case 3: {
        FarPtr pos = p_.out.PlayPosition();
        // Rounds the offset down to a multiple of 4: 1237h becomes 1234h.
        pos.off &= 0xFFFC;
        p_.out.WritePos = pos;
        p_.engine.SilenceTicksTaken = p_.out.SilenceTicks;
        break;
    }
    default: break;
    }
}

void Resident::HookTimerTick() {
    // A second hook would save the poller's own address as its chain, and each tick would then
    // call itself without end.
    if (timerTickHooked()) return;
    Cpu& cpu = p_.cpu;
    TimerTickChain = GetVector(cpu, kTimerTick);
    SetVector(cpu, kTimerTick, tickHook_);
}

void Resident::UnhookTimerTick() {
    if (!timerTickHooked()) return;
    SetVector(p_.cpu, kTimerTick, TimerTickChain);
    // Null doubles as the "not hooked" state, so a repeated unhook leaves the vector alone.
    TimerTickChain = FarPtr();
}

void Resident::TimerTickHook(Regs& r) {
    Cpu& cpu = p_.cpu;
    // The interrupted program's registers and flags are kept across the poll.
    Regs saved = r;
    uint16_t flags = cpu.Pushf();
    cpu.Sti();
    BackgroundPoll();
    cpu.Popf(flags);
    r = saved;
    // Unhooked meanwhile, a handler hooked above this one may still chain
    // here: then there is nothing further to call.
    if (timerTickHooked()) cpu.CallInterrupt(TimerTickChain, r);
}

void Resident::BackgroundPoll() {
    // Interrupts are on during the poll, so another tick can arrive before it ends; that one skips
    // polling but still chains.
    if (BackgroundPollBusy) return;
    BackgroundPollBusy = true;
    for (int i = 0; i < 4; ++i)
        if (p_.out.CurrentDevice && p_.out.CurrentDevice->Poll) p_.out.CurrentDevice->Poll();
    BackgroundPollBusy = false;
}

}  // namespace pel::player
