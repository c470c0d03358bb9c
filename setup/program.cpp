// PELUMBRI.001, the setup program.
#include "pelumbria/program.hpp"
#include "setup.hpp"

PELUMBRIA_PROGRAM(pel::setup::SetupMain, pel::setup::kImageSize, pel::setup::kStackSize, 0, 0xFFFF);
