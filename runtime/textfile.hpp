// Text files read and written line by line through DOS handles.
//
// Lines: a CR ends a line and an LF right after it is skipped; a lone LF is
// an ordinary character; a 1Ah byte ends the file; a line longer than 255
// characters is cut and the rest up to its CR skipped.  A file opened with an
// empty name is standard input (reading) or standard output (writing).
//
// Errors go to the runtime's accumulated I/O result; while an earlier error
// is unread, further operations on text files do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pstring.hpp"
#include "runtime.hpp"

namespace pel::rt {

class TextFile {
public:
    explicit TextFile(Runtime& rt) : rt_(rt) {}
    ~TextFile();  // closes a file still open (errors ignored)
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens for reading (DOS access mode `mode`, read-only by default).
    void Reset(std::string_view name, uint8_t mode = 0);
    // Creates or truncates for writing.
    void Rewrite(std::string_view name);
    void Close();
    bool isOpen() const { return open_; }

    // True at the physical end or at a 1Ah byte (reads ahead as needed).
    bool Eof();
    // Reads one line (without its end).  At the end of the file gives "".
    void ReadLine(PString<255>& line);

    void Write(std::string_view s);
    void WriteLn(std::string_view s = {});

private:
    bool Fill();             // false at the physical end or on error
    int Peek();              // next byte or -1 at the end
    bool Flush();

    Runtime& rt_;
    uint16_t handle_ = 0;
    bool open_ = false;
    bool reading_ = false;
    bool ownsHandle_ = false;
    bool skipLf_ = false;    // the last line ended in CR: skip an LF that follows
    bool atEnd_ = false;     // the physical end or an error was met
    static constexpr uint16_t kBufSize = 512;
    std::array<uint8_t, kBufSize> buf_{};
    uint16_t pos_ = 0, len_ = 0;
};

}  // namespace pel::rt
