// The DOS kernel: int 20h-2Fh services over the machine.  Two halves share
// this class: the process side (memory arena, exec and termination, PSP and
// environment, console, Ctrl-Break, vectors, date and time) in dos.cpp,
// memory.cpp, exec.cpp, console.cpp and datetime.cpp; and the file side
// (drive C: over the show directory, paths, handles, files, find, FCB parse,
// disk space) behind FileSystem (filesystem.hpp).
//
// Choices made on the process side:
// - Memory: the arena of MCBs starts at PcConfig::dosFirstSegment (0800h by
//   default; below it lie the vector table, the BIOS data and the DOS data)
//   and ends at the top of conventional memory (PcConfig::convKB).  With
//   upper memory (PcConfig::umbKB) a system block at the last paragraph of
//   conventional memory links the conventional chain to an upper chain at
//   D000h; switching the link (5803h) marks the last conventional block 'M'
//   or 'Z', as DOS 5 does.  Strategies (5801h) are first, best and last fit;
//   with the link on, 00h-02h search the whole chain from the bottom, 40h-42h
//   upper memory only and 80h-82h upper memory first.  Free blocks are merged
//   after every change.  Exec takes its memory with the same search.
// - Exec (4B00h only; 4B01h and 4B03h give error 1): the program file is a
//   shared object exporting "pelumbria_program".  Its entry runs natively on
//   the host stack; termination unwinds it with ProgramEnd.  The FCBs at 5Ch
//   and 6Ch are copied from the parameter block (16 bytes each) or, when a
//   pointer there is 0000:0000 or FFFF:FFFF, parsed from the tail.  The saved
//   terminate address at PSP:0Ah is a DOS return point: control always goes
//   back to the exec that started the program.
// - Termination ends the program whose native code runs (the innermost
//   exec), whatever PSP 50h made current.  An exception that escapes a program
//   (std::exception or ProgramFault) ends it with exit code 255, type 0, and a
//   message on stderr; MachineFault and MachineStop stop the whole machine.
//   31h (keep process) keeps the program's memory, handles, callbacks and code.
// - Console: handle 0 reads lines in cooked mode (backspace, Esc cancels the
//   line, CR ends it and gives CR LF, Ctrl-Z ends it and gives end of file;
//   echo "^Z" CR LF).  Output goes to consoleSink byte for byte.  Ctrl-Break
//   (BIOS flag 40:71 bit 7, cleared when taken) and a Ctrl-C key waiting in
//   the BIOS buffer are checked on console input and output (and on every
//   call while BREAK is on); DOS echoes "^C" CR LF and calls int 23h.  The
//   default int 23h ends the program with type 1, exit code 0; a handler that
//   returns with CF set does the same, one that returns with CF clear lets
//   the call go on.
// - Date: kept by DOS, read from the CMOS clock at start (1980-01-01 when the
//   clock holds no valid date); setting it does not write the CMOS clock.
//   Time: the BIOS tick count at 40:6Ch (1,193,182 / 65536 Hz); the BIOS
//   midnight flag at 40:70h advances the date when the time or date is read.
// - runFromShell: a program that cannot be loaded gives a message on stderr
//   and the DOS error as exit code (2 not found, 3 path not found, 5 access
//   denied, 8 not enough memory, 10 bad environment, 11 not a program).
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

// Termination types as 4Dh reports them in AH.
namespace endtype {
constexpr uint8_t kNormal = 0;
constexpr uint8_t kBreak = 1;
constexpr uint8_t kCritical = 2;
constexpr uint8_t kResident = 3;
}  // namespace endtype

// Thrown by termination to unwind a program's native code to its exec.
struct ProgramEnd {
    uint8_t code = 0;
    uint8_t type = 0;
    uint16_t keepParas = 0;  // type 3: paragraphs the program block keeps
};

class Dos {
public:
    Dos(Machine& m, Bios& bios, const PcConfig& cfg);
    ~Dos();

    // Sets the DOS vectors, builds the arena and the root (shell) process.
    void install();

    // Runs a program from the root process as a shell would (4B00h, then 4Dh).
    // Returns the exit code; `type` receives the termination type.  A program
    // that cannot be loaded gives a message on stderr and the DOS error code.
    int runFromShell(const std::string& program, const std::string& tail, int* type = nullptr);

    // Where bytes written to the console go (the host's stdout); the screen
    // side is added by the video BIOS.
    std::function<void(const uint8_t*, size_t)> consoleSink;

    // Told when a program starts (just before its entry runs) and when it has
    // ended (after its memory and vectors are dealt with).  For the host and
    // the tests: what ran, in which order, with which tail and outcome.
    struct ProcessEvent {
        bool started = false;
        std::string name;  // the program file's name, e.g. "PELUMBRI.004"
        std::string tail;  // the command tail as the PSP holds it
        uint8_t code = 0;  // on an end: the exit code and termination type
        uint8_t type = 0;
    };
    std::function<void(const ProcessEvent&)> processObserver;

    uint16_t currentPsp() const { return psp_; }
    uint16_t shellPsp() const { return shellPsp_; }
    FileSystem& files() { return *fs_; }

    // Asks int 24h about a critical error (AH, DI as DOS passes them) and acts
    // on the answer: 0 ignore, 1 retry, 3 fail are returned; 2 (abort) ends
    // the running program with type 2.
    uint8_t criticalError(uint8_t ah, uint16_t di, uint16_t bpSi = 0);

    // Memory arena, for tests and the host: every block in chain order.
    struct Block {
        uint16_t mcb;
        uint16_t owner;
        uint16_t size;
        char type;
    };
    std::vector<Block> arena();

private:
    // A program that runs (between its exec and its end).
    struct Process {
        uint16_t psp = 0;
        uint16_t parentPsp = 0;
        FarPtr parentDta;
        int parentOwner = 0;
        std::string parentOwnerName;
        int instance = 0;
        std::string name;      // the file name, e.g. "PELUMBRI.002"
        std::string fullPath;  // "C:\...\PELUMBRI.002"
        void* module = nullptr;
    };

    void int21(Regs& r);
    bool serveProcess(Regs& r);
    void nameBlock(uint16_t mcb, const char* name);
    static void fail(Regs& r, uint16_t err) {
        r.ax = err;
        r.setCf(true);
    }

    // ---- process side (exec.cpp) ----
    void exec(Regs& r);
    uint16_t run(const std::string& name, uint16_t envSource, FarPtr tail, FarPtr fcb1, FarPtr fcb2,
                 std::string& why);
    [[noreturn]] void terminate(uint8_t code, uint8_t type, uint16_t keepParas = 0);
    uint16_t readEnvironment(uint16_t source, std::vector<uint8_t>& strings);
    uint16_t buildEnvironment(const std::vector<uint8_t>& strings, const std::string& fullPath, uint16_t owner,
                              uint16_t& seg);
    void buildPsp(uint16_t psp, uint16_t size, uint16_t parent, uint16_t env, FarPtr tail, FarPtr fcb1, FarPtr fcb2);
    void endProcess(Process& p, const ProgramEnd& how);

    // ---- memory (memory.cpp) ----
    void buildArena();
    uint16_t allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest);
    uint16_t largestFree(uint16_t& mcb);
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> searchPasses();
    uint16_t freeBlock(uint16_t seg);
    uint16_t resizeBlock(uint16_t seg, uint16_t paras, uint16_t& most);
    void freeOwnedBy(uint16_t psp);
    bool setLink(bool on);
    bool linkOn();
    void carve(uint16_t mcb, uint16_t paras, uint16_t owner, bool fromTop, uint16_t& seg);
    void coalesce();
    uint16_t findBlock(uint16_t mcb);
    bool arenaIntact();
    template <class F> bool walk(uint16_t start, uint16_t stop, F&& f);

    // ---- console (console.cpp) ----
    void consoleFunction(Regs& r);  // int 21h 01h-0Ch
    void consoleOut(const uint8_t* d, size_t n);
    void consoleWrite(const uint8_t* d, size_t n);  // with the break check
    size_t consoleReadCooked(uint8_t* buf, size_t n);
    uint16_t readKey();             // int 16h AH=00h, break checked
    bool keyReady(uint16_t& key);   // int 16h AH=01h
    bool takeBreak();               // a Ctrl-Break or Ctrl-C is waiting: take it
    void checkBreak();              // take it and call int 23h
    std::string readLine(size_t maxChars, bool ctrlZEnds, bool echoLf, bool& eof);
    void echoChar(uint8_t c);

    // ---- date and time (datetime.cpp) ----
    void initDate();
    void midnightCheck();
    void getDate(Regs& r);
    void setDate(Regs& r);
    void getTime(Regs& r);
    void setTime(Regs& r);

    Machine& m_;
    Bios& bios_;
    const PcConfig& cfg_;
    std::unique_ptr<FileSystem> fs_;
    uint16_t psp_ = 0;
    FarPtr dta_;

    // Arena.
    uint16_t firstMcb_ = 0;
    uint16_t convTop_ = 0;   // first segment above conventional memory
    uint16_t linkMcb_ = 0;   // system block linking to upper memory (0: none)
    uint16_t umbFirst_ = 0;  // first MCB of the upper chain (0: none)
    uint16_t strategy_ = 0;

    // Processes.
    uint16_t shellPsp_ = 0;
    std::vector<std::unique_ptr<Process>> running_;  // innermost last
    std::vector<std::pair<int, void*>> residents_;   // programs kept resident: instance, module
    int nextInstance_ = 1;
    uint16_t exitStatus_ = 0;  // type << 8 | code, for 4Dh
    FarPtr returnPoint_;
    FarPtr defaultBreak_, defaultCritical_;

    // Console.
    bool breakOn_ = false;
    std::string lineRest_;      // cooked input not yet read
    bool lineEof_ = false;      // Ctrl-Z ended the pending line
    int pendingScan_ = -1;      // extended key's scan code for the next read

    // Date.
    uint16_t year_ = 1980;
    uint8_t month_ = 1, day_ = 1;
};

}  // namespace pel
