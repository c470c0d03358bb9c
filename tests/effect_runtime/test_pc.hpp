// The PC the tests drive.  Every wait in virtual time ends: a run that goes
// past a minute of machine time stops the machine (exit code 124, or a
// MachineStop out of a direct call), so a fault fails a test instead of
// hanging it.
#pragma once

#include "pc.hpp"

namespace pel::fx::testing {

struct TestPc : Pc {
    explicit TestPc(PcConfig cfg) : Pc(std::move(cfg)) { machine().setStopTime(60 * kPicosPerSecond, 124); }
};

}  // namespace pel::fx::testing
