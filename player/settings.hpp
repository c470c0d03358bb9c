// The player's settings: every configuration key with its built-in default.
// The configuration files set them first, then the command line and the
// response files override what they name.
#pragma once

#include <cstdint>

#include "pstring.hpp"

namespace pel::player {

struct Settings {
    // [ZT-SBlaster]
    uint16_t IRQ = 7;
    uint16_t Port = 0xFFFF;  // FFFFh or any value from 8000h: probe 210h-280h
    uint16_t DMA = 1;
    uint16_t SbSplTimeout = 10;
    bool HiSpeedDMA = true;
    // [ZT-SBPro]
    uint8_t MasterVol = 255;
    uint8_t DACVol = 255;
    uint8_t FMVol = 255;
    bool Filter = false;
    // [ZT-PlayMod]
    bool PermitFade = true;
    uint16_t FadeSpeed = 256;
    bool LoopMod = false;
    bool ForceLoopMod = false;
    bool ShellLoopMod = true;
    uint16_t SampleFreq = 16000;
    uint16_t TicksPerSec = 50;
    uint16_t ShellFreq = 12000;
    uint16_t MaxFreq = 44000;
    uint8_t Volume = 127;
    rt::PString<20> Device = "DMA-SB-Mono";
    uint8_t FilterOn = 0;
    uint8_t FilterOff = 0;
    bool FilterIsOn = false;
    bool CanFallBack = true;
    bool FilterChange = false;
    bool BassFilter = false;
    uint16_t DMAOffset = 1;
    bool LowQuality = true;
    // [ZT-DAC] (a port of its own, not the Sound Blaster's)
    uint16_t DacPort = 888;
    uint16_t LPort = 888;
    uint16_t RPort = 888;
    // [ZT-Misc]
    rt::PString<79> ShellPath;
    rt::PString<127> ShellParams;
    rt::PString<79> Language = "ZT_Esp.Lng";
    rt::PString<79> ModPath;
};

}  // namespace pel::player
