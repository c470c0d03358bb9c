/*
 * Provides the Sound Blaster and a silent clock as output devices. The registration functions at
 * the end fill SoundDevice records with calls into the two device objects, and must run before a
 * start, since they also create the interrupt handlers that a start installs. Once started, the
 * Sound Blaster keeps itself going: each block's interrupt asks the DSP for the next one while DMA
 * cycles over the ring. The silent device counts ticks from serial-port interrupts instead, and
 * SbStart falls back to silent timing when the card cannot be used.
 */
#include "output/devices.hpp"

#include "output/irqdma.hpp"
#include "output/output.hpp"
#include "player.hpp"
#include "settings.hpp"

namespace pel::player {

// ---------------------------------------------------------------- Sound Blaster

SbDevices::SbDevices(Output& out) : Dsp(out.cpu(), out.cfg()), out_(out) {}

void SbDevices::RegisterHandler() {
    // A second call keeps the callback already made.
    if (!(Handler == FarPtr()))
        return;
    Handler = out_.cpu().RegisterCallback([this](Regs&, std::span<const uint16_t>) { SbIrqHandler(); },
                                          "Sound Blaster IRQ");
}

bool SbDevices::SbDetectMono() {
    Dsp.SbInit();
    Dsp.SbIsPro();
    Dsp.SbIs16();
    out_.Stereo = false;
    return Dsp.SbDetectPort();
}

bool SbDevices::SbDetectStereo() {
    Dsp.SbInit();
    Dsp.SbIsPro();
    Dsp.SbIs16();
    out_.Stereo = true;
    // Both probes have already run above, because this || skips SbIs16 once SbIsPro is true.
    return Dsp.SbIsPro() || Dsp.SbIs16();
}

uint16_t SbDevices::SbNearestRateMono(uint16_t rate) { return MonoRate(rate, Dsp.HighSpeed).rate; }

uint16_t SbDevices::SbNearestRateStereo(uint16_t rate) {
    if (Dsp.Kept16()) return SbNearestRateMono(rate);
    return StereoRate(rate).rate;
}

// Must follow the same rules as the NearestRate functions, or the constant sent would not belong
// to the rate they returned.
uint8_t SbDevices::TimeConstantFor(uint16_t rate) {
    if (Dsp.DspStereo && !Dsp.Kept16()) return StereoRate(rate).tc;
    return MonoRate(rate, Dsp.HighSpeed).tc;
}

void SbDevices::SbSetRate(uint16_t rate) {
    SoundDevice* dev = out_.CurrentDevice;
    uint16_t r = dev && dev->NearestRate ? dev->NearestRate(rate) : rate;
    // The time constant the rate rule chose for r, so the card plays exactly
    // the rate the engine mixes for.
    uint8_t tc = TimeConstantFor(r);
    // The card already plays this rate, so a different change still waiting for the next interrupt
    // is cancelled as well.
    if (Running() && tc == Dsp.SentTimeConstant) {
        Dsp.PendingTimeConstant = 0;
        return;
    }
    Dsp.PendingTimeConstant = tc;
    if (!Running() || SbStopping || starting_) return;  // sent by the start
    // A running card takes the new rate at once.  In high-speed output the
    // DSP hears nothing but a reset until its block ends (which may be
    // seconds away), so it is reset and its block started again; the DMA
    // channel goes on cycling over the ring meanwhile.
    Cpu& cpu = out_.cpu();
    // Interrupts stay off so that SbIrqHandler cannot send its own DSP commands in between. Popf
    // then puts back the caller's interrupt flag instead of simply enabling interrupts.
    uint16_t f = cpu.Pushf();
    cpu.Cli();
    bool highSpeedBlocks = Dsp.HighSpeed && !(Dsp.Kept16() && Dsp.DspStereo);
    if (highSpeedBlocks) {
        Dsp.SbResetDsp();
        // A reset leaves the speaker off, so it is turned on again before the block restarts.
        Dsp.SbWriteDsp(SbDriver::kDspTimeout, 0xD1);
        Dsp.LastHighSpeedLength = 0;
        Dsp.SbApplyTimeConstant();
        Dsp.SbPlayBlock(64000, false);
    } else {
        Dsp.SbApplyTimeConstant();
    }
    cpu.Popf(f);
}

void SbDevices::SbStart(uint16_t rate) {
    if (Running()) return;
    Cpu& cpu = out_.cpu();
    Settings& cfg = out_.cfg();
    Dsp.DspStereo = out_.Stereo;
    Dsp.SbInit();
    Dsp.SbIsPro();
    Dsp.SbIs16();
    // Kept for the whole run, so SbStop releases the IRQ and channel that were really taken even
    // if the settings have changed since.
    Irq = cfg.IRQ;
    Channel = cfg.DMA;
    // No DSP answered, a channel the card's 8-bit transfers never run on, or
    // the timer's or keyboard's IRQ: nothing would ever consume the ring, so
    // the song keeps time on the serial-port clock instead.
    if (!Dsp.DspFound || !DmaChannel8Bit(Channel) || !DmaChannelUsable(Channel) || !IrqUsable(Irq)) {
        out_.SelectWriter(out_.Stereo);
        out_.FallBackToSilentTiming(false);
        return;
    }
    out_.OutputDmaChannel = Channel;
    out_.SelectWriter(out_.Stereo);
    // The vector goes in before the IRQ is unmasked, so the first interrupt already finds the
    // handler.
    SbIrqSaved = SwapIrqVector(cpu, Irq, Handler);
    EnableIrq(cpu, Irq);
    // Set when SbStop had to reset the DSP.
    if (speakerOff_) {
        Dsp.SbWriteDsp(SbDriver::kDspTimeout, 0xD1);
        speakerOff_ = false;
    }
    Dsp.SbSetStereo(Dsp.DspStereo);
    // Forgets the constant of the last run, so SbSetRate cannot take it as already sent. With
    // starting_ set, SbSetRate only leaves the new constant pending, and the call after it sends
    // it.
    Dsp.SentTimeConstant = 0;
    starting_ = true;
    SbSetRate(rate);
    starting_ = false;
    Dsp.SbApplyTimeConstant();
    Dsp.SbPlayBlock(out_.RingSize, false);
    out_.ProgramRingDma();
    SbStopping = false;
}

void SbDevices::SbIrqHandler() {
    Cpu& cpu = out_.cpu();
    // Reading Base + 0xE acknowledges the card's 8-bit interrupt; without it the card would not
    // signal the next block.
    cpu.in8(uint16_t(Dsp.Base + 0xE));
    cpu.in8(uint16_t(Dsp.Base + 0xA));
    if (!SbStopping) {
        // Between two blocks the DSP can take commands even in high-speed output, so a waiting
        // rate change goes out before the next block starts.
        if (Dsp.PendingTimeConstant != 0 && Dsp.PendingTimeConstant != Dsp.SentTimeConstant)
            Dsp.SbApplyTimeConstant();
        Dsp.PendingTimeConstant = 0;
        Dsp.SbPlayBlock(64000, true);
    }
    // IRQs 8 to 15 arrive through the second interrupt controller, so both controllers need the
    // end-of-interrupt command.
    if (Irq > 7) cpu.out8(0xA0, 0x20);
    cpu.out8(0x20, 0x20);
}

void SbDevices::SbStop() {
    Cpu& cpu = out_.cpu();
    // May be called when nothing runs: then only the configured IRQ is masked.
    uint16_t irq = Running() ? Irq : out_.cfg().IRQ;
    if (Running()) {
        // Set first, so an interrupt arriving during the shutdown is acknowledged but starts no
        // new block.
        SbStopping = true;
        DmaMask(cpu, Channel);
        SwapIrqVector(cpu, Irq, SbIrqSaved);
        SbIrqSaved = FarPtr();
        // A DSP left in high-speed output with its channel masked would wait
        // for ever and hear no later command but a reset.
        if (Dsp.HighSpeed && Dsp.DspFound) {
            Dsp.SbResetDsp();
            Dsp.LastHighSpeedLength = 0;
            speakerOff_ = true;
        }
    }
    if (IrqUsable(irq)) DisableIrq(cpu, irq);
}

// ---------------------------------------------------------------- Silence

namespace {
constexpr uint16_t kCom1 = 0x3F8;
// While bit 7 of the line control register is set, the first two ports hold the low and high byte
// of the baud divisor instead.
constexpr uint16_t kThr = kCom1, kIer = kCom1 + 1, kLcr = kCom1 + 3, kMcr = kCom1 + 4;
}  // namespace

SilenceDevice::SilenceDevice(Output& out) : out_(out) {}

void SilenceDevice::RegisterHandler() {
    if (!(Handler == FarPtr())) return;
    Handler = out_.cpu().RegisterCallback([this](Regs&, std::span<const uint16_t>) { SilenceIrq(); },
                                          "Silence IRQ");
}

// The rate is ignored because the clock has a fixed speed.
void SilenceDevice::SilenceStart(uint16_t) {
    out_.SilentTiming = true;
    out_.Stereo = false;
    StartClock(false);
}

void SilenceDevice::StartClock(bool direct) {
    // A second start would save the clock's own settings over the ones StopClock must restore.
    if (ClockRunning()) return;
    Cpu& cpu = out_.cpu();
    // Bit 4 of the controller's mask is IRQ 4; it has to be read before EnableIrq clears it.
    WasMasked = (cpu.in8(0x21) & 0x10) != 0;
    SavedVector = SwapIrqVector(cpu, 4, Handler, direct);
    EnableIrq(cpu, 4);
    SavedMcr = cpu.in8(kMcr);
    SavedLcr = cpu.in8(kLcr);
    cpu.out8(kMcr, 0x08);  // OUT2 on (the interrupt line), DTR and RTS off
    // Bit 7 opens the divisor latch, so the old divisor can be read and the new one written
    // through the next two ports.
    cpu.out8(kLcr, 0x83);
    SavedDivisor = uint16_t(cpu.in8(kIer) << 8);
    SavedDivisor = uint16_t(SavedDivisor | cpu.in8(kThr));
    cpu.out8(kThr, 0x60);  // 115200 / 96 = 1200 baud
    cpu.out8(kIer, 0x00);
    cpu.out8(kLcr, 0x03);  // 8 data bits, no parity, 1 stop bit
    // The interrupt enable register can be reached again only now that the latch is closed.
    SavedIer = cpu.in8(kIer);
    cpu.out8(kIer, 0x00);
    // The transmitter is already empty, so going from 0 to this bit raises the first interrupt at
    // once and starts the chain.
    cpu.out8(kIer, 0x02);  // transmitter empty only
}

// Each byte sent raises the next interrupt when it leaves. At 1200 baud and 10 bits a byte that is
// 120 interrupts a second, and adding 5 with a carry at 12 makes 50 ticks a second. The phase runs
// 5, 10, 15: the third interrupt counts a tick and leaves 3.
void SilenceDevice::SilenceIrq() {
    Cpu& cpu = out_.cpu();
    cpu.out8(kThr, 0x00);
    SilencePhase = uint8_t(SilencePhase + 5);
    if (SilencePhase >= 12) {
        SilencePhase = uint8_t(SilencePhase - 12);
        out_.SilenceTicks = uint16_t(out_.SilenceTicks + 1);
    }
    cpu.out8(0x20, 0x20);
}

void SilenceDevice::StopClock() {
    if (!ClockRunning()) return;
    Cpu& cpu = out_.cpu();
    cpu.out8(kMcr, SavedMcr);
    // The latch is opened to restore the divisor and closed by the saved line control value, after
    // which kIer is the interrupt enable register again.
    cpu.out8(kLcr, 0x80);
    cpu.out8(kThr, uint8_t(SavedDivisor));
    cpu.out8(kIer, uint8_t(SavedDivisor >> 8));
    cpu.out8(kLcr, SavedLcr);
    cpu.out8(kIer, 0x00);
    cpu.out8(kIer, SavedIer);
    SwapIrqVector(cpu, 4, SavedVector);
    SavedVector = FarPtr();
    // An IRQ 4 that was open before the start stays open for whoever was using it.
    if (WasMasked) DisableIrq(cpu, 4);
}

void SilenceDevice::SilenceStop() {
    StopClock();
    out_.SilentTiming = false;
}

// ---------------------------------------------------------------- registration

void RegisterSbDevices(Output& out, SoundDevice (&devices)[4]) {
    static constexpr const char* kNames[4] = {"Mix2-DMA-SB-Stereo", "Mix-DMA-SB-Stereo", "DMA-SB-Stereo",
                                              "DMA-SB-Mono"};
    SbDevices& sb = out.sb();
    sb.RegisterHandler();
    for (int i = 0; i < 4; ++i) {
        SoundDevice& d = devices[i];
        // The mono device is the last name in the table, so the order of kNames matters.
        const bool stereo = i < 3;
        d.Name = kNames[i];
        d.Buffered = true;
        if (stereo) d.Detect = [&sb] { return sb.SbDetectStereo(); };
        else d.Detect = [&sb] { return sb.SbDetectMono(); };
        d.Start = [&out, &sb, stereo](uint16_t rate) {
            // Set again at each start because SbStart takes the mode from here and detecting
            // another device may have changed it.
            out.Stereo = stereo;
            sb.SbStart(rate);
        };
        d.SetRate = [&sb](uint16_t rate) { sb.SbSetRate(rate); };
        if (stereo) d.NearestRate = [&sb](uint16_t rate) { return sb.SbNearestRateStereo(rate); };
        else d.NearestRate = [&sb](uint16_t rate) { return sb.SbNearestRateMono(rate); };
        d.Poll = [&out] { out.PollOutput(); };
        d.Stop = [&sb] { sb.SbStop(); };
        out.RegisterDevice(&d);
    }
}

void RegisterSilence(Output& out, SoundDevice& d) {
    SilenceDevice& s = out.silence();
    s.RegisterHandler();
    d.Name = "Silence";
    d.Buffered = true;
    // Needs no card, so detection always succeeds, and every rate is accepted unchanged.
    d.Detect = [] { return true; };
    d.Start = [&s](uint16_t rate) { s.SilenceStart(rate); };
    d.SetRate = [](uint16_t) {};
    d.NearestRate = [](uint16_t rate) { return rate; };
    d.Poll = [&out] { out.PollOutput(); };
    d.Stop = [&s] { s.SilenceStop(); };
    out.RegisterDevice(&d);
}

void RegisterSbDevices(Player& p) { RegisterSbDevices(p.out, p.sbDevices); }
void RegisterSilence(Player& p) { RegisterSilence(p.out, p.silence); }

}  // namespace pel::player
