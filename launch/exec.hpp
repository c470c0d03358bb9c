// Starting a child program the way the launcher and the sequencer do: DOS
// load-and-execute by a name relative to the current directory, with our own
// environment and the two FCBs parsed from the tail.
#pragma once

#include <cstdint>

#include "pelumbria/cpu.hpp"

namespace pel::launch {

// Both programs keep a 2000-byte stack and no heap; the exec data lives in
// the image just after the PSP.
constexpr uint32_t kImageSize = 2048;
constexpr uint16_t kStackSize = 2000;

struct ChildResult {
    bool started = false;   // the load-and-execute call itself succeeded
    uint16_t status = 0;    // termination type (high byte) and exit code (low byte)
};

// Gives back every paragraph of our DOS block beyond the PSP, image and stack,
// so a child gets all the rest.
void ShrinkToFootprint(Cpu& cpu);

ChildResult RunChild(Cpu& cpu, const char* name, const char* tail);

// Deletes a file in the current directory; errors are ignored.
void EraseFile(Cpu& cpu, const char* name);

}  // namespace pel::launch
