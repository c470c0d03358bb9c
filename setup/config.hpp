// The sound settings the setup keeps in PELUMBRI.CFG and hands to the player
// in PELUMBRI.ZTO.
#pragma once

#include <cstdint>
#include <string>

#include "pelumbria/cpu.hpp"
#include "runtime.hpp"

namespace pel::setup {

struct SoundConfig {
    uint8_t DeviceIndex = 4;
    uint16_t RateHz = 20000;
    uint16_t BasePort = 0x220;
    uint16_t IrqNumber = 7;
    uint16_t DmaChannel = 1;
};

constexpr uint8_t kNoSound = 5;

// The device captions of the device menu and the status line, by DeviceIndex.
extern const char* const kDeviceCaptions[6];
extern const char* const kPlayerDeviceNames[6];

// A settings file shorter than the record counts as missing; a DeviceIndex
// the tables do not hold is taken as the plain Sound Blaster.
void LoadSoundConfig(rt::Runtime& rt, SoundConfig& c);
void SaveSoundConfig(rt::Runtime& rt, const SoundConfig& c);
void WriteResponseFile(rt::Runtime& rt, const SoundConfig& c);

std::string HexWord(uint16_t v);
std::string HexByte(uint8_t v);

}  // namespace pel::setup
