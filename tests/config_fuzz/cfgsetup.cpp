// The setup's settings-file reader and response-file writer by themselves:
// PELUMBRI.CFG in, PELUMBRI.ZTO out, as the setup does on its way out.
#include "config.hpp"
#include "pelumbria/program.hpp"
#include "runtime.hpp"

namespace {

uint8_t Main(pel::Cpu& cpu) {
    pel::rt::Runtime rt(cpu, 0x1000, 0x1000);
    pel::setup::SoundConfig c;
    pel::setup::LoadSoundConfig(rt, c);
    pel::setup::WriteResponseFile(rt, c);
    rt.Halt(0);
}

}  // namespace

PELUMBRIA_PROGRAM(Main, 0x1000, 0x1000, 0, 0x1000);
