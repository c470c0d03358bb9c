#include "frame_timer.hpp"

#include "unchained.hpp"

namespace pel::fx {

void ProgramTimer0(Cpu& cpu, uint16_t count) {
    cpu.out8(kPitControl, 0x36);  // channel 0, low then high byte, mode 3, binary
    cpu.out8(kPitChannel0, uint8_t(count));
    cpu.out8(kPitChannel0, uint8_t(count >> 8));
}

FrameTimer::FrameTimer(Cpu& cpu) : cpu_(cpu) {
    // Registered back to back: the handler pair shares one segment, so the
    // switch between them rewrites only the offset word of vector 8.
    isr_ = cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { FrameTimerIsr(); }, "FrameTimerIsr");
    eoi_ = cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { EoiStub(); }, "EoiStub");
}

FrameTimer::~FrameTimer() {
    // A part that ends without StopFrameTimer must not leave vector 8 on a
    // handler that dies with it.  Memory only: no port access while unwinding.
    if (running_) {
        FarPtr v = GetVector(cpu_, kTimerVector);
        if (v == isr_ || v == eoi_) SetVector(cpu_, kTimerVector, OldTimerVector);
    }
}

void FrameTimer::SetVectorOffset(FarPtr handler) {
    if (isr_.seg == eoi_.seg)
        cpu_.wr16(0, uint16_t(kTimerVector * 4), handler.off);
    else
        SetVector(cpu_, kTimerVector, handler);
}

void FrameTimer::StartFrameTimer(uint16_t splitLine) {
    FrameCount = 0;
    LastFrameSeen = 0;
    // Started again without a stop: keep the vector found the first time, so
    // that the stop never puts back a handler of this part.
    FarPtr found = GetVector(cpu_, kTimerVector);
    if (!running_ || (found != isr_ && found != eoi_)) OldTimerVector = found;
    uint8_t mask = cpu_.in8(kPicMask);
    cpu_.out8(kPicMask, uint8_t(mask | 0x01));
    cpu_.Cli();
    ProgramTimer0(cpu_, 0);
    SplitEnabled = 0;
    TimerArmed = 0;
    SplitPhase = 0;
    SetVector(cpu_, kTimerVector, isr_);
    running_ = true;

    // One frame measured from one retrace start to the next.
    WaitRetraceStart(cpu_);
    ProgramTimer0(cpu_, 0);  // restarts the count
    WaitRetraceStart(cpu_);
    cpu_.out8(kPitControl, 0x00);  // latch channel 0
    uint16_t count = cpu_.in8(kPitChannel0);
    count = uint16_t(count | cpu_.in8(kPitChannel0) << 8);
    // Mode 3 counts down by two per input clock.
    FramePeriod = uint16_t(uint16_t(0 - count) / 2);
    RetraceReload = uint16_t(FramePeriod - 256);
    if (splitLine != 0) {
        SplitDelay = uint16_t(uint32_t(FramePeriod) * (uint32_t(splitLine) + 35) / kScanLinesPerFrame);
        SplitReload = uint16_t(FramePeriod - 256 - SplitDelay);
        SplitEnabled = 1;
    }

    ProgramTimer0(cpu_, RetraceReload);
    cpu_.out8(kPicMask, mask);
    TimerArmed = 1;
    cpu_.Sti();
}

void FrameTimer::StopFrameTimer() {
    cpu_.Cli();
    SetVector(cpu_, kTimerVector, OldTimerVector);
    running_ = false;
    cpu_.Sti();
    ProgramTimer0(cpu_, 0);
}

void FrameTimer::EoiStub() { cpu_.out8(kPicCommand, 0x20); }

void FrameTimer::RunCallback(const Callback& cb) {
    inCallback_ = true;
    cpu_.Sti();
    if (cb) cb();
    cpu_.Cli();
    inCallback_ = false;
    SetVectorOffset(isr_);
}

void FrameTimer::FrameTimerIsr() {
    cpu_.Cli();
    if (!TimerArmed) {
        cpu_.out8(kPicCommand, 0x20);
        return;
    }
    cpu_.out8(kPicCommand, 0x20);
    if (SplitEnabled && SplitPhase) {
        // Split interrupt: the next one is the retrace interrupt again,
        // P - 256 clocks after this frame's retrace start.
        SplitPhase = 0;
        ProgramTimer0(cpu_, SplitReload);
        SetVectorOffset(eoi_);
        RunCallback(SplitCallback);
        return;
    }
    // Retrace interrupt: arrives shortly before the retrace and re-locks the
    // timer to its start, so no drift accumulates.
    WaitRetraceStart(cpu_);
    ++FrameCount;
    SplitPhase = 1;
    ProgramTimer0(cpu_, SplitEnabled ? SplitDelay : RetraceReload);
    SetVectorOffset(eoi_);
    RunCallback(RetraceCallback);
}

uint16_t FrameTimer::Wait(uint16_t n) {
    if (!running_ || inCallback_ || !cpu_.InterruptsEnabled()) {
        // No frame interrupt can arrive here (timer stopped, or called with
        // interrupts off or from a callback): count retrace starts instead of
        // waiting for ever.
        for (uint16_t i = 0; i < n; ++i) WaitRetraceStart(cpu_);
        LastFrameSeen = FrameCount;
        return n;
    }
    while (uint16_t(FrameCount - LastFrameSeen) < n) cpu_.Idle();
    uint16_t passed = uint16_t(FrameCount - LastFrameSeen);
    LastFrameSeen = FrameCount;
    return passed;
}

uint16_t FrameTimer::WaitNextFrame() { return Wait(1); }
uint16_t FrameTimer::WaitTwoFrames() { return Wait(2); }
uint16_t FrameTimer::WaitFrames(uint16_t n) { return Wait(n); }

namespace {
uint8_t ReadCmosBcd(Cpu& cpu, uint8_t reg) {
    cpu.out8(0x70, reg);
    uint8_t v = cpu.in8(0x71);
    return uint8_t((v >> 4) * 10 + (v & 0x0F));
}
}  // namespace

void RestoreClockFromRtc(Cpu& cpu) {
    Regs r;
    r.dh = ReadCmosBcd(cpu, 0);  // seconds
    r.cl = ReadCmosBcd(cpu, 2);  // minutes
    r.ch = ReadCmosBcd(cpu, 4);  // hours
    r.dl = 0;
    r.ah = 0x2D;
    cpu.Int(0x21, r);

    Regs d;
    d.dl = ReadCmosBcd(cpu, 7);  // day of month
    d.dh = ReadCmosBcd(cpu, 8);  // month
    uint8_t year = ReadCmosBcd(cpu, 9);
    // The clock keeps only the year of the century: 80-99 are 1980-1999 and
    // 00-79 are 2000-2079, the years DOS can hold.
    d.cx = uint16_t(year >= 80 ? 1900 + year : 2000 + year);
    d.ah = 0x2B;
    cpu.Int(0x21, d);
}

}  // namespace pel::fx
