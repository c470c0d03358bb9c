// The tests write module files with the same encoder as the build's modbuild.
#pragma once

// (by path, so every test that includes this header finds it)
#include "../../tools/modfile/modfile.hpp"

namespace pel::player::test {
using mod::EmptyPattern;
using mod::ModFile;
using mod::ModNote;
using mod::ModSample;
using mod::WriteMod;
}  // namespace pel::player::test
