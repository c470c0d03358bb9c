// Loading module files through DOS on the PC (filled in once the DOS kernel lands).
#include <gtest/gtest.h>
