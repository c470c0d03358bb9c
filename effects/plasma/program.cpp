// The program file PELUMBRI.013: its descriptor.  The image holds the code
// and the part's pictures, font, text and tables.
#include "pelumbria/program.hpp"
#include "plasma_data.hpp"
#include "plasma_part.hpp"

namespace {
constexpr uint32_t kCodeBytes = 0x3000;
constexpr uint16_t kStackBytes = 0x800;
}  // namespace

PELUMBRIA_PROGRAM(pel::plasma::PlasmaScrollMain, kCodeBytes + pel::plasma::data::kDataBytes, kStackBytes, 0, 0);
