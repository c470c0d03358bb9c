// A read-only file stream over DOS handles (int 21h 3Dh, 3Fh, 42h, 3Eh).
// Transfers go through machine memory, as DOS reads into DS:DX.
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

}  // namespace pel::player
