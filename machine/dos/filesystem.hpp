// Drive C: over a host directory, and the DOS file services on it: paths,
// the shared file table and per-process job file tables, files, find
// first/next, FCB name parsing, current directory, disk space.
//
// Choices made on the file side:
// - Names: each path component is cut to 8.3 and folded to upper case (a-z)
//   as DOS does; "." and ".." are resolved on the DOS path before any host
//   lookup, ".." stopping at the root.  Host entries show only when their
//   name is exactly a valid 8.3 name, they are regular files or directories,
//   and (for symlinks) their target lies within the show directory.  Two
//   host names folding to one DOS name: the upper-case one shows.
// - Devices CON, NUL, AUX (COM1) and PRN (LPT1) answer to their base name in
//   any directory and with any extension.  AUX and PRN read as empty and
//   take every byte written.
// - Other drives: path functions give error 3, 47h gives 15, 36h FFFFh;
//   0Eh selects nothing and reports 5 drives.
// - Read-only is the host's owner-write bit, checked here (so it holds for a
//   host process that may write anything).  Hidden, system and archive bits
//   are not kept; files read as archive (20h).  4400h on a file reports
//   drive C: and bit 6 until the handle wrote.
// - Find: "." and ".." come first in subdirectories, then the names in byte
//   order.  No match is error 18, or 2 for a name without wildcards.  A
//   device name is found with attribute 40h.  Attribute 08h alone finds the
//   volume label "PELUMBRIA" in the root.
// - Disk space: whole clusters of a size chosen at start (512-byte sectors,
//   as few per cluster as keep the configured free bytes' clusters within 16
//   bits, as 36h reports them); free bytes that fill no whole cluster are not
//   there.  A file takes the clusters its size needs: growth takes them,
//   truncation and deletion give them back.
// - 20 handles per process over a 100-entry system file table; open bit 7
//   keeps a handle from being inherited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "machine.hpp"

namespace pel {

struct PcConfig;

class FileSystem {
public:
    FileSystem(Machine& m, const PcConfig& cfg);
    ~FileSystem();

    // True for the int 21h functions (AH) served here.
    bool serves(uint8_t ah) const;
    // Serves one of them for process `psp` with the current DTA `dta` (1Ah sets it).
    void int21(Regs& r, uint16_t psp, FarPtr& dta);

    // The process side's hooks.
    void initStdHandles(uint16_t psp);                     // 0-2 CON, 3 AUX, 4 PRN
    void inheritHandles(uint16_t parentPsp, uint16_t childPsp);
    void closeAllHandles(uint16_t psp);
    // A program named by a DOS path: its host file and its full DOS path
    // (upper case, "C:\..."); returns 0 or a DOS error (2, 3, 5).
    uint16_t resolveProgram(const std::string& dosPath, std::string& hostPath, std::string& fullDosPath);

    // The console device, served by the process side.
    std::function<size_t(Regs& r, uint8_t* buf, size_t n)> consoleRead;
    std::function<void(const uint8_t* data, size_t n)> consoleWrite;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace pel
