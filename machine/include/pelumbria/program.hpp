// What a program file exports: the stand-in for a real program's header.
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel {

constexpr uint32_t kProgramMagic = 0x504C4550;  // "PELP"
constexpr uint32_t kProgramAbi = 1;

struct ProgramDescriptor {
    uint32_t magic;
    uint32_t abi;
    // Entered with the program's PSP current and the DTA at PSP:80h.  Returning
    // ends the program with the returned exit code (as function 4Ch would).
    uint8_t (*entry)(Cpu& cpu);
    uint32_t imageSize;      // bytes of code and data after the PSP
    uint16_t stackSize;      // bytes of stack after the image
    uint16_t minExtraParas;  // extra memory the program needs (paragraphs)
    uint16_t maxExtraParas;  // extra memory it would take (FFFFh: all)
};

}  // namespace pel

#define PELUMBRIA_DESCRIPTOR_SYMBOL "pelumbria_program"

// Declares the program file's descriptor.  Use once per program file.
#define PELUMBRIA_PROGRAM(entryFn, image, stack, minExtra, maxExtra)              \
    extern "C" __attribute__((visibility("default")))                            \
    const pel::ProgramDescriptor pelumbria_program = {pel::kProgramMagic,        \
                                                      pel::kProgramAbi, entryFn, \
                                                      image, stack, minExtra, maxExtra}
