// Checks a program file before the dynamic loader sees it: a truncated or
// damaged file must give DOS error 11, not a crash of the host when the
// loader maps pages past the file's end or reads tables that are not there.
#pragma once

#include <string>

namespace pel {

// True when the file is a complete program file: a shared object of this
// host's kind whose header, program and section headers and every segment it
// loads or uses lie inside the file; whose dynamic section, symbol, version
// and relocation tables lie in its loaded bytes and point only into them; and
// whose symbol table finds the program descriptor there, whole.  Otherwise
// false with the reason in `why`.  Damage to the code or to values that still
// point inside the file is not found here.
bool CompleteProgramFile(const std::string& hostPath, std::string& why);

}  // namespace pel
