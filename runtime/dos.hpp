// Thin wrappers of the DOS services (int 21h) the programs use.  Each returns
// 0 on success or the DOS error code; names are passed as host strings and
// handed to DOS as ASCIIZ text in the runtime's transfer buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelumbria/cpu.hpp"
#include "runtime.hpp"

namespace pel::rt::dos {

enum OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

uint16_t Open(Runtime& rt, std::string_view name, uint8_t mode, uint16_t& handle);
uint16_t Create(Runtime& rt, std::string_view name, uint16_t attr, uint16_t& handle);
uint16_t Close(Runtime& rt, uint16_t handle);
// Reads/writes n bytes at buf (machine memory); `done` gets the count moved.
uint16_t Read(Runtime& rt, uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done);
uint16_t Write(Runtime& rt, uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done);
// Writes host bytes through the transfer buffer.
uint16_t WriteBytes(Runtime& rt, uint16_t handle, std::string_view bytes);
uint16_t Seek(Runtime& rt, uint16_t handle, uint8_t whence, int32_t offset, uint32_t& pos);
uint16_t Erase(Runtime& rt, std::string_view name);

// Find first / next over the 43-byte search record at `dta` (set as the DTA
// for each call, so a search survives other programs' use of the DTA).
struct FoundFile {
    uint8_t attr = 0;
    uint32_t size = 0;
    std::string name;  // as DOS returns it, e.g. "SONG.MOD"
};
uint16_t FindFirst(Runtime& rt, FarPtr dta, std::string_view pattern, uint16_t attr, FoundFile& f);
uint16_t FindNext(Runtime& rt, FarPtr dta, FoundFile& f);
void SetDta(Runtime& rt, FarPtr dta);
FarPtr GetDta(Runtime& rt);

FarPtr GetVector(Runtime& rt, uint8_t n);
void SetVector(Runtime& rt, uint8_t n, FarPtr handler);

// Memory blocks in paragraphs.  On failure of Alloc and Resize `paras`
// receives the largest block DOS could give.
uint16_t Alloc(Runtime& rt, uint16_t& paras, uint16_t& segment);
uint16_t Free(Runtime& rt, uint16_t segment);
uint16_t Resize(Runtime& rt, uint16_t segment, uint16_t& paras);
// Upper-memory link (5802h/5803h).
uint16_t GetUmbLink(Runtime& rt, uint8_t& link);
uint16_t SetUmbLink(Runtime& rt, uint8_t link);

uint8_t GetCurrentDrive(Runtime& rt);  // 0 = A:
uint8_t GetCurrentDrive(Cpu& cpu);
// Current directory of a drive (1 = A:), without drive and leading backslash.
uint16_t GetCurrentDir(Runtime& rt, uint8_t drive, std::string& dir);
// The same for code that holds no Runtime: DOS writes the directory into
// `scratch` (64 bytes of machine memory).
uint16_t GetCurrentDir(Cpu& cpu, FarPtr scratch, uint8_t drive, std::string& dir);
uint16_t GetPsp(Runtime& rt);

// Load and execute `path` with `tail` (cut to 126 characters, CR added) and
// the parent's environment; the two FCBs are parsed from the tail.  Returns 0
// when the child ran (its exit code is then in `exitCode`).
uint16_t Exec(Runtime& rt, std::string_view path, std::string_view tail, uint16_t& exitCode);

// Terminates the program (4Ch); the machine unwinds the program's code.
[[noreturn]] void Terminate(Runtime& rt, uint8_t code);

}  // namespace pel::rt::dos
