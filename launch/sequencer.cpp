// PELUMBRI.007: runs the five middle effect parts in order while one module
// plays.  Nothing is checked between the starts; a part that cannot start is
// skipped.  Always ends with 0.
#include "exec.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t PartSequencer(pel::Cpu& cpu) {
    static const char* const kParts[] = {"pelumbri.009", "pelumbri.010", "pelumbri.011", "pelumbri.012",
                                         "pelumbri.013"};
    pel::launch::ShrinkToFootprint(cpu);
    for (const char* part : kParts) pel::launch::RunChild(cpu, part, "");
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(PartSequencer, pel::launch::kImageSize, pel::launch::kStackSize, 0, 0xFFFF);
