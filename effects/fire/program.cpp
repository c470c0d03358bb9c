/*
 * Runs the fire and credits from a local object, so every run starts fresh.
 */
#include "fire.hpp"
#include "pelumbria/program.hpp"

namespace {
uint8_t Entry(pel::Cpu& cpu) {
    pel::fx::fire::FireCreditsPart part(cpu);
    return part.FireCreditsMain();
}
}  // namespace

PELUMBRIA_PROGRAM(Entry, pel::fx::fire::kImageSize, pel::fx::fire::kStackSize, 0, 0);
