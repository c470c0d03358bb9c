// Checks a program file before the dynamic loader sees it: a truncated or
// damaged file must give DOS error 11, not a crash of the host when the
// loader maps it or runs its code.
//
// A program file is native code, so no look at its structure can tell a
// damaged one from a whole one.  Every program file therefore ends with a
// digest the build writes: the 16 bytes of kDigestMarker, then the SHA-256
// of every byte of the file before the digest (the marker included).
#pragma once

#include <cstddef>
#include <string>

namespace pel {

constexpr char kDigestMarker[17] = "PELUMBRIA:DIGEST";
constexpr size_t kDigestTrailerSize = 16 + 32;

// True when the file is a complete program file: its digest matches its
// contents, and it is a shared object of this host's kind whose header,
// program and section headers and every segment it loads or uses lie inside
// the file; whose dynamic section, symbol, version and relocation tables lie
// in its loaded bytes and point only into them; and whose symbol table finds
// the program descriptor there, whole.  Otherwise false with the reason in
// `why`.
bool CompleteProgramFile(const std::string& hostPath, std::string& why);

// Gives the file its digest: appended to a file that has none, written anew
// into the one it has (its size stays).  False with the reason in `why`.
bool SealProgramFile(const std::string& hostPath, std::string& why);

}  // namespace pel
