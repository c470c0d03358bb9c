// PELUMBRI.EXE: runs the setup, and only after a clean exit code 0 the player
// on the response file the setup wrote, which it then deletes.  Prints
// nothing, reads nothing, always ends with 0.
#include "exec.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t Launcher(pel::Cpu& cpu) {
    using namespace pel::launch;
    ShrinkToFootprint(cpu);
    ChildResult setup = RunChild(cpu, "pelumbri.001", "");
    if (setup.started && setup.status == 0) {
        RunChild(cpu, "pelumbri.002", " /nb @PELUMBRI.ZTO");
        EraseFile(cpu, "PELUMBRI.ZTO");
    }
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Launcher, pel::launch::kImageSize, pel::launch::kStackSize, 0, 0xFFFF);
