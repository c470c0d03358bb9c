// The setup program's main flow and machine checks.
#pragma once

#include <cstdint>
#include <string>

#include "runtime.hpp"

namespace pel::setup {

constexpr uint32_t kImageSize = 40000;
constexpr uint16_t kStackSize = 16384;

uint8_t SetupMain(Cpu& cpu);

int32_t FileSizeOf(rt::Runtime& rt, const std::string& name);
bool HasVga(Cpu& cpu);
bool Is386(Cpu& cpu);
bool InV86Mode(Cpu& cpu);
bool MousePresent(Cpu& cpu);

}  // namespace pel::setup
