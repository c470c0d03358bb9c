// The DOS file side on drive C:, driven as a program would drive it: int 21h
// calls with their strings and buffers in machine memory, on a show
// directory each test builds afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dos.hpp"
#include "filesystem.hpp"
#include "pc.hpp"

namespace pel {
namespace {

namespace fsys = std::filesystem;

// Real-mode segments, so these regions lie at linear 70000h, 78000h and 7F000h. A transfer of more
// than 7000h bytes through kBufSeg would run into the DTAs.
constexpr uint16_t kStrSeg = 0x7000;  // strings the test passes
constexpr uint16_t kBufSeg = 0x7800;  // read and write buffers
constexpr uint16_t kDtaSeg = 0x7F00;  // DTAs

// Every test gets its own host directory with a machine whose drive C: is the show directory
// inside it. The helpers load registers, issue int 21h and turn the answer into plain C++ values,
// so a test can compare what DOS reports with what the host file system holds.
class DosFs : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // The directory is named after the running test, and leftovers of an earlier run are removed
    // first. The configuration must be complete before restart(), because the machine is built
    // from it. A test may call this again for another free-space figure, which also empties the
    // show directory.
    void start(uint64_t diskFree = 64ULL << 20) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = fsys::path(PEL_FS_TEST_TMP) / (std::string(info->test_suite_name()) + "." + info->name());
        fsys::remove_all(base_);
        show_ = base_ / "show";
        fsys::create_directories(show_);
        cfg_.showDir = show_.string();
        cfg_.diskFree = diskFree;
        restart();
    }
    // A fresh machine on the same show directory (after the host files changed).
    void restart() {
        // Without this reset the assignment below would build the new machine while the old one
        // still existed.
        pc_.reset();
        pc_ = std::make_unique<Pc>(cfg_);
        // The sink appends to a fixture member, so console text survives a restart and piles up
        // until a test clears it.
        pc_->consoleSink = [this](const uint8_t* d, size_t n) { console_.append((const char*)d, n); };
        // find() and found() look for results at this address by default, and a new machine has
        // not been told of it yet.
        setDta(FarPtr(kDtaSeg, 0));
    }
    void TearDown() override {
        pc_.reset();
        // Leave read-only files removable.
        std::error_code ec;
        // With an error code passed in, a directory that cannot be opened gives an empty loop
        // instead of an exception.
        for (auto& e : fsys::recursive_directory_iterator(base_, ec))
            fsys::permissions(e.path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
        fsys::remove_all(base_, ec);
    }

    // These look through pc_ on each call and so follow a restart. A reference kept from before a
    // restart would dangle.
    Machine& m() { return pc_->machine(); }
    FileSystem& fs() { return pc_->dos().files(); }
    uint16_t psp() { return pc_->dos().currentPsp(); }

    // Works on a copy: the caller's registers stay as they were set and can be issued again, and
    // only the returned copy holds the answer.
    Regs call(Regs r) {
        m().Int(0x21, r);
        return r;
    }
    // Stores the string with its terminating zero behind the previous one, so two strings can be
    // in use for one call, as rename needs. Past F000h the next string goes back to offset 0 and
    // overwrites the oldest, so a pointer is good only for the calls that follow soon.
    FarPtr put(const std::string& s) {
        FarPtr p(kStrSeg, strOff_);
        m().writeBlock(p, s.c_str(), s.size() + 1);
        strOff_ = uint16_t(strOff_ + s.size() + 1);
        if (strOff_ > 0xF000) strOff_ = 0;
        return p;
    }
    // The common form of the path functions: DS:DX points to the name, AL carries a mode or
    // subfunction and CX an attribute. The raw registers come back, for callers that want CX or a
    // positive error code in AX.
    Regs pathCall(uint8_t ah, const std::string& path, uint8_t al = 0, uint16_t cx = 0) {
        Regs r;
        r.ah = ah, r.al = al, r.cx = cx;
        FarPtr p = put(path);
        r.ds = p.seg, r.dx = p.off;
        return call(r);
    }
    // Error codes come back negative.
    int result(const Regs& r) { return r.cf() ? -int(r.ax) : int(r.ax); }
    // For the calls that return nothing but CF.
    int status(const Regs& r) { return r.cf() ? -int(r.ax) : 0; }
    // A handle, or the error made negative: CF set with AX=2 gives -2. Handles are thus recognised
    // by being at least 0.
    int open(const std::string& path, uint8_t mode = 0) { return result(pathCall(0x3D, path, mode)); }
    int create(const std::string& path, uint16_t attr = 0) { return result(pathCall(0x3C, path, 0, attr)); }
    int del(const std::string& path) { return status(pathCall(0x41, path)); }
    int closeH(int h) {
        Regs r;
        r.ah = 0x3E, r.bx = uint16_t(h);
        return status(call(r));
    }
    // The data passes through machine memory and its length must fit in CX. Empty data is not a
    // no-op: it sends CX=0, which cuts or extends the file to the current position.
    int write(int h, const std::string& data) {
        m().writeBlock(FarPtr(kBufSeg, 0), data.data(), data.size());
        Regs r;
        r.ah = 0x40, r.bx = uint16_t(h), r.cx = uint16_t(data.size()), r.ds = kBufSeg, r.dx = 0;
        return result(call(r));
    }
    // Returns just the AX bytes that were read, so the end of the file gives "". An error gives a
    // text such as "<error 6>", which keeps the two apart, and its code goes to `err`, or 0 on
    // success.
    std::string read(int h, uint16_t n, int* err = nullptr) {
        Regs r;
        r.ah = 0x3F, r.bx = uint16_t(h), r.cx = n, r.ds = kBufSeg, r.dx = 0;
        r = call(r);
        if (err) *err = r.cf() ? r.ax : 0;
        if (r.cf()) return "<error " + std::to_string(r.ax) + ">";
        std::string s(r.ax, '\0');
        m().readBlock(FarPtr(kBufSeg, 0), s.data(), s.size());
        return s;
    }
    // `how` is 0 from the start, 1 from the current position, 2 from the end. The offset travels
    // as CX:DX: 10003h becomes CX=1, DX=3, and -5 becomes FFFFh:FFFBh. The new position comes back
    // in DX:AX and is widened to 64 bits, so large positions cannot be mistaken for negative
    // errors.
    int64_t seek(int h, uint8_t how, int32_t off) {
        Regs r;
        r.ah = 0x42, r.al = how, r.bx = uint16_t(h);
        r.cx = uint16_t(uint32_t(off) >> 16), r.dx = uint16_t(off);
        r = call(r);
        if (r.cf()) return -int64_t(r.ax);
        return (int64_t(r.dx) << 16) | r.ax;
    }
    void setDta(FarPtr p) {
        Regs r;
        r.ah = 0x1A, r.ds = p.seg, r.dx = p.off;
        call(r);
    }
    // Every name a search finds, "NAME/attr/size" when `details`; the error
    // that ended it goes to `end`.
    std::vector<std::string> find(const std::string& spec, uint16_t attr, int* end = nullptr, bool details = false) {
        std::vector<std::string> out;
        Regs r = pathCall(0x4E, spec, 0, attr);
        // Each match is read from kDtaSeg:0 before the next call overwrites it. The current DTA
        // must therefore be the one restart() set.
        while (!r.cf()) {
            out.push_back(found(details));
            Regs n;
            n.ah = 0x4F;
            r = call(n);
        }
        // AX still holds the code of the call that failed: find-first if nothing matched,
        // otherwise the last find-next.
        if (end) *end = r.ax;
        return out;
    }
    // Reads a find result from the DTA: attribute at 15h, size at 1Ah, name at 1Eh. The name field
    // has 13 bytes, and the fourteenth, left zero, ends the string in any case.
    std::string found(bool details = false, FarPtr dta = FarPtr(kDtaSeg, 0)) {
        char name[14] = {};
        m().readBlock(dta + 0x1E, name, 13);
        std::string s = name;
        if (details) {
            s += '/';
            s += std::to_string(m().rd8(dta + 0x15));
            s += '/';
            s += std::to_string(m().rd32(dta + 0x1A));
        }
        return s;
    }

    void hostWrite(const fsys::path& p, const std::string& data) {
        fsys::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the data is on the host
        // before the next DOS call.
        std::ofstream(p, std::ios::binary) << data;
    }
    std::string hostRead(const fsys::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::vector<std::string> hostNames(const fsys::path& dir) {
        std::vector<std::string> v;
        for (auto& e : fsys::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    // show_ is the root of C:, and base_ is its parent on the host. What a test puts directly in
    // base_ lies outside the drive.
    fsys::path base_, show_;
    PcConfig cfg_;
    std::unique_ptr<Pc> pc_;
    std::string console_;
    uint16_t strOff_ = 0;
};

TEST_F(DosFs, NamesFoldToUpperCaseAndOnlyValid83HostNamesShow) {
    hostWrite(show_ / "readme.txt", "lower");
    hostWrite(show_ / "Mixed.Cas", "mixed");
    // This pair needs a host file system that tells case apart; elsewhere the second write would
    // replace the first.
    hostWrite(show_ / "UPPER.TXT", "upper");
    hostWrite(show_ / "upper.txt", "shadowed");  // folds onto UPPER.TXT, which wins
    hostWrite(show_ / "noext", "");
    // Each name misses 8.3 in its own way: base too long, two dots, extension too long, no base, a
    // blank, a plus sign, an empty extension, and a device name.
    for (const char* bad : {"toolongname.txt", "a.b.c", "four.exts", ".hidden", "sp ace.txt", "x+y.txt",
                            "trail.", "con.txt"})
        hostWrite(show_ / bad, "invisible");
    fsys::create_directories(show_ / "subdir");
    fsys::create_directories(show_ / "long_directory");

    // Attribute 10h adds directories to the result. SUBDIR is there, while long_directory has no
    // 8.3 name and stays hidden. The names come back sorted.
    EXPECT_EQ(find("*.*", 0x10), (std::vector<std::string>{"MIXED.CAS", "NOEXT", "README.TXT", "SUBDIR", "UPPER.TXT"}));

    int h = open("ReadMe.TxT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read(h, 100), "lower");
    closeH(h);
    // A forward slash and a lower-case drive letter are accepted. The contents tell which of the
    // two host files was chosen.
    h = open("c:/upper.txt");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read(h, 100), "upper");
    closeH(h);
    // DOS cuts each part to its length: this is TOOLONGN.TXT, which is not there.
    EXPECT_EQ(open("toolongname.txt"), -2);
    EXPECT_EQ(open("a.b.c"), -2);
    EXPECT_EQ(open("sp ace.txt"), -2);
    // The part that is missing here is a directory, hence 3 (path not found) and not 2 (file not
    // found).
    EXPECT_EQ(open("long_directory\\x"), -3);

    // Created files take their upper-case 8.3 name on the host.
    ASSERT_GE(h = create("newfile.dat"), 0);
    closeH(h);
    ASSERT_GE(h = create("subdir\\LongFileName.Text"), 0);
    write(h, "cut");
    closeH(h);
    // LongFileName.Text keeps its first eight and first three characters: LONGFILE.TEX.
    EXPECT_EQ(hostRead(show_ / "subdir" / "LONGFILE.TEX"), "cut");
    EXPECT_TRUE(fsys::exists(show_ / "NEWFILE.DAT"));
    EXPECT_EQ(result(pathCall(0x5B, "NEWFILE.DAT")), -80);  // create-new refuses an existing file
    ASSERT_GE(h = result(pathCall(0x5B, "brand.new")), 0);
    closeH(h);
    EXPECT_TRUE(fsys::exists(show_ / "BRAND.NEW"));
    // Re-creating through another spelling truncates the same host file.
    ASSERT_GE(h = create("README.txt"), 0);
    closeH(h);
    EXPECT_EQ(hostRead(show_ / "readme.txt"), "");
    EXPECT_FALSE(fsys::exists(show_ / "README.TXT"));
}

TEST_F(DosFs, NoPathReachesAboveTheRoot) {
    hostWrite(base_ / "OUTSIDE.TXT", "secret");
    hostWrite(base_ / "outdir" / "SECRET.TXT", "secret");
    hostWrite(show_ / "INSIDE.TXT", "inside");
    hostWrite(show_ / "SUB" / "DEEP.TXT", "deep");
    // Two links lead out of the show directory and two stay inside. The last one is relative and
    // starts from its own directory, SUB.
    fsys::create_symlink(base_ / "OUTSIDE.TXT", show_ / "LINK.TXT");
    fsys::create_symlink(base_ / "outdir", show_ / "OUTDIR");
    fsys::create_symlink(show_ / "INSIDE.TXT", show_ / "INLINK.TXT");
    fsys::create_symlink("../INSIDE.TXT", show_ / "SUB" / "UP.TXT");

    for (const std::string& p : std::vector<std::string>{"..\\OUTSIDE.TXT", "..\\..\\OUTSIDE.TXT", "C:\\..\\OUTSIDE.TXT", "/../OUTSIDE.TXT",
                                 "SUB\\..\\..\\OUTSIDE.TXT", "LINK.TXT", "OUTDIR\\SECRET.TXT",
                                 (base_ / "OUTSIDE.TXT").string(), "C:" + (base_ / "OUTSIDE.TXT").string(),
                                 "D:\\OUTSIDE.TXT"}) {
        // Either error will do, since it depends on whether a directory or the last name fails to
        // resolve. What matters is that no handle comes back.
        int h = open(p);
        EXPECT_LT(h, 0) << p;
        EXPECT_TRUE(h == -2 || h == -3) << p << " gave " << h;
    }
    // ".." stops at the root; symlinks that stay inside work.
    for (const char* p : {"..\\INSIDE.TXT", "\\..\\..\\SUB\\..\\INSIDE.TXT", "INLINK.TXT", "SUB\\UP.TXT",
                                 "./sub/../inside.txt"}) {
        int h = open(p);
        EXPECT_GE(h, 0) << p;
        EXPECT_EQ(read(h, 10), "inside") << p;
        closeH(h);
    }
    // The escaping links LINK.TXT and OUTDIR are missing from the listing as well, while the link
    // that stays inside appears like a file.
    EXPECT_EQ(find("*.*", 0x10), (std::vector<std::string>{"INLINK.TXT", "INSIDE.TXT", "SUB"}));
    EXPECT_EQ(pathCall(0x3B, "OUTDIR").ax, 3);
    // SUB and the first ".." lead back to the root, and the other two stay there, so the call
    // succeeds.
    EXPECT_EQ(status(pathCall(0x3B, "SUB\\..\\..\\..")), 0);
    // Nothing is created outside either.
    int h = create("..\\..\\NEW.TXT");
    ASSERT_GE(h, 0);
    closeH(h);
    EXPECT_TRUE(fsys::exists(show_ / "NEW.TXT"));
    EXPECT_FALSE(fsys::exists(base_ / "NEW.TXT"));
    EXPECT_EQ(create("LINK.TXT"), -5);  // the escaping link's host name is taken, but not visible
    // The refused create must not have truncated the link's target.
    EXPECT_EQ(hostRead(base_ / "OUTSIDE.TXT"), "secret");

    // The program name resolves the same way, and the host path stays on the host side.
    std::string host, dosPath;
    // resolveProgram returns 0 or a positive DOS error code. On success it gives both names: the
    // full upper-case DOS path and the host path.
    EXPECT_EQ(fs().resolveProgram("sub\\..\\..\\sub\\deep.txt", host, dosPath), 0);
    EXPECT_EQ(dosPath, "C:\\SUB\\DEEP.TXT");
    // Compared in canonical form, because the same host file can be spelled in more than one way.
    EXPECT_EQ(fsys::canonical(host), fsys::canonical(show_ / "SUB" / "DEEP.TXT"));
    EXPECT_EQ(fs().resolveProgram("..\\OUTSIDE.TXT", host, dosPath), 2);
    EXPECT_EQ(fs().resolveProgram("NODIR\\X.EXE", host, dosPath), 3);
    // A directory exists under this name but cannot be run: 5, access denied.
    EXPECT_EQ(fs().resolveProgram("SUB", host, dosPath), 5);
}

TEST_F(DosFs, CurrentDirectoryDrivesAndDirectories) {
    hostWrite(show_ / "TOP.TXT", "top");
    hostWrite(show_ / "A" / "B" / "IN_B.TXT", "in b");
    // Function 47h gives the path without drive letter or leading backslash, so the root is "".
    // Drive 0 means the current one, 1 is A: and 3 is C:. One byte more than the 64 read keeps the
    // text terminated.
    auto cwd = [&](uint8_t drive = 0) {
        Regs r;
        r.ah = 0x47, r.dl = drive, r.ds = kBufSeg, r.si = 0;
        r = call(r);
        if (r.cf()) return "<error " + std::to_string(r.ax) + ">";
        char buf[65] = {};
        m().readBlock(FarPtr(kBufSeg, 0), buf, 64);
        return std::string(buf);
    };
    EXPECT_EQ(cwd(), "");
    EXPECT_EQ(status(pathCall(0x3B, "a/b")), 0);
    EXPECT_EQ(cwd(3), "A\\B");
    EXPECT_EQ(cwd(1), "<error 15>");
    int h = open("IN_B.TXT");
    EXPECT_GE(h, 0);
    closeH(h);
    EXPECT_GE(h = open("..\\..\\TOP.TXT"), 0);
    closeH(h);
    EXPECT_EQ(pathCall(0x3B, "NOPE").ax, 3);
    // The name exists but is a file, which gives the same error as a missing directory. The check
    // below shows that neither failure moved the current directory.
    EXPECT_EQ(pathCall(0x3B, "\\TOP.TXT").ax, 3);
    EXPECT_EQ(cwd(), "A\\B");
    EXPECT_EQ(status(pathCall(0x3B, "..")), 0);
    EXPECT_EQ(cwd(), "A");
    EXPECT_EQ(status(pathCall(0x3B, "\\")), 0);
    EXPECT_EQ(cwd(), "");

    Regs r;
    // Functions 19h and 0Eh count drives from 0, so C: is 2 here although it is 3 for function
    // 47h.
    r.ah = 0x19;
    EXPECT_EQ(call(r).al, 2);
    r.ah = 0x0E, r.dl = 0;  // selecting A: leaves C: current
    call(r);
    r.ah = 0x19;
    EXPECT_EQ(call(r).al, 2);

    // Directories: 39h, 3Ah, with DOS's refusals.
    EXPECT_EQ(status(pathCall(0x39, "newdir")), 0);
    EXPECT_TRUE(fsys::is_directory(show_ / "NEWDIR"));
    EXPECT_EQ(pathCall(0x39, "NEWDIR").ax, 5);
    EXPECT_EQ(pathCall(0x39, "NOPE\\X").ax, 3);
    EXPECT_EQ(pathCall(0x3A, "A").ax, 5);  // not empty
    EXPECT_EQ(status(pathCall(0x3B, "NEWDIR")), 0);
    EXPECT_EQ(pathCall(0x3A, "\\NEWDIR").ax, 16);  // the current directory
    // The directory has to be left before it can be removed.
    EXPECT_EQ(status(pathCall(0x3B, "\\")), 0);
    EXPECT_EQ(status(pathCall(0x3A, "NEWDIR")), 0);
    EXPECT_FALSE(fsys::exists(show_ / "NEWDIR"));
    // Unlike a missing file, a missing directory gives 3.
    EXPECT_EQ(pathCall(0x3A, "NEWDIR").ax, 3);
}

TEST_F(DosFs, ReadOnlyFilesRefuseWritingAndDeletion) {
    hostWrite(show_ / "RO.TXT", "keep");
    // All three write bits must go for the file to count as read-only.
    fsys::permissions(show_ / "RO.TXT", fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write,
                      fsys::perm_options::remove);
    int h = open("RO.TXT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(read(h, 10), "keep");
    EXPECT_EQ(write(h, "x"), -5);  // a handle opened for reading refuses writes
    closeH(h);
    EXPECT_EQ(open("RO.TXT", 1), -5);
    EXPECT_EQ(open("RO.TXT", 2), -5);
    // Access mode 3 does not exist. Error 12 shows that the mode is judged before the read-only
    // bit, which would give 5.
    EXPECT_EQ(open("RO.TXT", 3), -12);
    EXPECT_EQ(del("RO.TXT"), -5);
    EXPECT_EQ(create("RO.TXT"), -5);
    // 21h is read-only (01h) plus archive (20h). The search below shows the same value in decimal,
    // 33, and finds the file although attribute 0 was asked for.
    EXPECT_EQ(pathCall(0x43, "RO.TXT", 0).cx, 0x21);
    EXPECT_EQ(find("RO.TXT", 0, nullptr, true), (std::vector<std::string>{"RO.TXT/33/4"}));
    EXPECT_EQ(hostRead(show_ / "RO.TXT"), "keep");

    // 43h clears and sets the bit.
    EXPECT_EQ(status(pathCall(0x43, "ro.txt", 1, 0x20)), 0);
    EXPECT_EQ(pathCall(0x43, "RO.TXT", 0).cx, 0x20);
    EXPECT_GE(h = open("RO.TXT", 2), 0);
    closeH(h);
    EXPECT_EQ(status(pathCall(0x43, "RO.TXT", 1, 0x01)), 0);
    EXPECT_EQ(open("RO.TXT", 1), -5);
    EXPECT_EQ(pathCall(0x43, "RO.TXT", 1, 0x10).ax, 5);  // not a directory
    EXPECT_EQ(pathCall(0x43, "GONE.TXT", 0).ax, 2);

    // Created read-only: the creating handle writes, later opens may not.
    ASSERT_GE(h = create("NEWRO.TXT", 0x01), 0);
    EXPECT_EQ(write(h, "data"), 4);
    closeH(h);
    EXPECT_EQ(hostRead(show_ / "NEWRO.TXT"), "data");
    EXPECT_EQ(open("NEWRO.TXT", 1), -5);
    EXPECT_EQ(del("NEWRO.TXT"), -5);
}

TEST_F(DosFs, UnlimitedFreeSpaceTakesEveryWrite) {
    // The largest free space there is, and a file from before the run: its
    // deletion must not wrap the count of free bytes to nearly none.
    start(~uint64_t(0));
    // Written before the restart, so that the new machine finds the file already there and has not
    // counted its bytes as a write of its own.
    std::ofstream(show_ / "OLD.DAT", std::ios::binary) << std::string(100, 'o');
    restart();
    EXPECT_EQ(del("OLD.DAT"), 0);
    int h = create("BIG.DAT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, std::string(600, 'a')), 600);
    EXPECT_EQ(write(h, std::string(600, 'b')), 600);
    closeH(h);
    EXPECT_EQ(fsys::file_size(show_ / "BIG.DAT"), 1200u);
}

// Free space is whole clusters: 2000 free bytes are three clusters of 512
// bytes, and a file takes a whole cluster for its first byte.
TEST_F(DosFs, WritesPastTheFreeSpaceStopShort) {
    start(2000);
    // Function 36h returns sectors per cluster in AX, free clusters in BX and bytes per sector in
    // CX. With 2000 bytes this is 1 * 3 * 512 = 1536. The cast keeps the product in unsigned
    // 32-bit arithmetic.
    auto freeBytes = [&] {
        Regs r;
        r.ah = 0x36, r.dl = 0;
        r = call(r);
        return uint32_t(r.ax) * r.bx * r.cx;
    };
    Regs r;
    r.ah = 0x36, r.dl = 0;
    r = call(r);
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(r.bx, 3);
    EXPECT_EQ(r.cx, 512);
    r.ah = 0x36, r.dl = 2;  // B:
    // AX=FFFFh is how function 36h reports an invalid drive; it does not answer with a DOS error
    // code.
    EXPECT_EQ(call(r).ax, 0xFFFF);

    int h = create("BIG.DAT");
    ASSERT_GE(h, 0);
    // 600 bytes occupy two clusters, which leaves one of the three.
    EXPECT_EQ(write(h, std::string(600, 'a')), 600);
    EXPECT_EQ(freeBytes(), 512u);
    Regs w;
    // 1000 bytes are asked for, but the file can only grow to 1536, so 1536 - 600 = 936 are
    // written: 424 in the rest of its second cluster and 512 in the last free one. A full disk
    // shows as a short count with CF clear, not as an error.
    m().fillBlock(FarPtr(kBufSeg, 0), 'b', 1000);
    w.ah = 0x40, w.bx = uint16_t(h), w.cx = 1000, w.ds = kBufSeg;
    w = call(w);
    EXPECT_FALSE(w.cf());
    EXPECT_EQ(w.ax, 936);
    EXPECT_EQ(write(h, "c"), 0);
    EXPECT_EQ(fsys::file_size(show_ / "BIG.DAT"), 1536u);
    EXPECT_EQ(freeBytes(), 0u);
    // Rewriting what is there needs no space.
    EXPECT_EQ(seek(h, 0, 10), 10);
    EXPECT_EQ(write(h, "xyz"), 3);
    // Truncating gives clusters back: CX=0 cuts the file at the position.
    EXPECT_EQ(seek(h, 0, 100), 100);
    EXPECT_EQ(write(h, ""), 0);
    EXPECT_EQ(fsys::file_size(show_ / "BIG.DAT"), 100u);
    // The 100 bytes left hold one cluster, so two are free again. The next write can fill the file
    // up to 1536 bytes, which is 1436 more.
    EXPECT_EQ(freeBytes(), 1024u);
    EXPECT_EQ(write(h, std::string(1500, 'd')), 1436);
    closeH(h);
    EXPECT_EQ(del("BIG.DAT"), 0);
    EXPECT_EQ(freeBytes(), 1536u);
    // One byte takes a cluster.
    ASSERT_GE(h = create("ONE.DAT"), 0);
    EXPECT_EQ(write(h, "1"), 1);
    closeH(h);
    EXPECT_EQ(freeBytes(), 1024u);
    ASSERT_GE(h = create("AGAIN.DAT"), 0);
    // ONE.DAT holds a cluster for its single byte, so only 1024 of the 1100 bytes fit.
    EXPECT_EQ(write(h, std::string(1100, 'e')), 1024);
    closeH(h);
    // Re-creating truncates and frees the old contents.
    ASSERT_GE(h = create("AGAIN.DAT"), 0);
    // This fits only because the create gave back the two clusters that the old AGAIN.DAT held.
    EXPECT_EQ(write(h, std::string(1024, 'f')), 1024);
    closeH(h);

    // Less than a cluster free is no space at all.
    start(60);
    // 60 / 512 is 0 clusters. Creating a file still works, as only its contents take space, but
    // its first byte is not written.
    r.ah = 0x36, r.dl = 0;
    EXPECT_EQ(call(r).bx, 0);
    ASSERT_GE(h = create("SMALL.DAT"), 0);
    EXPECT_EQ(write(h, "x"), 0);
    closeH(h);
}

TEST_F(DosFs, FindMatchesWildcardsAndAttributesInOrder) {
    // Created out of order, so that the sorted results below mean something. Each file holds its
    // own name, which makes its size the length of that name.
    for (const char* n : {"B.TXT", "A.TXT", "C.DOC", "README", "AB.TXT", "ABC", "X.T"}) hostWrite(show_ / n, n);
    hostWrite(show_ / "SUB" / "IN.TXT", "12345");
    fsys::create_directories(show_ / "SUB" / "DEEPER");
    // `end` is the error that stops the search: 18 once there was a match, or when a wildcard
    // matches nothing; 2 when a plain name matches nothing; 3 when the directory is missing.
    // Attribute 10h adds directories, and 08h alone returns the volume label, shown with a dot
    // after its eighth character.
    struct Case {
        const char* spec;
        uint16_t attr;
        std::vector<std::string> names;
        int end;
    } cases[] = {
        {"*.TXT", 0, {"A.TXT", "AB.TXT", "B.TXT"}, 18},
        {"?.*", 0, {"A.TXT", "B.TXT", "C.DOC", "X.T"}, 18},
        {"*", 0, {"ABC", "README"}, 18},  // '*' alone matches no extension
        {"*", 0x10, {"ABC", "README", "SUB"}, 18},
        {"*.*", 0x01, {"A.TXT", "AB.TXT", "ABC", "B.TXT", "C.DOC", "README", "X.T"}, 18},
        {"*.*", 0x16, {"A.TXT", "AB.TXT", "ABC", "B.TXT", "C.DOC", "README", "SUB", "X.T"}, 18},
        {"A*.T?T", 0, {"A.TXT", "AB.TXT"}, 18},
        {"a?.txt", 0, {"A.TXT", "AB.TXT"}, 18},  // '?' matches the blank padding too
        {"*.T", 0, {"X.T"}, 18},
        {"ABC.*", 0, {"ABC"}, 18},
        {"sub\\*.*", 0, {"IN.TXT"}, 18},
        {"SUB\\*.*", 0x10, {".", "..", "DEEPER", "IN.TXT"}, 18},
        {"SUB\\D*", 0x10, {"DEEPER"}, 18},
        {"README", 0, {"README"}, 18},
        {"*.*", 0x08, {"PELUMBRI.A"}, 18},
        {"*.XYZ", 0, {}, 18},
        {"NOPE.TXT", 0, {}, 2},
        {"NODIR\\*.*", 0, {}, 3},
        {"SUB", 0, {}, 2},  // a directory needs 10h
        {"NUL", 0, {"NUL"}, 18},
    };
    for (const Case& c : cases) {
        int end = 0;
        EXPECT_EQ(find(c.spec, c.attr, &end), c.names) << c.spec << " attr " << c.attr;
        EXPECT_EQ(end, c.end) << c.spec;
    }
    // In decimal, 16 is the directory bit (10h), with size 0, and 32 is the archive bit (20h). The
    // device NUL below shows 64 (40h).
    EXPECT_EQ(find("SUB\\*.*", 0x10, nullptr, true),
              (std::vector<std::string>{"./16/0", "../16/0", "DEEPER/16/0", "IN.TXT/32/5"}));
    EXPECT_EQ(find("NUL", 0, nullptr, true), (std::vector<std::string>{"NUL/64/0"}));
    // Find-next after a failed find-first, and without any search before it.
    EXPECT_EQ(pathCall(0x4E, "NODIR\\*.*", 0, 0).ax, 3);
    Regs again;
    again.ah = 0x4F;
    EXPECT_EQ(call(again).ax, 18);
    // A blank DTA holds no search to go on with. The answer is the same 18 that ends an ordinary
    // search.
    m().fillBlock(FarPtr(kDtaSeg, 0), 0, 0x80);
    Regs r;
    r.ah = 0x4F;
    EXPECT_EQ(call(r).ax, 18);
}

TEST_F(DosFs, TwoDtasSearchIndependentlyAndSurviveDeletion) {
    for (const char* n : {"A1.TXT", "A2.TXT", "A3.TXT", "B1.DOC", "B2.DOC"}) hostWrite(show_ / n, n);
    // 80h bytes apart, which is room enough for the 2Bh bytes a search keeps in its DTA.
    const FarPtr d1(kDtaSeg, 0), d2(kDtaSeg, 0x80);
    // Find-first and find-next work on the current DTA, so both helpers select theirs before the
    // call. Otherwise the two searches would run into each other.
    auto first = [&](FarPtr dta, const char* spec) {
        setDta(dta);
        return status(pathCall(0x4E, spec, 0, 0));
    };
    auto next = [&](FarPtr dta) {
        setDta(dta);
        Regs r;
        r.ah = 0x4F;
        return result(call(r));
    };
    ASSERT_EQ(first(d1, "A*.TXT"), 0);
    EXPECT_EQ(found(false, d1), "A1.TXT");
    ASSERT_EQ(first(d2, "*.DOC"), 0);
    EXPECT_EQ(found(false, d2), "B1.DOC");
    // Deleting the file just found does not disturb the search.
    EXPECT_EQ(del("A1.TXT"), 0);
    ASSERT_EQ(next(d1), 0);
    EXPECT_EQ(found(false, d1), "A2.TXT");
    ASSERT_EQ(next(d2), 0);
    EXPECT_EQ(found(false, d2), "B2.DOC");
    // The end of one search leaves the other alone: d1 still has A3.TXT to return.
    EXPECT_EQ(next(d2), -18);
    ASSERT_EQ(next(d1), 0);
    EXPECT_EQ(found(false, d1), "A3.TXT");
    EXPECT_EQ(next(d1), -18);
    // A search copied to another DTA goes on from where the copy was made.
    ASSERT_EQ(first(d1, "*.*"), 0);
    // 2Bh bytes are the whole find record, up to the end of the 13-byte name at 1Eh.
    uint8_t copy[0x2B];
    m().readBlock(d1, copy, sizeof copy);
    m().writeBlock(d2, copy, sizeof copy);
    // A1.TXT is gone, so find-first returned A2.TXT and the copy was made there. Both DTAs then
    // give A3.TXT: advancing the copy does not move the original.
    ASSERT_EQ(next(d2), 0);
    EXPECT_EQ(found(false, d2), "A3.TXT");
    ASSERT_EQ(next(d1), 0);
    EXPECT_EQ(found(false, d1), "A3.TXT");
}

TEST_F(DosFs, SeekReadWriteAndTruncate) {
    int h = create("DATA.BIN");
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, "hello world"), 11);
    EXPECT_EQ(seek(h, 0, 0), 0);
    EXPECT_EQ(read(h, 5), "hello");
    // The read left the position at 5, and one further is 6, the "w".
    EXPECT_EQ(seek(h, 1, 1), 6);
    EXPECT_EQ(read(h, 100), "world");
    EXPECT_EQ(read(h, 100), "");
    EXPECT_EQ(seek(h, 2, 0), 11);
    EXPECT_EQ(seek(h, 2, -5), 6);
    EXPECT_EQ(read(h, 2), "wo");
    // There is no origin 3: error 1, invalid function.
    EXPECT_EQ(seek(h, 3, 0), -1);
    // A write past the end fills the gap with zeros.
    EXPECT_EQ(seek(h, 0, 0x10000 + 3), 0x10003);
    EXPECT_EQ(write(h, "!"), 1);
    EXPECT_EQ(fsys::file_size(show_ / "DATA.BIN"), 0x10004u);
    // The old end was 11, so these three bytes lie in the gap that was never written.
    EXPECT_EQ(seek(h, 0, 11), 11);
    EXPECT_EQ(read(h, 3), std::string(3, '\0'));
    // CX=0 cuts at the position.
    EXPECT_EQ(seek(h, 0, 5), 5);
    EXPECT_EQ(write(h, ""), 0);
    EXPECT_EQ(seek(h, 2, 0), 5);
    EXPECT_EQ(closeH(h), 0);
    EXPECT_EQ(hostRead(show_ / "DATA.BIN"), "hello");
    // The handle was released by the first close, so using it again gives 6, invalid handle. 99 is
    // beyond the handle table and gives the same.
    EXPECT_EQ(closeH(h), -6);
    EXPECT_EQ(read(h, 1).substr(0, 8), "<error 6");
    EXPECT_EQ(seek(99, 0, 0), -6);

    // Open modes: write-only handles refuse reads.
    ASSERT_GE(h = open("DATA.BIN", 1), 0);
    int err = 0;
    read(h, 1, &err);
    EXPECT_EQ(err, 5);
    // The refused read did not move the position, so the "J" replaces the first letter of "hello".
    EXPECT_EQ(write(h, "J"), 1);
    closeH(h);
    EXPECT_EQ(hostRead(show_ / "DATA.BIN"), "Jello");
    EXPECT_EQ(open("MISSING.BIN"), -2);
    EXPECT_EQ(open("NODIR\\DATA.BIN"), -3);
    EXPECT_EQ(open("*.BIN"), -2);
    EXPECT_EQ(open(""), -2);

    // Rename moves between directories and keeps the upper-case name.
    fsys::create_directories(show_ / "SUB");
    Regs r;
    r.ah = 0x56;
    // DS:DX is the old name and ES:DI the new one. Both strings must be in memory at the same
    // time.
    FarPtr a = put("data.bin"), b = put("sub\\moved.bin");
    r.ds = a.seg, r.dx = a.off, r.es = b.seg, r.di = b.off;
    EXPECT_FALSE(call(r).cf());
    EXPECT_EQ(hostRead(show_ / "SUB" / "MOVED.BIN"), "Jello");
    // The same registers once more: the old name no longer exists.
    EXPECT_EQ(call(r).ax, 2);
    hostWrite(show_ / "OTHER.BIN", "");
    a = put("other.bin"), b = put("SUB\\MOVED.BIN");
    r.ds = a.seg, r.dx = a.off, r.es = b.seg, r.di = b.off;
    // Rename does not replace an existing file.
    EXPECT_EQ(call(r).ax, 5);

    // Date and time stay as set.
    ASSERT_GE(h = open("OTHER.BIN", 2), 0);
    r = Regs{};
    // CX packs the time as hours, minutes and seconds halved: 13, 45 and 10 stand for 13:45:20, or
    // 6DAAh. DX packs the years since 1980, the month and the day.
    r.ah = 0x57, r.al = 1, r.bx = uint16_t(h), r.cx = (13 << 11) | (45 << 5) | 10, r.dx = ((2001 - 1980) << 9) | (7 << 5) | 4;
    EXPECT_FALSE(call(r).cf());
    // Written after the time was set: neither this write nor the close may put the current time in
    // its place.
    write(h, "after");
    closeH(h);
    ASSERT_GE(h = open("OTHER.BIN"), 0);
    r = Regs{};
    r.ah = 0x57, r.al = 0, r.bx = uint16_t(h);
    r = call(r);
    EXPECT_EQ(r.cx, (13 << 11) | (45 << 5) | 10);
    EXPECT_EQ(r.dx, ((2001 - 1980) << 9) | (7 << 5) | 4);
    closeH(h);
}

TEST_F(DosFs, HandlesShareFileTableEntries) {
    hostWrite(show_ / "SHARED.TXT", "0123456789");
    int h1 = open("SHARED.TXT", 2);
    ASSERT_GE(h1, 5);  // 0-4 are the standard handles
    Regs r;
    r.ah = 0x45, r.bx = uint16_t(h1);
    r = call(r);
    ASSERT_FALSE(r.cf());
    int h2 = r.ax;
    EXPECT_NE(h2, h1);
    EXPECT_EQ(read(h1, 3), "012");
    EXPECT_EQ(read(h2, 3), "345");  // one position for both
    EXPECT_EQ(closeH(h1), 0);
    EXPECT_EQ(read(h2, 3), "678");  // the other copy stays open
    // A second open has its own position.
    int h3 = open("SHARED.TXT");
    EXPECT_EQ(read(h3, 2), "01");
    closeH(h3);

    // 46h: standard output redirected into the file, then back.
    r = Regs{};
    // A duplicate of standard output keeps the console reachable while handle 1 points elsewhere.
    r.ah = 0x45, r.bx = 1;
    int saved = call(r).ax;
    r = Regs{};
    // Function 46h makes the handle in CX refer to what BX refers to.
    r.ah = 0x46, r.bx = uint16_t(h2), r.cx = 1;
    EXPECT_FALSE(call(r).cf());
    // Ten characters less the nine already read: the shared position is 9, so the "X" replaces the
    // final "9".
    EXPECT_EQ(write(1, "X"), 1);
    r = Regs{};
    r.ah = 0x46, r.bx = uint16_t(saved), r.cx = 1;
    EXPECT_FALSE(call(r).cf());
    closeH(saved);
    closeH(h2);
    // Both source handles are closed by now. Handle 1 still reaches the console because it is a
    // duplicate of its own.
    console_.clear();
    EXPECT_EQ(write(1, "to console"), 10);
    EXPECT_EQ(console_, "to console");
    EXPECT_EQ(hostRead(show_ / "SHARED.TXT"), "012345678X");

    // Twenty handles per process: the sixteenth open fails with 4.
    std::vector<int> hs;
    // Twenty less the five standard handles leaves 15, provided every handle opened above was
    // closed. The limit of 30 ends the loop if opens were to go on succeeding.
    int h = 0;
    while ((h = open("SHARED.TXT")) >= 0 && hs.size() < 30) hs.push_back(h);
    EXPECT_EQ(h, -4);
    EXPECT_EQ(hs.size(), 15u);
    r = Regs{};
    r.ah = 0x45, r.bx = uint16_t(hs[0]);
    // A duplicate needs a free handle too, and fails with the same code.
    EXPECT_EQ(call(r).ax, 4);
    for (int x : hs) closeH(x);
}

TEST_F(DosFs, InheritedHandlesSurviveTheChildsClose) {
    hostWrite(show_ / "RESP.TXT", "line1\nline2\n");
    int h = open("RESP.TXT");
    ASSERT_GE(h, 0);
    FarPtr p = put("RESP.TXT");
    Regs r;
    // Bit 7 of the open mode keeps the handle from being passed to a child; `h` was opened without
    // it.
    r.ah = 0x3D, r.al = 0x80, r.ds = p.seg, r.dx = p.off;  // not inherited
    int privateH = call(r).ax;
    EXPECT_EQ(read(h, 6), "line1\n");

    // A child PSP (in free memory) takes copies of the parent's handles.
    const uint16_t child = 0x6000;
    m().fillBlock(FarPtr(child, 0), 0, 0x100);
    fs().inheritHandles(psp(), child);
    // The PSP holds the size of the handle table at 32h and a far pointer to it at 34h. The table
    // itself starts at 18h, one byte per handle. Equal bytes in parent and child mean the same
    // open file, and FFh marks a free handle.
    EXPECT_EQ(m().rd16(FarPtr(child, 0x32)), 20);
    EXPECT_EQ(m().rd32(FarPtr(child, 0x34)), FarPtr(child, 0x18).dword());
    EXPECT_EQ(m().rd8(FarPtr(child, 0x18 + h)), m().rd8(FarPtr(psp(), 0x18 + h)));
    EXPECT_EQ(m().rd8(FarPtr(child, 0x18 + privateH)), 0xFF);
    fs().closeAllHandles(child);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m().rd8(FarPtr(child, uint16_t(0x18 + i))), 0xFF);
    // The parent's file is still open, at its position.
    EXPECT_EQ(read(h, 100), "line2\n");
    EXPECT_EQ(closeH(h), 0);
    EXPECT_EQ(closeH(privateH), 0);
}

// A whole child program runs between a find-first and its find-next, and
// reads from a handle it inherited; its exit closes its copies only.
TEST_F(DosFs, ChildRunKeepsSearchesAndInheritedHandles) {
    for (const char* p : {"FSPARENT.EXE", "FSCHILD.EXE"})
        fsys::copy_file(fsys::path(FS_DRIVE) / p, show_ / p);
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) hostWrite(show_ / n, n);
    hostWrite(show_ / "RESP.TXT", "line1\nline2\nline3\n");
    // The inherited handle shares one position between the programs, which shows in the output:
    // the child prints line2 of RESP.TXT, the parent line1 and line3.
    EXPECT_EQ(pc_->run("FSPARENT.EXE"), 0);
    EXPECT_EQ(console_,
              "child:line2\n|A.TXT,B.TXT,C.TXT,RESP.TXT,\r\n"
              "parent:line1\n,A.TXT,B.TXT,7,line3\n,open,closed\r\n");
}

TEST_F(DosFs, DevicesAndConsoleHooks) {
    fsys::create_directories(show_ / "SUB");
    std::string typed = "typed\r\n";
    int reads = 0;
    // This hook stands in for the keyboard: it fills the buffer with at most `n` bytes and returns
    // how many. It does not use the text up, so `reads` is what tells whether it was called.
    fs().consoleRead = [&](Regs&, uint8_t* buf, size_t n) {
        ++reads;
        size_t k = std::min(n, typed.size());
        std::copy(typed.begin(), typed.begin() + long(k), buf);
        return k;
    };
    EXPECT_EQ(read(0, 100), "typed\r\n");
    EXPECT_EQ(read(0, 0), "");  // nothing asked, no key waited for
    EXPECT_EQ(reads, 1);
    console_.clear();
    EXPECT_EQ(write(2, "err"), 3);
    EXPECT_EQ(console_, "err");

    Regs r;
    r.ah = 0x44, r.al = 0, r.bx = 1;
    // Only the masked bits are compared. Among them, bit 7 marks a device, and bits 0 and 1 the
    // console's input and output.
    EXPECT_EQ(call(r).dx & 0x80D3, 0x80D3);
    // CON, NUL and friends with paths and extensions.
    for (const char* dev : {"con", "CON.TXT", "C:\\SUB\\CON", "\\NODIR\\CON.X"}) {
        // The device is recognised by its base name alone: the extension is ignored, and even a
        // directory that does not exist does no harm.
        int h = open(dev, 2);
        ASSERT_GE(h, 0) << dev;
        console_.clear();
        EXPECT_EQ(write(h, "hi"), 2);
        EXPECT_EQ(console_, "hi") << dev;
        closeH(h);
    }
    for (const char* dev : {"NUL", "nul.dat", "SUB\\NUL", "AUX", "PRN"}) {
        // Writes to these report the full count and go nowhere, reads are at the end at once, and
        // a seek gives 0 whatever the offset.
        int h = open(dev, 2);
        ASSERT_GE(h, 0) << dev;
        console_.clear();
        EXPECT_EQ(write(h, "gone"), 4);
        EXPECT_EQ(read(h, 10), "");
        EXPECT_EQ(seek(h, 0, 100), 0);
        EXPECT_EQ(console_, "");
        closeH(h);
    }
    EXPECT_EQ(del("NUL"), -5);
    EXPECT_FALSE(fsys::exists(show_ / "NUL"));
    int h = create("nul");
    EXPECT_GE(h, 0);
    closeH(h);
    EXPECT_FALSE(fsys::exists(show_ / "NUL"));

    // A file reports its drive, and whether it was written.
    h = create("F.TXT");
    r = Regs{};
    r.ah = 0x44, r.al = 0, r.bx = uint16_t(h);
    // Bit 7 is clear for a file, the low bits hold the drive (2 is C:), and bit 6 means not yet
    // written. The write clears bit 6, leaving 0002h.
    EXPECT_EQ(call(r).dx, 0x0042);
    write(h, "x");
    EXPECT_EQ(call(r).dx, 0x0002);
    closeH(h);
}

TEST_F(DosFs, ParsesFileNamesIntoFcbs) {
    // The drive is stored as a character counted from '0', so 'H' is 24, drive X:. Flag 01h skips
    // leading separators; 02h, 04h and 08h keep the old drive, name or extension where the text
    // gives none. AL is 1 when there are wildcards and FFh for an invalid drive. `consumed` is how
    // far SI moves, which includes characters cut from the name: "longname12.text" counts all 15.
    struct Case {
        const char* text;
        uint8_t flags;
        const char* before;  // FCB drive byte + 11 characters before the call
        uint8_t al;
        const char* fcb;     // drive digit + 11 characters after
        int consumed;
    } cases[] = {
        {"file.txt", 0, "9XXXXXXXXXXX", 0, "0FILE    TXT", 8},
        {"  c:readme.doc rest", 1, "0XXXXXXXXXXX", 0, "3README  DOC", 14},
        {";,=+ a.b", 1, "0XXXXXXXXXXX", 0, "0A       B  ", 8},
        {"*.BAT", 0, "0XXXXXXXXXXX", 1, "0????????BAT", 5},
        {"ab*cd.*", 0, "0XXXXXXXXXXX", 1, "0AB?????????", 7},
        {"f?o", 0, "0XXXXXXXXXXX", 1, "0F?O        ", 3},
        {"x:foo", 0, "0XXXXXXXXXXX", 0xFF, "HFOO        ", 5},
        {"longname12.text", 0, "0XXXXXXXXXXX", 0, "0LONGNAMETEX", 15},
        {"name", 0x08, "0XXXXXXXXEXT", 0, "0NAME    EXT", 4},
        {".ext", 0x04, "0KEEPNAMEXXX", 0, "0KEEPNAMEEXT", 4},
        {"", 0x0E, "5KEEPNAMEEXT", 0, "5KEEPNAMEEXT", 0},
        {"", 0, "5KEEPNAMEEXT", 0, "0           ", 0},
        {"a/b", 0, "0XXXXXXXXXXX", 0, "0A          ", 1},
        {"name.", 0, "0XXXXXXXXEXT", 0, "0NAME       ", 5},
    };
    for (const Case& c : cases) {
        const FarPtr fcb(kBufSeg, 0x100);
        // The FCB is filled beforehand so that fields the call must keep can be told from those it
        // must blank.
        m().wr8(fcb, uint8_t(c.before[0] - '0'));
        m().writeBlock(fcb + 1, c.before + 1, 11);
        FarPtr s = put(c.text);
        Regs r;
        r.ah = 0x29, r.al = c.flags, r.ds = s.seg, r.si = s.off, r.es = fcb.seg, r.di = fcb.off;
        r = call(r);
        EXPECT_EQ(r.al, c.al) << c.text;
        EXPECT_EQ(r.si - s.off, c.consumed) << c.text;
        EXPECT_EQ(r.di, fcb.off);
        char got[12];
        got[0] = char('0' + m().rd8(fcb));
        m().readBlock(fcb + 1, got + 1, 11);
        EXPECT_EQ(std::string(got, 12), std::string(c.fcb, 12)) << c.text;
    }
    // A segment with no terminator anywhere: the parse still returns.
    for (const auto& [fill, flags, fcbName] : {std::tuple{' ', 0, "           "}, std::tuple{';', 1, "           "},
                                               std::tuple{'a', 0, "AAAAAAAA   "}}) {
        // The fill covers a whole 64 KB segment and ends just below kStrSeg. Inside it an offset
        // wraps round to more of the same character, so a scan that waits for a different one
        // would not end.
        const FarPtr text(0x6000, 0);
        const FarPtr fcb(kBufSeg, 0x100);
        m().fillBlock(text, uint8_t(fill), 0x10000);
        Regs r;
        r.ah = 0x29, r.al = uint8_t(flags), r.ds = text.seg, r.si = 0, r.es = fcb.seg, r.di = fcb.off;
        r = call(r);
        char got[11];
        m().readBlock(fcb + 1, got, 11);
        EXPECT_EQ(std::string(got, 11), fcbName) << fill;
    }
}

TEST_F(DosFs, ServesExactlyItsFunctions) {
    for (int ah : {0x0E, 0x19, 0x29, 0x36, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43,
                   0x44, 0x45, 0x46, 0x47, 0x4E, 0x4F, 0x56, 0x57})
        EXPECT_TRUE(fs().serves(uint8_t(ah))) << ah;
    // These are int 21h functions the file system must not claim. 1Ah is among them, although the
    // searches depend on the DTA it sets.
    for (int ah : {0x01, 0x09, 0x1A, 0x25, 0x2A, 0x2F, 0x30, 0x35, 0x48, 0x4A, 0x4B, 0x4C, 0x4D, 0x50, 0x58, 0x62})
        EXPECT_FALSE(fs().serves(uint8_t(ah))) << ah;
}

}  // namespace
}  // namespace pel
