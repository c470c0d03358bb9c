// Drive C: over the show directory: the int 21h file functions' dispatch,
// drives, current directory, directories and disk space.
//
// C: is the only drive.  Path functions given another drive fail with
// error 3 (path not found); the drive functions (47h, 36h, 44h) answer
// error 15 or FFFFh, and 0Eh selects nothing else.
#include "filesystem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "../host/pc.hpp"
#include "fs_impl.hpp"

namespace pel {

namespace {

constexpr uint8_t kLastDrive = 5;       // drives A: to E: as DOS counts them
constexpr size_t kMaxDirPath = 63;      // "\DIR\SUB" as 47h returns it, at most
constexpr uint16_t kSectorBytes = 512;
// Error code rmdir returns when the directory to remove is the current one.
constexpr uint16_t kCurrentDirectory = 16;

// Counts one backslash before each name, so DIR and SUB give 4 + 4 = 8 and the root gives 0. mkdir
// and chdir hold this to kMaxDirPath; getCwd leaves out the first backslash, so its text plus the
// NUL takes at most 63 bytes.
size_t DirPathLength(const std::vector<Name11>& dirs) {
    size_t n = 0;
    for (const Name11& d : dirs) n += 1 + DisplayName(d).size();
    return n;
}

}  // namespace

// Far more free space than a FAT disk holds is the same as no limit; the cap
// keeps the sums of file sizes and free space from wrapping.
FileSystem::Impl::Impl(FileSystem& owner, Machine& machine, const PcConfig& cfg)
    : fs(owner), m(machine), sft(kSftSize) {
    char buf[PATH_MAX];
    root = realpath(cfg.showDir.c_str(), buf) ? std::string(buf) : cfg.showDir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Clusters small enough to count the free space in 16 bits, as 36h
    // reports it; the free bytes that fill no whole cluster are not there.
    const uint64_t bytes = std::min<uint64_t>(cfg.diskFree, uint64_t(1) << 48);
    uint32_t sectors = 1;
    while (sectors < 128 && bytes / (uint64_t(kSectorBytes) * sectors) > 32767) sectors *= 2;
    clusterBytes = kSectorBytes * sectors;
    freeClusters = bytes / clusterBytes;
}

FileSystem::Impl::~Impl() {
    for (size_t i = 0; i < sft.size(); ++i)
        if (sft[i].refs > 0) {
            // Several handles may share an entry, so the count is forced to 1 to make the single
            // release the last one.
            sft[i].refs = 1;
            release(int(i));
        }
}

FileSystem::FileSystem(Machine& m, const PcConfig& cfg) : impl_(new Impl(*this, m, cfg)) {}
// Must stand where Impl is a complete type, since the header only declares it; deleting it also
// releases the entries still open.
FileSystem::~FileSystem() { delete impl_; }

// Keep this list in step with the switch in int21: a function missing here is reported as not
// served even if int21 has a case for it.
bool FileSystem::serves(uint8_t ah) const {
    switch (ah) {
    case 0x0E: case 0x19: case 0x29: case 0x36:
    case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x4E: case 0x4F: case 0x56: case 0x57: case 0x5B: case 0x68:
        return true;
    default:
        return false;
    }
}

void FileSystem::int21(Regs& r, uint16_t psp, FarPtr& dta) {
    Impl& s = *impl_;
    switch (r.ah) {
    case 0x0E:  // select drive: only C: is there
        // The drive asked for in DL is ignored, and AL gives the drive count.
        r.al = kLastDrive;
        return;
    case 0x19:
        r.al = Impl::kDriveC;
        return;
    case 0x29: return s.parseFcbName(r);
    case 0x36: return s.diskSpace(r);
    case 0x39: return s.mkdir(r);
    case 0x3A: return s.rmdir(r);
    case 0x3B: return s.chdir(r);
    case 0x3C: return s.create(r, psp, false);
    case 0x3D: return s.open(r, psp);
    case 0x3E: return s.close(r, psp);
    case 0x3F: return s.read(r, psp);
    case 0x40: return s.write(r, psp);
    case 0x41: return s.unlink(r);
    case 0x42: return s.seek(r, psp);
    case 0x43: return s.attributes(r);
    case 0x44: return s.ioctl(r, psp);
    case 0x45: return s.dup(r, psp);
    case 0x46: return s.dup2(r, psp);
    case 0x47: return s.getCwd(r);
    case 0x4E: return s.findFirst(r, dta);
    case 0x4F: return s.findNext(r, dta);
    case 0x56: return s.rename(r);
    case 0x57: return s.fileTime(r, psp);
    case 0x5B: return s.create(r, psp, true);
    case 0x68: return s.commit(r, psp);
    default:
        return Fail(r, doserr::kInvalidFunction);
    }
}

// Returns the first error that applies: a path that does not resolve, a device (5), a missing or
// wildcard name (2), a directory (5). Both output strings are written only on success.
uint16_t FileSystem::resolveProgram(const std::string& dosPath, std::string& hostPath, std::string& fullDosPath) {
    Impl& s = *impl_;
    Impl::Target t;
    if (uint16_t err = s.resolveString(dosPath, t)) return err;
    if (t.dev != Dev::None) return doserr::kAccessDenied;
    if (!t.path.hasName || t.path.wild || !t.found) return doserr::kFileNotFound;
    if (t.entry.dir) return doserr::kAccessDenied;
    hostPath = t.hostPath();
    fullDosPath = s.fullDosPath(t.path.dirs, &t.path.name);
    return 0;
}

void FileSystem::Impl::mkdir(Regs& r) {
    std::string s;
    DosPath p;
    if (!readString(FarPtr(r.ds, r.dx), s)) return Fail(r, doserr::kPathNotFound);
    if (parsePath(s, p)) return Fail(r, doserr::kPathNotFound);
    if (!p.hasName) return Fail(r, p.dirs.empty() ? doserr::kAccessDenied : doserr::kPathNotFound);
    if (p.wild) return Fail(r, doserr::kPathNotFound);
    if (DeviceOf(p.name) != Dev::None) return Fail(r, doserr::kAccessDenied);
    std::string host;
    if (hostDir(p.dirs, host)) return Fail(r, doserr::kPathNotFound);
    DirEntry e;
    if (lookup(host, p.name, e)) return Fail(r, doserr::kAccessDenied);
    std::vector<Name11> full = p.dirs;
    full.push_back(p.name);
    // The new name counts too: a parent of 55 characters plus an 8-letter name makes 64 and is
    // refused before anything is created on the host.
    if (DirPathLength(full) > kMaxDirPath) return Fail(r, doserr::kPathNotFound);
    if (::mkdir((host + "/" + DisplayName(p.name)).c_str(), 0777) != 0) return Fail(r, doserr::kAccessDenied);
    Ok(r);
}

void FileSystem::Impl::rmdir(Regs& r) {
    std::string s;
    DosPath p;
    if (!readString(FarPtr(r.ds, r.dx), s)) return Fail(r, doserr::kPathNotFound);
    if (parsePath(s, p) || p.wild) return Fail(r, doserr::kPathNotFound);
    if (!p.hasName) {
        if (p.dirs.empty()) return Fail(r, doserr::kAccessDenied);  // the root
        // A path without a final name means its last directory, so dirs A, B become parent A and
        // name B.
        p.name = p.dirs.back();
        p.dirs.pop_back();
    }
    std::string host;
    DirEntry e;
    if (hostDir(p.dirs, host) || !lookup(host, p.name, e) || !e.dir) return Fail(r, doserr::kPathNotFound);
    std::vector<Name11> full = p.dirs;
    full.push_back(p.name);
    // Only an exact match gets this error. A parent of the current directory is not empty, so the
    // host's rmdir refuses it and the caller sees access denied.
    if (full == cwd) return Fail(r, kCurrentDirectory);
    // Uses the entry's own host spelling, which may differ in case from the folded DOS name.
    if (::rmdir((host + "/" + e.host).c_str()) != 0) return Fail(r, doserr::kAccessDenied);
    Ok(r);
}

void FileSystem::Impl::chdir(Regs& r) {
    std::string s;
    DosPath p;
    if (!readString(FarPtr(r.ds, r.dx), s) || s.empty()) return Fail(r, doserr::kPathNotFound);
    if (parsePath(s, p) || p.wild) return Fail(r, doserr::kPathNotFound);
    if (p.hasName) p.dirs.push_back(p.name);
    std::string host;
    if (hostDir(p.dirs, host) || DirPathLength(p.dirs) > kMaxDirPath) return Fail(r, doserr::kPathNotFound);
    // Assigned only after every check has passed, so a failed call leaves the current directory as
    // it was.
    cwd = p.dirs;
    Ok(r);
}

void FileSystem::Impl::getCwd(Regs& r) {
    if (r.dl != 0 && r.dl != kDriveC + 1) return Fail(r, doserr::kInvalidDrive);
    std::string s;
    for (const Name11& d : cwd) {
        if (!s.empty()) s += '\\';
        s += DisplayName(d);
    }
    // The root gives an empty string, and the extra byte writes the terminating NUL.
    m.writeBlock(FarPtr(r.ds, r.si), s.c_str(), s.size() + 1);
    r.ax = 0x0100;
    Ok(r);
}

void FileSystem::Impl::diskSpace(Regs& r) {
    if (r.dl != 0 && r.dl != kDriveC + 1) {
        r.ax = 0xFFFF;
        return;
    }
    r.ax = uint16_t(clusterBytes / kSectorBytes);
    r.bx = uint16_t(std::min<uint64_t>(freeClusters, 0xFFFF));
    r.cx = kSectorBytes;
    r.dx = 0xFFFF;
}

}  // namespace pel
