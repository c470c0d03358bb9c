// Handles and files: the job file table in each PSP over one system file
// table, and the handle functions on it.
//
// Read-only is the host's owner-write permission bit: a file without it
// refuses write access, deletion and truncation (checked here, so it holds
// even when the host process may write anything).  Hidden, system and
// archive bits are not kept: files read as archive (20h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fs_impl.hpp"

namespace pel {

namespace {

// Marks an unused slot in a job file table. Because FFh means free, system file table index 255
// cannot be stored in a slot.
constexpr uint8_t kFree = 0xFF;

// A failed fstat counts as size 0, so a read on such a file returns no bytes rather than an error.
uint64_t HostSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

void ApplyTime(int fd, uint16_t time, uint16_t date) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = FromDosTime(time, date);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    futimens(fd, ts);
}

}  // namespace

// The table's size and far pointer come from PSP:32h and PSP:34h, which a program can change to
// use a larger table elsewhere. If either is zero, the table inside the PSP at 18h is used. The
// size is capped at 255, so the highest usable handle is 254.
FarPtr FileSystem::Impl::jft(uint16_t psp, uint16_t& size) {
    size = m.rd16(FarPtr(psp, 0x32));
    FarPtr p = FarPtr::fromDword(m.rd32(FarPtr(psp, 0x34)));
    if (size == 0 || p.dword() == 0) {
        size = kJftSize;
        p = FarPtr(psp, 0x18);
    }
    if (size > 255) size = 255;
    return p;
}

// The table lies in the program's memory and may hold any byte, so the index is checked against
// the system table and its reference count before use. Callers turn -1 into error 6 or skip the
// handle.
int FileSystem::Impl::sftOf(uint16_t psp, uint16_t handle) {
    uint16_t size = 0;
    FarPtr t = jft(psp, size);
    if (handle >= size) return -1;
    uint8_t idx = m.rd8(t + handle);
    if (idx == kFree || idx >= sft.size() || sft[idx].refs <= 0) return -1;
    return idx;
}

// The entry comes back with one reference already counted, which stands for the handle the caller
// is about to store. A caller that then fails must release or reset the entry, or it stays taken.
int FileSystem::Impl::allocSft() {
    for (size_t i = 0; i < sft.size(); ++i)
        if (sft[i].refs == 0) {
            sft[i] = OpenFile{};
            sft[i].refs = 1;
            return int(i);
        }
    return -1;
}

// Takes the lowest free handle, so a program that closes handle 1 and then opens a file gets 1
// back if 0 is in use. The reference count is left alone: open and create use the one from
// allocSft, while dup adds its own.
int FileSystem::Impl::allocHandle(uint16_t psp, int sftIndex) {
    uint16_t size = 0;
    FarPtr t = jft(psp, size);
    for (uint16_t h = 0; h < size; ++h)
        if (m.rd8(t + h) == kFree) {
            m.wr8(t + h, uint8_t(sftIndex));
            return h;
        }
    return -1;
}

void FileSystem::Impl::release(int i) {
    OpenFile& f = sft[size_t(i)];
    if (--f.refs > 0) return;
    if (f.fd >= 0) {
        // Host writes move the file's modification time, so a time set through 57h is applied
        // again here, while the descriptor is still open.
        if (f.timeSet) ApplyTime(f.fd, f.time, f.date);
        ::close(f.fd);
    }
    f = OpenFile{};
}

int FileSystem::Impl::openDevice(Dev d) {
    int i = allocSft();
    if (i >= 0) {
        sft[size_t(i)].dev = d;
        sft[size_t(i)].access = 2;
    }
    return i;
}

// A handle that is not open is ignored, which lets dup2 and closeAllHandles call this without
// checking first.
void FileSystem::Impl::closeHandle(uint16_t psp, uint16_t handle) {
    int i = sftOf(psp, handle);
    if (i < 0) return;
    uint16_t size = 0;
    FarPtr t = jft(psp, size);
    m.wr8(t + handle, kFree);
    release(i);
}

void FileSystem::initStdHandles(uint16_t psp) {
    Impl& s = *impl_;
    s.m.wr16(FarPtr(psp, 0x32), Impl::kJftSize);
    s.m.wr32(FarPtr(psp, 0x34), FarPtr(psp, 0x18).dword());
    s.m.fillBlock(FarPtr(psp, 0x18), kFree, Impl::kJftSize);
    int con = s.openDevice(Dev::Con);
    int aux = s.openDevice(Dev::Aux);
    int prn = s.openDevice(Dev::Prn);
    if (con < 0 || aux < 0 || prn < 0) throw MachineFault("DOS: system file table full at process start");
    // Handles 0, 1 and 2 share one CON entry, but openDevice counted one reference. With a count
    // of 1, closing any of the three would free the entry under the other two.
    s.sft[size_t(con)].refs = 3;
    const uint8_t table[5] = {uint8_t(con), uint8_t(con), uint8_t(con), uint8_t(aux), uint8_t(prn)};
    s.m.writeBlock(FarPtr(psp, 0x18), table, 5);
}

// The child gets a fresh table in its own PSP, with the same handle numbers pointing at the same
// system entries. Parent and child therefore share one file position: what the child reads, the
// parent has moved past.
void FileSystem::inheritHandles(uint16_t parentPsp, uint16_t childPsp) {
    Impl& s = *impl_;
    s.m.wr16(FarPtr(childPsp, 0x32), Impl::kJftSize);
    s.m.wr32(FarPtr(childPsp, 0x34), FarPtr(childPsp, 0x18).dword());
    s.m.fillBlock(FarPtr(childPsp, 0x18), kFree, Impl::kJftSize);
    uint16_t size = 0;
    s.jft(parentPsp, size);
    // A parent with an enlarged table passes on just the handles that fit the child's default
    // table.
    for (uint16_t h = 0; h < std::min<uint16_t>(size, Impl::kJftSize); ++h) {
        int i = s.sftOf(parentPsp, h);
        if (i < 0 || s.sft[size_t(i)].noInherit) continue;
        s.sft[size_t(i)].refs++;
        s.m.wr8(FarPtr(childPsp, uint16_t(0x18 + h)), uint8_t(i));
    }
}

// Entries that another process or a duplicate still refers to stay open, since closeHandle drops
// one reference per slot.
void FileSystem::closeAllHandles(uint16_t psp) {
    Impl& s = *impl_;
    uint16_t size = 0;
    s.jft(psp, size);
    for (uint16_t h = 0; h < size; ++h) s.closeHandle(psp, h);
}

// 3Ch create (truncating), 5Bh create new.
void FileSystem::Impl::create(Regs& r, uint16_t psp, bool mustBeNew) {
    Target t;
    // A file that does not exist yet is no error here: resolve succeeds and leaves t.found false.
    // An error of "file not found" is therefore reported as a bad path.
    if (uint16_t err = resolve(FarPtr(r.ds, r.dx), t)) return Fail(r, err == doserr::kFileNotFound ? doserr::kPathNotFound : err);
    if (!t.path.hasName || t.path.wild) return Fail(r, doserr::kPathNotFound);
    int i = -1;
    if (t.dev != Dev::None) {
        i = openDevice(t.dev);
    } else {
        // Attribute bits 08h (volume label) and 10h (directory) cannot be made through a file
        // create. Devices have branched off above and ignore CX.
        if (r.cx & 0x18) return Fail(r, doserr::kAccessDenied);
        if (t.found) {
            // This test precedes the one for 5Bh, so an existing directory or read-only file gives
            // error 5 even where a new file was demanded, and other existing files give 80.
            if (t.entry.dir || t.entry.readOnly) return Fail(r, doserr::kAccessDenied);
            if (mustBeNew) return Fail(r, 80);  // file exists
        }
        i = allocSft();
        if (i < 0) return Fail(r, doserr::kTooManyOpen);
        OpenFile& f = sft[size_t(i)];
        if (t.found) {
            f.hostPath = t.hostPath();
            f.fd = ::open(f.hostPath.c_str(), O_RDWR | O_CLOEXEC);
            if (f.fd >= 0) {
                // The size has to be read before the truncation, while it still tells how many
                // clusters the file occupied.
                freeClusters += clustersFor(HostSize(f.fd));
                if (ftruncate(f.fd, 0) != 0) {}
            }
        } else {
            f.hostPath = t.hostDir + "/" + DisplayName(t.path.name);
            f.fd = ::open(f.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // The mode is changed after the open, so this descriptor keeps its write access and
            // the creator can still fill a file it made read-only.
            if (f.fd >= 0 && (r.cx & 1)) fchmod(f.fd, 0444);
        }
        if (f.fd < 0) {
            f = OpenFile{};
            return Fail(r, doserr::kAccessDenied);
        }
        f.access = 2;
    }
    if (i < 0) return Fail(r, doserr::kTooManyOpen);
    int h = allocHandle(psp, i);
    // Releasing the entry closes the host file, but a file created above stays on the disk.
    if (h < 0) {
        release(i);
        return Fail(r, doserr::kTooManyOpen);
    }
    r.ax = uint16_t(h);
    Ok(r);
}

// 3Dh open.
void FileSystem::Impl::open(Regs& r, uint16_t psp) {
    const uint8_t access = r.al & 7;
    if (access > 2) return Fail(r, doserr::kInvalidAccess);
    Target t;
    if (uint16_t err = resolve(FarPtr(r.ds, r.dx), t)) return Fail(r, err);
    int i = -1;
    if (t.dev != Dev::None) {
        i = openDevice(t.dev);
        if (i < 0) return Fail(r, doserr::kTooManyOpen);
    } else {
        if (!t.path.hasName || t.path.wild || !t.found) return Fail(r, doserr::kFileNotFound);
        if (t.entry.dir) return Fail(r, doserr::kAccessDenied);
        if (t.entry.readOnly && access != 0) return Fail(r, doserr::kAccessDenied);
        i = allocSft();
        if (i < 0) return Fail(r, doserr::kTooManyOpen);
        OpenFile& f = sft[size_t(i)];
        f.hostPath = t.hostPath();
        // A write-only open (access 1) also gets a read-write descriptor; read() refuses it by
        // looking at f.access.
        f.fd = ::open(f.hostPath.c_str(), (access == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (f.fd < 0) {
            f = OpenFile{};
            return Fail(r, doserr::kAccessDenied);
        }
        f.access = access;
    }
    // Bit 7 of the open mode keeps the handle from child processes. AL=82h, for example, gives
    // access 2 with noInherit set.
    sft[size_t(i)].noInherit = r.al & 0x80;
    int h = allocHandle(psp, i);
    if (h < 0) {
        release(i);
        return Fail(r, doserr::kTooManyOpen);
    }
    r.ax = uint16_t(h);
    Ok(r);
}

void FileSystem::Impl::close(Regs& r, uint16_t psp) {
    if (sftOf(psp, r.bx) < 0) return Fail(r, doserr::kInvalidHandle);
    closeHandle(psp, r.bx);
    Ok(r);
}

void FileSystem::Impl::read(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    if (i < 0) return Fail(r, doserr::kInvalidHandle);
    OpenFile& f = sft[size_t(i)];
    if (f.access == 1) return Fail(r, doserr::kAccessDenied);
    std::vector<uint8_t> buf(r.cx);
    size_t n = 0;
    const FarPtr dst(r.ds, r.dx);
    const uint16_t want = r.cx;
    if (f.dev == Dev::Con) {
        // The count is clamped to the request so that a larger return value cannot make writeBlock
        // run past buf. Devices other than CON leave n at 0, which a program sees as end of file.
        if (fs.consoleRead && want > 0) n = std::min<size_t>(fs.consoleRead(r, buf.data(), want), want);
    } else if (f.dev == Dev::None) {
        uint64_t size = HostSize(f.fd);
        if (f.pos < size) {
            // Reads stop at the end of the file: with size 100, position 90 and CX=20, 10 bytes
            // arrive and the position becomes 100. A position at or past the end gives AX=0 with
            // CF clear.
            ssize_t got = pread(f.fd, buf.data(), std::min<uint64_t>(want, size - f.pos), off_t(f.pos));
            n = got > 0 ? size_t(got) : 0;
        }
        f.pos += uint32_t(n);
    }
    m.writeBlock(dst, buf.data(), n);
    r.ax = uint16_t(n);
    Ok(r);
}

// Returns the size now in effect, which is the old one if the host refuses. The free cluster count
// changes after a successful ftruncate, so it follows what really happened.
uint64_t FileSystem::Impl::setSize(int fd, uint64_t oldSize, uint64_t newSize) {
    newSize = std::min(newSize, sizeLimit(oldSize));
    if (newSize == oldSize || ftruncate(fd, off_t(newSize)) != 0) return oldSize;
    freeClusters = freeClusters + clustersFor(oldSize) - clustersFor(newSize);
    return newSize;
}

// A file may grow into its own clusters plus all free ones. With 4096-byte clusters, 2 in use and
// 3 free, the limit is 5 * 4096 = 20480 bytes. The cap at FFFFFFFFh matches the 32-bit file
// position.
uint64_t FileSystem::Impl::sizeLimit(uint64_t size) const {
    return std::min<uint64_t>((clustersFor(size) + freeClusters) * clusterBytes, 0xFFFFFFFFu);
}

void FileSystem::Impl::write(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    if (i < 0) return Fail(r, doserr::kInvalidHandle);
    OpenFile& f = sft[size_t(i)];
    if (f.access == 0) return Fail(r, doserr::kAccessDenied);
    std::vector<uint8_t> buf(r.cx);
    m.readBlock(FarPtr(r.ds, r.dx), buf.data(), buf.size());
    if (f.dev != Dev::None) {
        if (f.dev == Dev::Con && fs.consoleWrite && !buf.empty()) fs.consoleWrite(buf.data(), buf.size());
        // Devices report the full count as written, although CON is the one whose bytes are passed
        // on.
        r.ax = r.cx;
        return Ok(r);
    }
    f.written = true;
    const uint64_t size = HostSize(f.fd);
    if (r.cx == 0) {  // a zero-length write sets the file's size to the position
        setSize(f.fd, size, f.pos);
        r.ax = 0;
        return Ok(r);
    }
    // Past the free space the write stops short, as on a full disk.
    uint64_t n = r.cx;
    const uint64_t limit = sizeLimit(size);
    // With position 1000, limit 1200 and CX=500, n becomes 200. A position already at or past the
    // limit gives 0, and the program learns of the full disk from AX being less than CX, not from
    // CF.
    if (f.pos + n > limit) n = f.pos < limit ? limit - f.pos : 0;
    size_t done = 0;
    // pwrite may take fewer bytes than asked, so the rest is tried again. On an error the bytes
    // already written are still counted and reported.
    while (done < n) {
        ssize_t w = pwrite(f.fd, buf.data() + done, size_t(n - done), off_t(f.pos + done));
        if (w <= 0) break;
        done += size_t(w);
    }
    // Overwriting existing bytes costs no space. Growth is charged up to the new end, so a gap
    // left by seeking past the old end is counted too.
    if (f.pos + done > size) freeClusters -= clustersFor(f.pos + done) - clustersFor(size);
    f.pos += uint32_t(done);
    r.ax = uint16_t(done);
    Ok(r);
}

// 41h delete.
void FileSystem::Impl::unlink(Regs& r) {
    Target t;
    if (uint16_t err = resolve(FarPtr(r.ds, r.dx), t)) return Fail(r, err);
    if (t.dev != Dev::None) return Fail(r, doserr::kAccessDenied);
    if (!t.path.hasName || t.path.wild || !t.found) return Fail(r, doserr::kFileNotFound);
    // The read-only test has to be made here, because the host's unlink goes by the directory's
    // permissions and not the file's.
    if (t.entry.dir || t.entry.readOnly) return Fail(r, doserr::kAccessDenied);
    if (::unlink(t.hostPath().c_str()) != 0) return Fail(r, doserr::kAccessDenied);
    freeClusters += clustersFor(t.entry.size);
    Ok(r);
}

void FileSystem::Impl::seek(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    if (i < 0) return Fail(r, doserr::kInvalidHandle);
    OpenFile& f = sft[size_t(i)];
    if (r.al > 2) return Fail(r, doserr::kInvalidFunction);
    // CX:DX is one signed 32-bit offset. From the end of a 100-byte file, FFFFh:FFF6h (-10) gives
    // position 90. The sum wraps at 32 bits, so moving before the start yields a very large
    // position, not an error.
    const int32_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
    if (f.dev == Dev::None) {
        uint32_t base = r.al == 0 ? 0 : r.al == 1 ? f.pos : uint32_t(HostSize(f.fd));
        f.pos = uint32_t(base + uint32_t(off));
    }
    r.ax = uint16_t(f.pos);
    r.dx = uint16_t(f.pos >> 16);
    Ok(r);
}

// 43h get (AL=0) or set (AL=1) attributes.
void FileSystem::Impl::attributes(Regs& r) {
    if (r.al > 1) return Fail(r, doserr::kInvalidFunction);
    Target t;
    if (uint16_t err = resolve(FarPtr(r.ds, r.dx), t)) return Fail(r, err);
    if (t.dev != Dev::None || !t.path.hasName || t.path.wild || !t.found)
        return Fail(r, doserr::kFileNotFound);
    if (r.al == 0) {
        r.cx = t.entry.dir ? 0x10 : uint16_t(0x20 | (t.entry.readOnly ? 1 : 0));
        r.ax = r.cx;
        return Ok(r);
    }
    // Refuses the volume label bit, the directory bit on a plain file, and the two undefined high
    // bits. Hidden, system and archive are accepted but have no effect.
    if ((r.cx & 0x08) || ((r.cx & 0x10) && !t.entry.dir) || (r.cx & 0xC0)) return Fail(r, doserr::kAccessDenied);
    if (!t.entry.dir) {
        struct stat st {};
        const std::string path = t.hostPath();
        if (stat(path.c_str(), &st) != 0) return Fail(r, doserr::kFileNotFound);
        mode_t mode = st.st_mode & 07777;
        // Setting read-only clears every write bit, while clearing it restores the owner's alone:
        // 0664 becomes 0444, then 0644.
        mode = (r.cx & 1) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        if (chmod(path.c_str(), mode) != 0) return Fail(r, doserr::kAccessDenied);
    }
    Ok(r);
}

// 44h device control: the subfunctions programs use to tell a device from a
// file and a fixed drive from a removable one.
void FileSystem::Impl::ioctl(Regs& r, uint16_t psp) {
    switch (r.al) {
    case 0x00:
    case 0x01:
    case 0x06:
    case 0x07:
    case 0x0A: {
        int i = sftOf(psp, r.bx);
        if (i < 0) return Fail(r, doserr::kInvalidHandle);
        OpenFile& f = sft[size_t(i)];
        if (r.al == 0x00) {
            switch (f.dev) {
            case Dev::Con: r.dx = 0x80D3; break;
            case Dev::Nul: r.dx = 0x8084; break;
            case Dev::Aux:
            case Dev::Prn: r.dx = 0x80C0; break;
            // Bit 6 stays set until the first write through this entry, telling the program the
            // file has not been written.
            case Dev::None: r.dx = uint16_t(kDriveC | (f.written ? 0 : 0x40)); break;
            }
            r.ax = r.dx;
        } else if (r.al == 0x01) {
            if (f.dev == Dev::None || r.dh != 0) return Fail(r, doserr::kInvalidFunction);
        } else if (r.al == 0x06) {
            // Input status: FFh while bytes remain before the end of the file, 00h at the end and
            // for devices.
            r.al = (f.dev == Dev::None && f.pos < HostSize(f.fd)) ? 0xFF : 0x00;
        } else if (r.al == 0x07) {
            r.al = 0xFF;
        } else {
            r.dx = 0;
        }
        return Ok(r);
    }
    case 0x08:
    case 0x09:
        // BL counts drives from 1, with 0 for the default drive, hence the + 1 on the zero-based
        // kDriveC.
        if (r.bl != 0 && r.bl != kDriveC + 1) return Fail(r, doserr::kInvalidDrive);
        if (r.al == 0x08) r.ax = 1;  // fixed disk
        else r.dx = 0;               // local
        return Ok(r);
    default:
        return Fail(r, doserr::kInvalidFunction);
    }
}

void FileSystem::Impl::dup(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    if (i < 0) return Fail(r, doserr::kInvalidHandle);
    int h = allocHandle(psp, i);
    if (h < 0) return Fail(r, doserr::kTooManyOpen);
    // Counted once a slot is found, so a full table leaves the entry unchanged. Both handles then
    // share one position.
    sft[size_t(i)].refs++;
    r.ax = uint16_t(h);
    Ok(r);
}

void FileSystem::Impl::dup2(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    uint16_t size = 0;
    FarPtr t = jft(psp, size);
    if (i < 0 || r.cx >= size) return Fail(r, doserr::kInvalidHandle);
    // Duplicating a handle onto itself must do nothing: closing it first could drop the last
    // reference and free the entry about to be stored. With different handles, BX still holds a
    // reference while CX is closed.
    if (r.cx != r.bx) {
        closeHandle(psp, r.cx);
        m.wr8(t + r.cx, uint8_t(i));
        sft[size_t(i)].refs++;
    }
    Ok(r);
}

// 56h rename or move a file (a directory only within its parent).
void FileSystem::Impl::rename(Regs& r) {
    Target from, to;
    if (uint16_t err = resolve(FarPtr(r.ds, r.dx), from)) return Fail(r, err);
    if (from.dev != Dev::None) return Fail(r, doserr::kAccessDenied);
    if (!from.path.hasName || from.path.wild || !from.found) return Fail(r, doserr::kFileNotFound);
    uint16_t err = resolve(FarPtr(r.es, r.di), to);
    if (err) return Fail(r, err == doserr::kFileNotFound ? doserr::kAccessDenied : err);
    if (to.dev != Dev::None || !to.path.hasName || to.path.wild || to.found) return Fail(r, doserr::kAccessDenied);
    if (from.entry.dir && from.path.dirs != to.path.dirs) return Fail(r, doserr::kAccessDenied);
    const std::string dst = to.hostDir + "/" + DisplayName(to.path.name);
    // RENAME_NOREPLACE makes the host refuse an existing target, even one that appeared after
    // resolve looked. A plain rename would replace it.
    if (renameat2(AT_FDCWD, from.hostPath().c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0)
        return Fail(r, doserr::kAccessDenied);
    Ok(r);
}

// 57h get (AL=0) or set (AL=1) a file's date and time.
void FileSystem::Impl::fileTime(Regs& r, uint16_t psp) {
    int i = sftOf(psp, r.bx);
    if (i < 0) return Fail(r, doserr::kInvalidHandle);
    if (r.al > 1) return Fail(r, doserr::kInvalidFunction);
    OpenFile& f = sft[size_t(i)];
    if (r.al == 0) {
        // A time set by the program wins over the host's, which later writes would have moved.
        // Devices have no stored time and report the current one.
        if (f.timeSet) {
            r.cx = f.time, r.dx = f.date;
        } else {
            struct stat st {};
            time_t t = f.dev == Dev::None && fstat(f.fd, &st) == 0 ? st.st_mtime : std::time(nullptr);
            ToDosTime(t, r.cx, r.dx);
        }
    } else if (f.dev == Dev::None) {
        f.timeSet = true;
        f.time = r.cx, f.date = r.dx;
        ApplyTime(f.fd, f.time, f.date);
    }
    Ok(r);
}

// 68h commit: writes go straight to the host, so there is nothing to flush.
void FileSystem::Impl::commit(Regs& r, uint16_t psp) {
    if (sftOf(psp, r.bx) < 0) return Fail(r, doserr::kInvalidHandle);
    Ok(r);
}

}  // namespace pel
