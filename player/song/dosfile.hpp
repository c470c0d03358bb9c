// A read-only file stream over DOS handles (int 21h 3Dh, 3Fh, 42h, 3Eh), and
// the path helpers the song loader needs (current drive and directory through
// DOS).  Transfers go through machine memory, as DOS reads into DS:DX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelumbria/cpu.hpp"

namespace pel::player {

class DosStream {
public:
    // `scratch`: at least 128 bytes of machine memory the stream may use for
    // the name it passes to DOS.
    DosStream(Cpu& cpu, FarPtr scratch) : cpu_(cpu), scratch_(scratch) {}
    ~DosStream() { Close(); }
    DosStream(const DosStream&) = delete;
    DosStream& operator=(const DosStream&) = delete;

    // Opens `path` for reading (AX = 3D00h); false when DOS refuses.
    bool Open(std::string_view path);
    void Close();
    bool IsOpen() const { return open_; }

    // Reads up to n bytes into machine memory at dst; the count read, or -1
    // on a DOS error.
    int32_t Read(FarPtr dst, uint16_t n);
    bool Seek(uint32_t pos);
    uint32_t Position() const { return pos_; }
    uint32_t Size() const { return size_; }

private:
    Cpu& cpu_;
    FarPtr scratch_;
    uint16_t handle_ = 0;
    bool open_ = false;
    uint32_t pos_ = 0;
    uint32_t size_ = 0;
};

// The full upper-case path of `name`: current drive and directory put in
// front as needed, "." and ".." resolved, a bare drive given a backslash, an
// empty name giving the current directory with a trailing backslash.
// `scratch`: 64 bytes of machine memory for DOS to write a directory into.
std::string ExpandSongPath(Cpu& cpu, FarPtr scratch, std::string_view name);

// Directory (up to and including the last backslash or colon, at most 67),
// name (up to the first dot, at most 8) and extension (from that dot, with
// it, at most 4).
void SplitSongPath(std::string_view path, std::string& dir, std::string& name, std::string& ext);

}  // namespace pel::player
