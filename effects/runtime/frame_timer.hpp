// The frame timer: the system timer interrupt (IRQ0, vector 8) locked to the
// VGA's vertical retrace.  It counts frames for the foreground, calls
// RetraceCallback at the start of every retrace and, with a split line,
// SplitCallback part-way down the frame.  It replaces the BIOS timer handler
// while it runs (the BIOS time of day stands still); RestoreClockFromRtc puts
// the DOS time and date back from the CMOS clock afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "pelumbria/cpu.hpp"

namespace pel::fx {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
constexpr uint8_t kTimerVector = 8;
constexpr uint16_t kScanLinesPerFrame = 449;  // 400-line VGA timing

// Channel 0 in mode 3 (square wave) with `count` (0 = 65536).
void ProgramTimer0(Cpu& cpu, uint16_t count);

class FrameTimer {
public:
    // Per-frame hooks of the part.  They run in interrupt context with
    // interrupts enabled and vector 8 on the acknowledge-only EoiStub, so a
    // timer interrupt during a callback is lost, never nested.  Empty: return.
    using Callback = std::function<void()>;

    explicit FrameTimer(Cpu& cpu);
    ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    // Measures the frame period, computes the reloads, installs the handler on
    // vector 8 and arms it.  `splitLine` 0 = no split.  Interrupts are
    // disabled for about two frames and enabled on return.
    void StartFrameTimer(uint16_t splitLine);
    // Vector 8 back as found, channel 0 back to 65536 counts (18.2 Hz).
    void StopFrameTimer();

    // Each returns the frames since the last wait (AX).
    uint16_t WaitNextFrame();    // at least 1
    uint16_t WaitTwoFrames();    // at least 2
    uint16_t WaitFrames(uint16_t n);  // at least n (0: at once)

    // Set by the part before StartFrameTimer.
    Callback RetraceCallback;
    Callback SplitCallback;

    // State, as the handler keeps it.
    uint16_t FramePeriod = 0;    // P, timer input clocks per frame
    uint16_t RetraceReload = 0;  // P - 256
    uint16_t SplitDelay = 0;     // A: clocks from the retrace start to the split
    uint16_t SplitReload = 0;    // P - 256 - A
    FarPtr OldTimerVector;
    uint16_t FrameCount = 0;
    uint16_t LastFrameSeen = 0;
    uint8_t SplitEnabled = 0;
    uint8_t SplitPhase = 0;
    uint8_t TimerArmed = 0;

    // Where the handler pair sits (one segment; only the offset word of
    // vector 8 changes between them).
    FarPtr isrAddress() const { return isr_; }
    FarPtr eoiStubAddress() const { return eoi_; }
    bool running() const { return running_; }

private:
    void FrameTimerIsr();
    void EoiStub();
    void RunCallback(const Callback& cb);
    void SetVectorOffset(FarPtr handler);
    uint16_t Wait(uint16_t n);

    Cpu& cpu_;
    FarPtr isr_;
    FarPtr eoi_;
    bool running_ = false;
    bool inCallback_ = false;
};

// DOS time and date (int 21h 2Dh, 2Bh) from the CMOS clock (BCD, 24 hours).
void RestoreClockFromRtc(Cpu& cpu);

}  // namespace pel::fx
