#include "output/output.hpp"

#include "player.hpp"
#include "strings.hpp"

namespace pel::player {

void Output::RegisterDevice(SoundDevice* device) {
    device->Next = DeviceList;
    DeviceList = device;
    if (!CurrentDevice) SelectDevice(device);
}

SoundDevice* Output::FindDevice(std::string_view name) const {
    for (SoundDevice* d = DeviceList; d; d = d->Next) {
        std::string_view n = d->Name.view();
        if (name.size() > n.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = rt::UpCase(name[i]) == rt::UpCase(n[i]);
        if (same) return d;
    }
    return nullptr;
}

void Output::SelectDevice(SoundDevice* device) {
    if (!device) return;
    if (OutputRunning && device != CurrentDevice) {
        StopOutput();
        CurrentDevice = device;
        StartOutput();
    } else {
        CurrentDevice = device;
    }
}

void Output::SetTickCallback(std::function<void()> callback, uint8_t tickRate) {
    Cpu& cpu = p_.cpu;
    uint16_t f = cpu.Pushf();
    cpu.Cli();
    tickCallback_ = std::move(callback);
    cpu.Popf(f);
    TickRate = tickRate;
}

void Output::SetBlockSource(std::function<MixBlock*()> source) {
    Cpu& cpu = p_.cpu;
    uint16_t f = cpu.Pushf();
    cpu.Cli();
    blockSource_ = std::move(source);
    cpu.Popf(f);
}

void Output::InitOutputRing() {
    tickCallback_ = [] {};
    blockSource_ = []() -> MixBlock* { return nullptr; };
    Memory& mem = *p_.mem;
    // The allocator's current state is the main heap's.
    FarPtr old = mem.Current.HeapTop;
    uint32_t start = LinearAddress(old);
    uint32_t gap = 0;
    if ((start & 0xFFFF) + RingSize > 0x10000) {
        gap = 0x10000 - (start & 0xFFFF);
        start = (start & 0xF0000) + 0x10000;
    }
    OutputRing = FarPtr(uint16_t((start >> 4) & 0xF000), uint16_t(start & 0xFFFF));
    WritePos = OutputRing;
    FarPtr newTop(uint16_t((start + RingSize + 16) >> 4), 0);
    mem.SetHeapTop(newTop);
    if (gap > 0) mem.HeapFree(old, uint16_t(gap));
}

void Output::StartOutput() {
    Cpu& cpu = p_.cpu;
    currentBlock_ = nullptr;
    UnderrunCount = 0;
    WritePos = OutputRing;
    Stereo = false;
    BytesPerFrame = 1;
    cpu.fillBlock(OutputRing, 0x80, RingSize);
    if (CurrentDevice) {
        uint16_t f = cpu.Pushf();
        cpu.Cli();
        OutputRunning = true;
        if (CurrentDevice->Start) CurrentDevice->Start(p_.cfg.SampleFreq);
        cpu.Popf(f);
        cpu.Sti();
    }
    BytesPerFrame = Stereo ? 2 : 1;
}

void Output::StopOutput() {
    if (!CurrentDevice || !OutputRunning) return;
    Cpu& cpu = p_.cpu;
    cpu.fillBlock(OutputRing, 0x80, RingSize);
    cpu.Cli();
    if (CurrentDevice->Stop) CurrentDevice->Stop();
    cpu.Sti();
    OutputRunning = false;
}

void Output::RefillRing() {
    // Blocks are taken and handed back unheard until the ring writers come.
    MixBlock* b = blockSource_ ? blockSource_() : nullptr;
    if (b) b->Busy = 0;
    currentBlock_ = b;
}

void Output::PollOutput() {
    if (PollGuard) return;
    PollGuard = 1;
    RefillRing();
    if (tickCallback_) tickCallback_();
    PollGuard = 0;
}

FarPtr Output::PlayPosition() {
    // No DMA channel plays the ring yet: the play offset is 0.
    uint32_t playOffset = 0;
    uint32_t pos = (playOffset + RingSize - 100 % RingSize) % RingSize;
    return FarPtr(OutputRing.seg, uint16_t(OutputRing.off + pos));
}

}  // namespace pel::player
