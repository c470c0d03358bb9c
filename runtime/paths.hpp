// DOS path helpers.
#pragma once

#include <string>
#include <string_view>

#include "pstring.hpp"
#include "runtime.hpp"

namespace pel::rt {

// The full upper-case path of a name: the current drive and directory are
// put in front as needed, "." and ".." are resolved (never above the root),
// "/" is taken as "\".  An empty name, or a bare drive such as "C:", gives
// that drive's current directory with a trailing backslash; a name ending in
// a backslash keeps it.  DOS writes the current directory into `scratch`
// (64 bytes of machine memory); the Runtime form uses its transfer buffer.
std::string ExpandPath(Cpu& cpu, FarPtr scratch, std::string_view name);
std::string ExpandPath(Runtime& rt, std::string_view name);

struct PathParts {
    PString<67> dir;  // up to and including the last "\" or ":"
    PString<8> name;  // up to the name's first dot
    PString<4> ext;   // from that dot, with the dot
};
// Splits a path; a part too long for its field is cut.
PathParts SplitPath(std::string_view path);

}  // namespace pel::rt
