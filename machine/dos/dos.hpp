// The DOS kernel: int 20h-2Fh services over the machine.  Two halves share
// this class: the process side (memory arena, exec and termination, PSP and
// environment, console, Ctrl-Break, vectors, date and time) in process.cpp,
// memory.cpp, console.cpp; and the file side (drive C: over the show
// directory, paths, handles, files, find, FCB parse, disk space) in
// filesystem.cpp, files.cpp, find.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine.hpp"

namespace pel {

class Bios;
struct PcConfig;
class FileSystem;

// DOS error codes as int 21h returns them in AX with CF set.
namespace doserr {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpen = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kArenaTrashed = 7;
constexpr uint16_t kNoMemory = 8;
constexpr uint16_t kBadBlock = 9;
constexpr uint16_t kBadEnvironment = 10;
constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNoMoreFiles = 18;
}  // namespace doserr

// Thrown by termination to unwind a program's native code to its exec.
struct ProgramEnd {};

class Dos {
public:
    Dos(Machine& m, Bios& bios, const PcConfig& cfg);
    ~Dos();

    // Sets the DOS vectors, builds the arena and the root (shell) process.
    void install();

    // Runs a program from the root process as a shell would (4B00h, then 4Dh).
    // Returns the exit code; `type` receives the termination type.
    int runFromShell(const std::string& program, const std::string& tail, int* type = nullptr);

    // Where bytes written to the console go (the host's stdout); the screen
    // side is added by the video BIOS.
    std::function<void(const uint8_t*, size_t)> consoleSink;

    uint16_t currentPsp() const { return psp_; }
    FileSystem& files() { return *fs_; }

private:
    void int21(Regs& r);
    // process side
    void exec(Regs& r);
    [[noreturn]] void terminate(uint8_t code, uint8_t type);

    Machine& m_;
    Bios& bios_;
    const PcConfig& cfg_;
    std::unique_ptr<FileSystem> fs_;
    uint16_t psp_ = 0;
    FarPtr dta_;
    // The process half keeps its state here (arena, break flag, exit status...).
    struct ProcessState;
    std::unique_ptr<ProcessState> ps_;
};

}  // namespace pel
