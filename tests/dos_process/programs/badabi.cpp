// A program file whose descriptor is of another interface version.
#include "pelumbria/program.hpp"

namespace {
uint8_t Entry(pel::Cpu&) { return 0; }
}  // namespace

extern "C" __attribute__((visibility("default")))
const pel::ProgramDescriptor pelumbria_program = {pel::kProgramMagic, pel::kProgramAbi + 1, Entry, 16, 16, 0, 0};
