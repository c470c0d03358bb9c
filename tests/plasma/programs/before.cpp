// BEFORE.EXE: stands in for the parts that run before the plasma part: it
// leaves the BIOS 320 x 200 256-colour mode on screen, as the earlier parts
// hand it over, and runs PELUMBRI.013 from the current directory.
#include "exec.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t Before(pel::Cpu& cpu) {
    pel::Regs r;
    r.ax = 0x0013;
    cpu.Int(0x10, r);
    pel::launch::ShrinkToFootprint(cpu);
    pel::launch::RunChild(cpu, "pelumbri.013", "");
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Before, pel::launch::kImageSize, pel::launch::kStackSize, 0, 0xFFFF);
