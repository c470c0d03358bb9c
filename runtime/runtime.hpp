// The start-up, exit and shared services every program of ours carries:
// its place in memory (PSP, load image, heap), the vectors it saves at start
// and puts back at exit, its exit procedures, the accumulated I/O result and
// standard output.  One Runtime lives for one run of a program; it is created
// by the program's entry and dropped when the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pelumbria/cpu.hpp"

namespace pel::rt {

// The vectors saved at start-up and put back at exit, in this order.
inline constexpr std::array<uint8_t, 19> kSavedVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                                          0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                                          0x3C, 0x3D, 0x3E, 0x3F, 0x75};

// Run-time error codes the program ends with when a fault handler fires.
inline constexpr uint8_t kDivisionByZero = 200;
inline constexpr uint8_t kNoOverlayManager = 208;
inline constexpr uint8_t kBreakExitCode = 255;

class Runtime {
public:
    // imageSize and stackSize are the numbers of the program's descriptor: the
    // load image starts at PSP+10h:0000, the stack follows it, the heap
    // follows the stack and runs to the top of the program's block (PSP:02h).
    Runtime(Cpu& cpu, uint32_t imageSize, uint16_t stackSize);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Cpu& cpu() { return cpu_; }
    uint16_t psp() const { return psp_; }
    FarPtr imageStart() const { return FarPtr(uint16_t(psp_ + 0x10), 0); }
    FarPtr heapOrigin() const { return heapOrigin_; }
    FarPtr heapEnd() const { return heapEnd_; }

    // A block of the load image for data that other code reaches by address.
    // Blocks start on a paragraph boundary and are zero-filled.
    FarPtr StaticBlock(uint32_t size);
    uint32_t staticUsed() const { return staticUsed_; }

    // Scratch memory for passing names and data to DOS (kTransferSize bytes).
    static constexpr uint16_t kTransferSize = 1024;
    FarPtr transfer() const { return transfer_; }
    // Copies s as an ASCIIZ string into the transfer buffer (cut to fit).
    FarPtr AsciizInTransfer(std::string_view s, uint16_t at = 0);

    // ---- accumulated I/O result ----
    // The first error since the last call, then cleared (0 = none).
    uint16_t IoResult();
    bool ioFailed() const { return ioResult_ != 0; }
    // Records a DOS error; an earlier unread error is kept.
    void SetIoError(uint16_t code);

    // ---- exit ----
    // Exit procedures run newest first on every way out.  The handle removes
    // a procedure that has not run yet.
    using ExitProc = std::function<void()>;
    int AddExitProc(ExitProc proc);
    void RemoveExitProc(int handle);
    // Runs the exit procedures, puts the saved vectors back and ends the
    // program through DOS with the exit code.  Does not return.
    [[noreturn]] void Halt(uint8_t code);
    bool halting() const { return halting_; }

    // ---- saved vectors ----
    FarPtr savedVector(size_t index) const { return saved_[index]; }
    // Exchanges the saved vectors with the current ones (before and after a
    // child runs), except the vector `keep` when it is one of them.
    void SwapVectors(int keep = -1);

    // ---- standard output (handle 1) ----
    void Write(std::string_view s);
    void WriteLn(std::string_view s = {});

    // ---- the program segment prefix and environment ----
    // The command tail at PSP:80h, cut to 127 characters.
    std::string CommandTail();
    // The value of an environment variable (exact, upper-case name), or empty.
    std::string GetEnv(std::string_view name);
    // The program's own full path as DOS placed it behind the environment.
    std::string ProgramPath();

private:
    void InstallHandlers();
    [[noreturn]] void RunTimeError(uint8_t code);

    Cpu& cpu_;
    uint16_t psp_ = 0;
    uint32_t imageSize_;
    uint32_t staticUsed_ = 0;
    FarPtr heapOrigin_, heapEnd_;
    FarPtr transfer_;
    uint16_t ioResult_ = 0;
    std::array<FarPtr, kSavedVectors.size()> saved_{};
    struct ExitEntry {
        int handle;
        ExitProc proc;
    };
    std::vector<ExitEntry> exitProcs_;
    int nextExitHandle_ = 1;
    bool halting_ = false;
};

}  // namespace pel::rt
