/*
 * Sets up a program's run, serves it and takes it down again. The constructor works out the memory
 * layout from the PSP, saves the interrupt vectors and installs its own handlers; Halt runs the
 * exit procedures, puts the vectors back and ends the program, and fatal handlers lead there too.
 * In between, the first I/O error is held until IoResult reads it.
 */
#include "runtime.hpp"

#include <algorithm>
#include <stdexcept>

#include "dos.hpp"
#include "strings.hpp"

namespace pel::rt {

Runtime::Runtime(Cpu& cpu, uint32_t imageSize, uint16_t stackSize) : cpu_(cpu), imageSize_(imageSize) {
    // The order matters: StaticBlock needs the PSP, and the vectors must be saved before
    // InstallHandlers replaces some of them.
    psp_ = dos::GetPsp(*this);
    // Rounds up to whole paragraphs: image 1000h and stack 401h give 141h, so with the PSP at
    // 1000h the heap starts at segment 1151h.
    uint32_t paras = (imageSize + stackSize + 15) / 16;
    heapOrigin_ = FarPtr(uint16_t(psp_ + 0x10 + paras), 0);
    heapEnd_ = FarPtr(cpu_.rd16(psp_, 0x02), 0);
    transfer_ = StaticBlock(kTransferSize);
    for (size_t i = 0; i < kSavedVectors.size(); ++i) saved_[i] = dos::GetVector(*this, kSavedVectors[i]);
    InstallHandlers();
}

Runtime::~Runtime() = default;

// The vectors set here are all in kSavedVectors, so Halt undoes them. Callbacks that hold this
// must not be reachable once the Runtime is gone.
void Runtime::InstallHandlers() {
    dos::SetVector(*this, 0x00,
                   cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { RunTimeError(kDivisionByZero); },
                                         "divide error"));
    // Ctrl-Break: the program ends with exit code 255.
    dos::SetVector(*this, 0x23,
                   cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { Halt(kBreakExitCode); },
                                         "Ctrl-Break"));
    // Critical error: the DOS call fails and reports its error code.
    dos::SetVector(*this, 0x24, cpu_.RegisterCallback([](Regs& r, std::span<const uint16_t>) { r.al = 3; },
                                                      "critical error"));
    dos::SetVector(*this, 0x3F,
                   cpu_.RegisterCallback([this](Regs&, std::span<const uint16_t>) { RunTimeError(kNoOverlayManager); },
                                         "overlay call"));
}

void Runtime::RunTimeError(uint8_t code) {
    WriteLn("Runtime error " + DecimalText(code) + ".");
    Halt(code);
}

FarPtr Runtime::StaticBlock(uint32_t size) {
    // Rounds up to a paragraph: with 401h bytes used the block starts at 410h, and a PSP at 1000h
    // gives segment 1051h. Blocks are never given back.
    uint32_t at = (staticUsed_ + 15) & ~15u;
    if (at + size > imageSize_) throw std::logic_error("program data does not fit its load image");
    staticUsed_ = at + size;
    FarPtr p = FarPtr(uint16_t(psp_ + 0x10 + (at >> 4)), 0);
    for (uint32_t done = 0; done < size;) {
        // Pieces of 32K with the segment moved on each time keep the offset from wrapping in
        // blocks over 64K.
        uint32_t n = std::min<uint32_t>(size - done, 0x8000);
        cpu_.fillBlock(FarPtr(uint16_t(p.seg + (done >> 4)), 0), 0, n);
        done += n;
    }
    return p;
}

FarPtr Runtime::AsciizInTransfer(std::string_view s, uint16_t at) {
    size_t room = size_t(kTransferSize - at - 1);
    if (s.size() > room) s = s.substr(0, room);
    FarPtr p = transfer_ + at;
    cpu_.writeBlock(p, s.data(), s.size());
    cpu_.wr8(p + int(s.size()), 0);
    return p;
}

uint16_t Runtime::IoResult() {
    uint16_t r = ioResult_;
    ioResult_ = 0;
    return r;
}

void Runtime::SetIoError(uint16_t code) {
    if (!ioResult_) ioResult_ = code;
}

int Runtime::AddExitProc(ExitProc proc) {
    int h = nextExitHandle_++;
    exitProcs_.push_back({h, std::move(proc)});
    return h;
}

void Runtime::RemoveExitProc(int handle) {
    std::erase_if(exitProcs_, [handle](const ExitEntry& e) { return e.handle == handle; });
}

void Runtime::Halt(uint8_t code) {
    halting_ = true;
    // A procedure may itself end the program; the rest still run then.
    while (!exitProcs_.empty()) {
        // Taken off the list before it runs, so a procedure that calls Halt is not started again:
        // the inner Halt goes on with the older ones and ends the program.
        ExitProc proc = std::move(exitProcs_.back().proc);
        exitProcs_.pop_back();
        proc();
    }
    for (size_t i = 0; i < kSavedVectors.size(); ++i) dos::SetVector(*this, kSavedVectors[i], saved_[i]);
    dos::Terminate(*this, code);
}

// Calls belong in pairs with the same keep: the first brings back the start-up vectors and stores
// the program's own, the second reverses that.
void Runtime::SwapVectors(int keep) {
    for (size_t i = 0; i < kSavedVectors.size(); ++i) {
        if (kSavedVectors[i] == keep) continue;
        FarPtr now = GetVector(cpu_, kSavedVectors[i]);
        dos::SetVector(*this, kSavedVectors[i], saved_[i]);
        saved_[i] = now;
    }
}

void Runtime::Write(std::string_view s) { dos::WriteBytes(*this, 1, s); }

void Runtime::WriteLn(std::string_view s) {
    Write(s);
    Write("\r\n");
}

std::string Runtime::CommandTail() {
    // 127 is all the room from PSP:81h to the end of the 256-byte PSP.
    uint8_t n = std::min<uint8_t>(cpu_.rd8(psp_, 0x80), 127);
    std::string s(n, '\0');
    cpu_.readBlock(FarPtr(psp_, 0x81), s.data(), n);
    return s;
}

namespace {
// Walks the environment block: calls fn for each "NAME=VALUE" string; returns
// the offset just past the terminating empty string.
template <typename Fn>
uint16_t walkEnvironment(Cpu& cpu, uint16_t seg, Fn fn) {
    uint16_t off = 0;
    while (off < 0x8000) {
        std::string s;
        while (off < 0x8000) {
            char c = char(cpu.rd8(seg, off++));
            if (!c) break;
            s += c;
        }
        // For "A=1", "B=2" and the empty string the offset goes 4, 8, 9, and 9 is returned. The
        // 8000h bound ends the walk when no empty string comes.
        if (s.empty()) break;
        fn(s);
    }
    return off;
}
}  // namespace

std::string Runtime::GetEnv(std::string_view name) {
    uint16_t seg = cpu_.rd16(psp_, 0x2C);
    std::string value;
    bool found = false;
    if (!seg) return value;
    walkEnvironment(cpu_, seg, [&](const std::string& s) {
        // The "=" test keeps PATH from matching PATHEXT. The walk can't be stopped early, so found
        // keeps the first match.
        if (!found && s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=') {
            value = s.substr(name.size() + 1);
            found = true;
        }
    });
    return value;
}

std::string Runtime::ProgramPath() {
    uint16_t seg = cpu_.rd16(psp_, 0x2C);
    if (!seg) return {};
    uint16_t off = walkEnvironment(cpu_, seg, [](const std::string&) {});
    // Behind the environment DOS puts a word with the count of strings, then the path.
    if (cpu_.rd16(seg, off) < 1) return {};
    off = uint16_t(off + 2);
    std::string path;
    for (int i = 0; i < 128; ++i) {
        char c = char(cpu_.rd8(seg, off++));
        if (!c) break;
        path += c;
    }
    return path;
}

}  // namespace pel::rt
