/*
 * Reads and writes text files through a host buffer, line by line or in pieces. Reset or Rewrite
 * opens the file and sets the direction; len_ then counts the bytes read in or those waiting to be
 * written. Errors go to the Runtime's I/O result, and while one is unread, opening, reading and
 * writing do nothing. Data crosses the end of the shared transfer buffer on its way to and from
 * DOS.
 */
#include "textfile.hpp"

#include <algorithm>

#include "dos.hpp"

namespace pel::rt {

// Buffered output is not written here, so a writer must call Close first. Standard handles stay
// open.
TextFile::~TextFile() {
    if (open_ && ownsHandle_) dos::Close(rt_, handle_);
}

void TextFile::Reset(std::string_view name, uint8_t mode) {
    if (rt_.ioFailed()) return;
    if (open_) Close();
    pos_ = len_ = 0;
    skipLf_ = atEnd_ = false;
    reading_ = true;
    // An empty name means standard input, which this object must not close.
    if (name.empty()) {
        handle_ = 0;
        ownsHandle_ = false;
        open_ = true;
        return;
    }
    uint16_t h = 0;
    if (uint16_t e = dos::Open(rt_, name, mode, h)) {
        rt_.SetIoError(e);
        return;
    }
    handle_ = h;
    ownsHandle_ = true;
    open_ = true;
}

void TextFile::Rewrite(std::string_view name) {
    if (rt_.ioFailed()) return;
    if (open_) Close();
    pos_ = len_ = 0;
    skipLf_ = atEnd_ = false;
    reading_ = false;
    if (name.empty()) {
        handle_ = 1;
        ownsHandle_ = false;
        open_ = true;
        return;
    }
    uint16_t h = 0;
    if (uint16_t e = dos::Create(rt_, name, 0, h)) {
        rt_.SetIoError(e);
        return;
    }
    handle_ = h;
    ownsHandle_ = true;
    open_ = true;
}

void TextFile::Close() {
    if (!open_) {
        rt_.SetIoError(103);  // file not open
        return;
    }
    // The handle is released even when the last write failed, and that earlier error is the one
    // kept.
    bool flushed = reading_ || Flush();
    open_ = false;
    if (ownsHandle_) {
        uint16_t e = dos::Close(rt_, handle_);
        if (e && flushed) rt_.SetIoError(e);
    }
}

// Both the end and an error set atEnd_, so DOS is not asked again until the file is reopened.
bool TextFile::Fill() {
    if (atEnd_) return false;
    FarPtr xfer = rt_.transfer() + (Runtime::kTransferSize - kBufSize);
    uint16_t got = 0;
    if (uint16_t e = dos::Read(rt_, handle_, xfer, kBufSize, got)) {
        rt_.SetIoError(e);
        atEnd_ = true;
        return false;
    }
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    rt_.cpu().readBlock(xfer, buf_.data(), got);
    pos_ = 0;
    len_ = got;
    return true;
}

int TextFile::Peek() {
    if (pos_ >= len_ && !Fill()) return -1;
    return buf_[pos_];
}

bool TextFile::Eof() {
    if (!open_ || !reading_) {
        if (!open_) rt_.SetIoError(103);
        return true;
    }
    if (rt_.ioFailed()) return true;
    // The LF after a CR is dropped only at the next look, so ReadLine can return a console line
    // without waiting for more input.
    if (skipLf_) {
        skipLf_ = false;
        if (Peek() == 0x0A) ++pos_;
    }
    int c = Peek();
    return c < 0 || c == 0x1A;
}

void TextFile::ReadLine(PString<255>& line) {
    line.clear();
    if (!open_ || !reading_) {
        rt_.SetIoError(104);  // not open for reading
        return;
    }
    // Eof also drops the pending LF, so "A", CR, LF, "B" gives "A" and then "B". A last line
    // without CR is returned as it is.
    if (rt_.ioFailed() || Eof()) return;
    for (;;) {
        int c = Peek();
        if (c < 0 || c == 0x1A) return;  // the end mark stays for Eof
        ++pos_;
        if (c == 0x0D) {
            skipLf_ = true;
            return;
        }
        line += char(c);  // past 255 characters the rest is dropped
    }
}

bool TextFile::Flush() {
    // A DOS write of 0 bytes would set the file's size, so it is avoided.
    if (len_ == 0) return true;
    uint16_t n = len_;
    // Emptied before the write, so a failed piece is not tried again and the buffer has room
    // afterwards.
    len_ = 0;
    FarPtr xfer = rt_.transfer() + (Runtime::kTransferSize - kBufSize);
    rt_.cpu().writeBlock(xfer, buf_.data(), n);
    uint16_t done = 0;
    if (uint16_t e = dos::Write(rt_, handle_, xfer, n, done)) {
        rt_.SetIoError(e);
        return false;
    }
    if (done < n) {
        rt_.SetIoError(101);  // disk write error: the disk is full
        return false;
    }
    return true;
}

void TextFile::Write(std::string_view s) {
    if (!open_ || reading_) {
        rt_.SetIoError(105);  // not open for writing
        return;
    }
    if (rt_.ioFailed()) return;
    while (!s.empty()) {
        // A full buffer is flushed at once, so there is room for at least one byte here and the
        // loop moves on.
        size_t n = std::min(s.size(), size_t(kBufSize - len_));
        std::copy_n(s.data(), n, buf_.data() + len_);
        len_ = uint16_t(len_ + n);
        s.remove_prefix(n);
        if (len_ == kBufSize && !Flush()) return;
    }
}

void TextFile::WriteLn(std::string_view s) {
    Write(s);
    Write("\r\n");
    // Console output appears line by line.
    if (!ownsHandle_) Flush();
}

}  // namespace pel::rt
