/*
 * Reads a file through DOS handle calls while keeping its size and position at hand. Open must
 * succeed before Read or Seek does anything; both report failure on a closed stream, and the
 * position follows what DOS returns.
 */
#include "song/dosfile.hpp"

#include <algorithm>

namespace pel::player {

bool DosStream::Open(std::string_view path) {
    Close();
    // The cut to 127 bytes leaves room for the closing zero in the 128-byte scratch area.
    size_t n = std::min<size_t>(path.size(), 127);
    cpu_.writeBlock(scratch_, path.data(), n);
    cpu_.wr8(scratch_ + int(n), 0);
    Regs r;
    r.ax = 0x3D00;
    r.ds = scratch_.seg;
    r.dx = scratch_.off;
    cpu_.Int(0x21, r);
    if (r.cf()) return false;
    handle_ = r.ax;
    open_ = true;
    // The file's size, then back to its start.
    Regs s;
    s.ax = 0x4202;
    s.bx = handle_;
    cpu_.Int(0x21, s);
    // DX:AX is the offset of the end: DX = 1 and AX = 86A0h give 100,000. If the call fails the
    // size counts as 0.
    size_ = s.cf() ? 0 : (uint32_t(s.dx) << 16) | s.ax;
    pos_ = size_;
    Seek(0);
    return true;
}

void DosStream::Close() {
    if (!open_) return;
    Regs r;
    r.ah = 0x3E;
    r.bx = handle_;
    cpu_.Int(0x21, r);
    open_ = false;
}

int32_t DosStream::Read(FarPtr dst, uint16_t n) {
    if (!open_) return -1;
    if (n == 0) return 0;
    Regs r;
    r.ah = 0x3F;
    r.bx = handle_;
    r.cx = n;
    r.ds = dst.seg;
    r.dx = dst.off;
    cpu_.Int(0x21, r);
    if (r.cf()) return -1;
    uint16_t got = std::min<uint16_t>(r.ax, n);
    pos_ += got;
    return got;
}

// DOS accepts a position beyond the end, so success does not prove that the file is that long.
bool DosStream::Seek(uint32_t pos) {
    if (!open_) return false;
    Regs r;
    r.ax = 0x4200;
    r.bx = handle_;
    r.cx = uint16_t(pos >> 16);
    r.dx = uint16_t(pos);
    cpu_.Int(0x21, r);
    if (r.cf()) return false;
    pos_ = (uint32_t(r.dx) << 16) | r.ax;
    return true;
}

}  // namespace pel::player
