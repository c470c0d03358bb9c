// Drive C: over a host directory, and the DOS file services on it: paths,
// the shared file table and per-process job file tables, files, find
// first/next, FCB name parsing, current directory, disk space.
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
