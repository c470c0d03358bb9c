// The output devices: the four Sound Blaster devices, which play the output
// ring by auto-initialising DMA while the DSP plays long blocks and an
// interrupt handler re-arms it, and the Silence device, which plays nothing
// and makes a 50 Hz clock from the COM1 UART's transmitter interrupts.
#pragma once

#include <cstdint>

#include "output/sbdsp.hpp"
#include "pelumbria/cpu.hpp"

namespace pel::player {

class Output;

class SbDevices {
public:
    explicit SbDevices(Output& out);

    // Made once while the player is the running program.
    void RegisterHandler();

    bool SbDetectMono();
    bool SbDetectStereo();
    void SbStart(uint16_t rate);
    void SbSetRate(uint16_t rate);
    uint16_t SbNearestRateMono(uint16_t rate);
    uint16_t SbNearestRateStereo(uint16_t rate);
    void SbStop();
    void SbIrqHandler();

    bool Running() const { return !(SbIrqSaved == FarPtr()); }

    SbDriver Dsp;
    FarPtr SbIrqSaved;
    bool SbStopping = false;
    FarPtr Handler;
    // The IRQ and DMA channel output was started with (the settings may
    // change while it runs).
    uint16_t Irq = 7, Channel = 1;

private:
    // The time constant for a rate in the driver's channel mode.
    uint8_t TimeConstantFor(uint16_t rate);
    Output& out_;
    // The DSP was reset at the last stop (which turns its speaker off).
    bool speakerOff_ = false;
    // Inside SbStart: a rate is only left pending, the start sends it.
    bool starting_ = false;
};

class SilenceDevice {
public:
    explicit SilenceDevice(Output& out);

    // Made once while the player is the running program.
    void RegisterHandler();

    void SilenceStart(uint16_t rate);
    void SilenceStop();
    void SilenceIrq();
    // The clock alone (UART, IRQ 4); `direct` writes the vector without DOS.
    void StartClock(bool direct);
    void StopClock();
    bool ClockRunning() const { return !(SavedVector == FarPtr()); }

    uint8_t SilencePhase = 0;
    FarPtr SavedVector;
    FarPtr Handler;
    bool WasMasked = false;
    uint8_t SavedMcr = 0, SavedLcr = 0, SavedIer = 0;
    uint16_t SavedDivisor = 0;

private:
    Output& out_;
};

}  // namespace pel::player
