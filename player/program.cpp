// PELUMBRI.002, the resident module player.
#include "pelumbria/program.hpp"
#include "player.hpp"

PELUMBRIA_PROGRAM(pel::player::PlayerEntry, pel::player::kImageSize, pel::player::kStackSize, pel::player::kMinExtraParas, 0xFFFF);
