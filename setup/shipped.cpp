#include "shipped.hpp"

namespace pel::setup {

const char* const kShippedNames[kShippedCount] = {
    "PELUMBRI.NFO", "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.003", "PELUMBRI.004",
    "PELUMBRI.005", "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.008", "PELUMBRI.009", "PELUMBRI.010",
    "PELUMBRI.011", "PELUMBRI.012", "PELUMBRI.013", "PELUMBRI.014", "PELUMBRI.015"};

}  // namespace pel::setup

// Filled in by the build; until then every size reads -1 (no such file).
extern "C" __attribute__((used)) const volatile pel::setup::ShippedSizeTable pelumbria_shipped_sizes = {
    "PELUMBRIA:SIZES", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
