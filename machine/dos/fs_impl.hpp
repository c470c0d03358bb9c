// Internals of the DOS file side, shared by filesystem.cpp, paths.cpp,
// files.cpp and find.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dos.hpp"
#include "filesystem.hpp"

namespace pel {

// An 8.3 name as a directory holds it: 8 + 3 characters, blank padded,
// upper case.  Search templates use the same form with '?' wildcards.
using Name11 = std::array<char, 11>;

// "NAME.EXT" (no dot for an empty extension).
std::string DisplayName(const Name11& n);
// Converts one path component a program gave into its 8.3 form as DOS does:
// upper case (a-z only), each part cut to its length, '*' filling the rest of
// its part with '?'.  False for a name DOS refuses (bad characters, empty
// base name, more than one dot).  `wild` tells whether '?' or '*' occurred.
bool ParseComponent(const std::string& s, Name11& out, bool& wild);
// True when a host file name is exactly a valid 8.3 name (no cutting, no
// wildcards); `out` receives it folded to upper case.
bool HostNameIs83(const std::string& host, Name11& out);
// DOS wildcard match on the 11-character forms.
bool MatchName(const Name11& pattern, const Name11& name);

// Character devices reachable by name.
enum class Dev : uint8_t { None, Con, Nul, Aux, Prn };
// The device a name's base part names (extension ignored, as DOS does).
Dev DeviceOf(const Name11& n);

// One visible entry of a host directory.
struct DirEntry {
    Name11 name{};
    std::string host;   // its host file name
    bool dir = false;
    bool readOnly = false;
    uint32_t size = 0;
    time_t mtime = 0;
};

// DOS date and time words from host time and back.
void ToDosTime(time_t t, uint16_t& time, uint16_t& date);
time_t FromDosTime(uint16_t time, uint16_t date);

// An entry of the system file table.
struct OpenFile {
    int refs = 0;
    Dev dev = Dev::None;
    int fd = -1;
    uint32_t pos = 0;
    uint8_t access = 0;    // 0 read, 1 write, 2 read/write
    bool noInherit = false;
    bool written = false;
    bool timeSet = false;  // 57h set a time to keep at close
    uint16_t time = 0, date = 0;
    std::string hostPath;
};

// A path a program gave, made canonical: the directories from the root and
// the last component (if any), all in 8.3 form.
struct DosPath {
    std::vector<Name11> dirs;
    bool hasName = false;
    Name11 name{};
    bool wild = false;  // the last component has wildcards
};

struct FileSystem::Impl {
    static constexpr size_t kSftSize = 100;
    static constexpr uint16_t kJftSize = 20;
    static constexpr uint8_t kDriveC = 2;  // 0 = A:

    Impl(FileSystem& owner, Machine& m, const PcConfig& cfg);
    ~Impl();

    FileSystem& fs;
    Machine& m;
    std::string root;          // the show directory, symlinks resolved
    std::vector<Name11> cwd;   // current directory of C:
    // Free space in whole clusters of the disk's cluster size; a file takes
    // as many clusters as its size needs.
    uint32_t clusterBytes = 2048;
    uint64_t freeClusters = 0;
    uint64_t clustersFor(uint64_t bytes) const { return (bytes + clusterBytes - 1) / clusterBytes; }
    std::vector<OpenFile> sft;
    // Directories a search ran in; the DTA names one by its index.
    std::vector<std::vector<Name11>> searchDirs;

    // ---- paths (paths.cpp) ----
    // Reads an ASCIIZ string (at most 127 characters) from memory.
    bool readString(FarPtr p, std::string& s);
    // Parses a program's path against the current directory.  Returns 0 or
    // a DOS error (3 for a bad drive or a bad directory component, 2 for a
    // bad last component).
    uint16_t parsePath(const std::string& s, DosPath& out);
    // Host directory of canonical directory components; 0 or error 3.
    uint16_t hostDir(const std::vector<Name11>& dirs, std::string& host);
    // The visible entries of a host directory, sorted by name; with a
    // pattern only those whose names it matches (the others are not looked
    // at on the host).
    std::vector<DirEntry> listDir(const std::string& hostDir, const Name11* pattern = nullptr);
    // Looks a name up in a host directory.
    bool lookup(const std::string& hostDir, const Name11& name, DirEntry& e);
    // True when a host path lies within the root once symlinks are resolved.
    bool withinRoot(const std::string& hostPath);
    // Resolves a whole path to its directory, host directory and entry.
    // Returns 0 (the entry may not exist: `found`) or an error.
    struct Target {
        DosPath path;
        std::string hostDir;
        bool found = false;
        DirEntry entry;
        Dev dev = Dev::None;
        std::string hostPath() const { return hostDir + "/" + entry.host; }
    };
    uint16_t resolve(FarPtr p, Target& t);
    uint16_t resolveString(const std::string& s, Target& t);
    std::string fullDosPath(const std::vector<Name11>& dirs, const Name11* name);

    // ---- handles and files (files.cpp) ----
    FarPtr jft(uint16_t psp, uint16_t& size);
    // The file table index behind a handle, or -1.
    int sftOf(uint16_t psp, uint16_t handle);
    int allocSft();
    // Puts a file table entry into a free handle; -1 when none is free.
    int allocHandle(uint16_t psp, int sftIndex);
    void release(int sftIndex);
    int openDevice(Dev d);
    void closeHandle(uint16_t psp, uint16_t handle);

    void create(Regs& r, uint16_t psp, bool mustBeNew);
    void open(Regs& r, uint16_t psp);
    void close(Regs& r, uint16_t psp);
    void read(Regs& r, uint16_t psp);
    void write(Regs& r, uint16_t psp);
    void unlink(Regs& r);
    void seek(Regs& r, uint16_t psp);
    void attributes(Regs& r);
    void ioctl(Regs& r, uint16_t psp);
    void dup(Regs& r, uint16_t psp);
    void dup2(Regs& r, uint16_t psp);
    void rename(Regs& r);
    void fileTime(Regs& r, uint16_t psp);
    void commit(Regs& r, uint16_t psp);
    // Sets a file's size, within the free space; returns the size reached.
    uint64_t setSize(int fd, uint64_t oldSize, uint64_t newSize);
    // The largest size a file of `size` bytes can grow to: its own clusters
    // and every free one.
    uint64_t sizeLimit(uint64_t size) const;

    // ---- directories and drives (filesystem.cpp) ----
    void mkdir(Regs& r);
    void rmdir(Regs& r);
    void chdir(Regs& r);
    void getCwd(Regs& r);
    void diskSpace(Regs& r);

    // ---- find and FCB names (find.cpp) ----
    void findFirst(Regs& r, FarPtr dta);
    void findNext(Regs& r, FarPtr dta);
    void parseFcbName(Regs& r);
};

inline void Fail(Regs& r, uint16_t err) {
    r.ax = err;
    r.setCf(true);
}
inline void Ok(Regs& r) { r.setCf(false); }

}  // namespace pel
