/*
 * Carries out int 21h requests: a wrapper loads the registers a DOS function expects, raises the
 * interrupt and unpacks the answer. Functions that signal failure through the carry flag go
 * through call(), which turns it into an error code; the others raise the interrupt directly. DOS
 * reaches only machine memory, so host strings are first copied into the runtime's one transfer
 * buffer. What a call leaves there lasts only until the next call that uses the same part, so
 * results are copied out before returning.
 */
#include "dos.hpp"

#include <algorithm>
#include <stdexcept>

namespace pel::rt::dos {

namespace {
constexpr uint8_t kDos = 0x21;

// A code of 0 would read as success, so a set carry flag with AX = 0 is reported as 1. Carry with
// AX = 2 gives 2; a clear carry gives 0 whatever AX holds.
uint16_t call(Cpu& cpu, Regs& r) {
    cpu.Int(kDos, r);
    return r.cf() ? (r.ax ? r.ax : uint16_t(1)) : uint16_t(0);
}

uint16_t call(Runtime& rt, Regs& r) { return call(rt.cpu(), r); }

// Offsets inside the transfer buffer for the parts of one call.
constexpr uint16_t kNameAt = 0;       // ASCIIZ names (up to 255 + NUL)
// The length byte, 126 characters and the CR take 128 bytes, 100h to 17Fh, so the longest tail
// Exec lets through ends just below the parameter block.
constexpr uint16_t kTailAt = 0x100;   // command tail: length, text, CR
constexpr uint16_t kParamAt = 0x180;  // exec parameter block (14 bytes)
constexpr uint16_t kFcb1At = 0x190;
constexpr uint16_t kFcb2At = 0x1C0;
constexpr uint16_t kDataAt = 0x200;   // bytes written through the buffer

// Copies the result out of the search record, so the caller's FoundFile stays valid when the next
// search overwrites it. The name field holds up to 12 characters and a NUL; the bound of 13 ends
// the loop even without one.
FoundFile readFound(Runtime& rt, FarPtr dta) {
    FoundFile f;
    Cpu& cpu = rt.cpu();
    f.attr = cpu.rd8(dta + 0x15);
    f.size = cpu.rd32(dta + 0x1A);
    for (uint16_t i = 0; i < 13; ++i) {
        char c = char(cpu.rd8(dta + 0x1E + i));
        if (!c) break;
        f.name += c;
    }
    return f;
}
}  // namespace

uint16_t Open(Runtime& rt, std::string_view name, uint8_t mode, uint16_t& handle) {
    Regs r;
    FarPtr p = rt.AsciizInTransfer(name, kNameAt);
    r.ah = 0x3D;
    r.al = mode;
    r.ds = p.seg;
    r.dx = p.off;
    uint16_t e = call(rt, r);
    // On failure AX holds the error code, not a handle, so the caller's variable is left alone.
    if (!e) handle = r.ax;
    return e;
}

// DOS cuts an existing file of this name to zero length, so use Open to keep its contents.
uint16_t Create(Runtime& rt, std::string_view name, uint16_t attr, uint16_t& handle) {
    Regs r;
    FarPtr p = rt.AsciizInTransfer(name, kNameAt);
    r.ah = 0x3C;
    r.cx = attr;
    r.ds = p.seg;
    r.dx = p.off;
    uint16_t e = call(rt, r);
    if (!e) handle = r.ax;
    return e;
}

uint16_t Close(Runtime& rt, uint16_t handle) {
    Regs r;
    r.ah = 0x3E;
    r.bx = handle;
    return call(rt, r);
}

// A result of 0 with done = 0 for a nonzero n means the end of the file; done is also 0 after an
// error, so test the result first.
uint16_t Read(Runtime& rt, uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done) {
    Regs r;
    r.ah = 0x3F;
    r.bx = handle;
    r.cx = n;
    r.ds = buf.seg;
    r.dx = buf.off;
    uint16_t e = call(rt, r);
    done = e ? 0 : r.ax;
    return e;
}

// A count of 0 is not idle: DOS then sets the file's size to the current position. Callers with
// nothing to write must not get here.
uint16_t Write(Runtime& rt, uint16_t handle, FarPtr buf, uint16_t n, uint16_t& done) {
    Regs r;
    r.ah = 0x40;
    r.bx = handle;
    r.cx = n;
    r.ds = buf.seg;
    r.dx = buf.off;
    uint16_t e = call(rt, r);
    done = e ? 0 : r.ax;
    return e;
}

uint16_t WriteBytes(Runtime& rt, uint16_t handle, std::string_view bytes) {
    constexpr size_t kChunk = Runtime::kTransferSize - kDataAt;
    while (!bytes.empty()) {
        // A piece is at most 1024 - 512 = 512 bytes, so 1200 bytes go out as 512, 512 and 176. The
        // loop is not entered for empty input, so n is at least 1.
        uint16_t n = uint16_t(std::min(bytes.size(), kChunk));
        FarPtr buf = rt.transfer() + kDataAt;
        rt.cpu().writeBlock(buf, bytes.data(), n);
        uint16_t done = 0;
        if (uint16_t e = Write(rt, handle, buf, n, done)) return e;
        if (done < n) return 0;  // disk full: DOS reports a short count, not an error
        bytes.remove_prefix(n);
    }
    return 0;
}

uint16_t Seek(Runtime& rt, uint16_t handle, uint8_t whence, int32_t offset, uint32_t& pos) {
    Regs r;
    r.ah = 0x42;
    r.al = whence;
    r.bx = handle;
    // The signed offset travels as a 32-bit pattern in CX:DX: -1 becomes FFFFh:FFFFh. The new
    // position comes back in DX:AX.
    r.cx = uint16_t(uint32_t(offset) >> 16);
    r.dx = uint16_t(offset);
    uint16_t e = call(rt, r);
    if (!e) pos = (uint32_t(r.dx) << 16) | r.ax;
    return e;
}

uint16_t Erase(Runtime& rt, std::string_view name) {
    Regs r;
    FarPtr p = rt.AsciizInTransfer(name, kNameAt);
    r.ah = 0x41;
    r.ds = p.seg;
    r.dx = p.off;
    return call(rt, r);
}

void SetDta(Runtime& rt, FarPtr dta) {
    Regs r;
    r.ah = 0x1A;
    r.ds = dta.seg;
    r.dx = dta.off;
    rt.cpu().Int(kDos, r);
}

FarPtr GetDta(Runtime& rt) {
    Regs r;
    r.ah = 0x2F;
    rt.cpu().Int(kDos, r);
    return FarPtr(r.es, r.bx);
}

uint16_t FindFirst(Runtime& rt, FarPtr dta, std::string_view pattern, uint16_t attr, FoundFile& f) {
    // DOS writes the search record to the current DTA, so it must be set before the search starts.
    SetDta(rt, dta);
    Regs r;
    FarPtr p = rt.AsciizInTransfer(pattern, kNameAt);
    r.ah = 0x4E;
    r.cx = attr;
    r.ds = p.seg;
    r.dx = p.off;
    uint16_t e = call(rt, r);
    if (!e) f = readFound(rt, dta);
    return e;
}

// DOS continues from the record FindFirst left at dta; pass the same block, unchanged, for each
// step of one search.
uint16_t FindNext(Runtime& rt, FarPtr dta, FoundFile& f) {
    SetDta(rt, dta);
    Regs r;
    r.ah = 0x4F;
    uint16_t e = call(rt, r);
    if (!e) f = readFound(rt, dta);
    return e;
}

FarPtr GetVector(Runtime& rt, uint8_t n) {
    Regs r;
    r.ah = 0x35;
    r.al = n;
    rt.cpu().Int(kDos, r);
    return FarPtr(r.es, r.bx);
}

void SetVector(Runtime& rt, uint8_t n, FarPtr handler) {
    Regs r;
    r.ah = 0x25;
    r.al = n;
    r.ds = handler.seg;
    r.dx = handler.off;
    rt.cpu().Int(kDos, r);
}

uint16_t Alloc(Runtime& rt, uint16_t& paras, uint16_t& segment) {
    Regs r;
    r.ah = 0x48;
    r.bx = paras;
    uint16_t e = call(rt, r);
    // On failure BX holds the largest free block, so asking for FFFFh paragraphs is a way to learn
    // that size. The segment is set only on success.
    if (e) paras = r.bx;
    else segment = r.ax;
    return e;
}

uint16_t Free(Runtime& rt, uint16_t segment) {
    Regs r;
    r.ah = 0x49;
    r.es = segment;
    return call(rt, r);
}

uint16_t Resize(Runtime& rt, uint16_t segment, uint16_t& paras) {
    Regs r;
    r.ah = 0x4A;
    r.es = segment;
    r.bx = paras;
    uint16_t e = call(rt, r);
    if (e) paras = r.bx;
    return e;
}

uint16_t GetUmbLink(Runtime& rt, uint8_t& link) {
    Regs r;
    r.ax = 0x5802;
    uint16_t e = call(rt, r);
    if (!e) link = r.al;
    return e;
}

uint16_t SetUmbLink(Runtime& rt, uint8_t link) {
    Regs r;
    r.ax = 0x5803;
    r.bx = link;
    return call(rt, r);
}

uint8_t GetCurrentDrive(Cpu& cpu) {
    Regs r;
    r.ah = 0x19;
    cpu.Int(kDos, r);
    return r.al;
}

uint8_t GetCurrentDrive(Runtime& rt) { return GetCurrentDrive(rt.cpu()); }

// Drives count from 1 here and 0 means the current one, while GetCurrentDrive counts from 0: add 1
// when passing its result on. After an error dir is empty.
uint16_t GetCurrentDir(Cpu& cpu, FarPtr scratch, uint8_t drive, std::string& dir) {
    Regs r;
    r.ah = 0x47;
    r.dl = drive;
    r.ds = scratch.seg;
    r.si = scratch.off;
    uint16_t e = call(cpu, r);
    dir.clear();
    if (e) return e;
    for (uint16_t i = 0; i < 64; ++i) {
        char c = char(cpu.rd8(scratch + i));
        if (!c) break;
        dir += c;
    }
    return 0;
}

uint16_t GetCurrentDir(Runtime& rt, uint8_t drive, std::string& dir) {
    return GetCurrentDir(rt.cpu(), rt.transfer() + kNameAt, drive, dir);
}

uint16_t GetPsp(Runtime& rt) {
    Regs r;
    r.ah = 0x62;
    rt.cpu().Int(kDos, r);
    return r.bx;
}

// Lays out name, tail, FCBs and parameter block in separate parts of the transfer buffer, because
// DOS reads them all during the one 4Bh call. The caller must have left enough memory free for the
// child, for example through Resize.
uint16_t Exec(Runtime& rt, std::string_view path, std::string_view tail, uint16_t& exitCode) {
    Cpu& cpu = rt.cpu();
    FarPtr name = rt.AsciizInTransfer(path.substr(0, 79), kNameAt);
    tail = tail.substr(0, 126);
    FarPtr tailBuf = rt.transfer() + kTailAt;
    cpu.wr8(tailBuf, uint8_t(tail.size()));
    cpu.writeBlock(tailBuf + 1, tail.data(), tail.size());
    cpu.wr8(tailBuf + int(1 + tail.size()), 0x0D);

    // The two FCBs as a shell fills them: the first two names of the tail.
    FarPtr fcb1 = rt.transfer() + kFcb1At, fcb2 = rt.transfer() + kFcb2At;
    cpu.fillBlock(fcb1, 0, 0x30);
    cpu.fillBlock(fcb2, 0, 0x30);
    Regs r;
    r.ax = 0x2901;
    r.ds = tailBuf.seg;
    r.si = uint16_t(tailBuf.off + 1);
    r.es = fcb1.seg;
    r.di = fcb1.off;
    cpu.Int(kDos, r);
    // The first parse returned its status in AL, so AX must be loaded again; DS:SI must not be, or
    // both FCBs would get the first name.
    r.ax = 0x2901;
    r.es = fcb2.seg;
    r.di = fcb2.off;
    cpu.Int(kDos, r);  // DS:SI was left behind the first name

    FarPtr param = rt.transfer() + kParamAt;
    cpu.wr16(param, 0);  // the parent's environment
    cpu.wr32(param + 2, tailBuf.dword());
    cpu.wr32(param + 6, fcb1.dword());
    cpu.wr32(param + 10, fcb2.dword());

    Regs x;
    x.ax = 0x4B00;
    x.ds = name.seg;
    x.dx = name.off;
    x.es = param.seg;
    x.bx = param.off;
    uint16_t e = call(rt, x);
    if (e) return e;
    // DOS hands out the child's result only once, so it is fetched right after the child ends. The
    // low byte is the child's exit code, the high byte the way it ended.
    Regs c;
    c.ah = 0x4D;
    cpu.Int(kDos, c);
    exitCode = c.ax;
    return 0;
}

void Terminate(Runtime& rt, uint8_t code) {
    Regs r;
    r.ah = 0x4C;
    r.al = code;
    rt.cpu().Int(kDos, r);
    // DOS never returns from 4Ch; getting here means no DOS is running.
    throw std::logic_error("DOS did not end the program");
}

}  // namespace pel::rt::dos
