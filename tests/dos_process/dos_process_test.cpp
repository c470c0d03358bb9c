// The DOS process side end to end: test programs (PROBE.EXE and its
// variants, tests/dos_process/programs) run on the whole PC and report what
// they see on standard output.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dos.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "pelumbria/program.hpp"
#include "program_file.hpp"
#include "sha256.hpp"

namespace pel {
namespace {

struct Result {
    int code = -1;
    int type = -1;
    std::string out;
    std::string fault;
};

PcConfig Config() {
    PcConfig cfg;
    cfg.showDir = std::string(PEL_TEST_DRIVE) + "/proc";
    cfg.clock = "2024-02-29T10:00:00";
    return cfg;
}

struct Machine1 {
    explicit Machine1(PcConfig cfg = Config()) : pc(std::move(cfg)) {
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    }
    Result run(const std::string& program, const std::string& tail) {
        out.clear();
        Result r;
        r.code = pc.run(program, tail);
        r.out = out;
        r.fault = pc.lastFault();
        return r;
    }
    // Every block but the shell's is free again, and the free ones are merged.
    void expectArenaClean() {
        auto blocks = pc.dos().arena();
        int freeRuns = 0;
        bool prevFree = false;
        for (const auto& b : blocks) {
            bool isFree = b.owner == 0;
            EXPECT_TRUE(isFree || b.owner == pc.dos().shellPsp() || b.owner == 8)
                << "block at " << std::hex << b.mcb << " owned by " << b.owner;
            if (isFree && prevFree) ++freeRuns;
            prevFree = isFree && b.owner != 8;
        }
        EXPECT_EQ(freeRuns, 0) << "adjacent free blocks were not merged";
    }
    Pc pc;
    std::string out;
};

Result RunOnce(const std::string& program, const std::string& tail, PcConfig cfg = Config()) {
    Machine1 m(std::move(cfg));
    return m.run(program, tail);
}

uint16_t Hex(const std::string& out, const std::string& tag) {
    size_t at = out.find("[" + tag);
    if (at == std::string::npos) return 0xDEAD;
    return uint16_t(std::stoul(out.substr(at + 1 + tag.size(), 4), nullptr, 16));
}

// PROBE.EXE's image and stack: the block it keeps when it shrinks ("s").
constexpr const char* kShrunk = "[s0190]";

TEST(Exec, ChainThreeDeepWithExitCodesAndInheritedOutput) {
    Machine1 m;
    Result r = m.run("PROBE.EXE", " o:A e:1 s x PROBE.EXE o:B e:2 s x probe.exe o:C q:7 / / o:D z");
    EXPECT_EQ(r.out, std::string("A") + kShrunk + "B" + kShrunk + "C[x0007][x0002]D[z0000]");
    EXPECT_EQ(r.code, 1);
    m.expectArenaClean();
    // The same PC runs the next program from a clean state.
    r = m.run("PROBE.EXE", " o:again e:3");
    EXPECT_EQ(r.out, "again");
    EXPECT_EQ(r.code, 3);
}

TEST(Exec, ChildrenShareTheParentsFileThroughInheritedHandles) {
    const std::string host = std::string(PEL_TEST_DRIVE) + "/proc/LOG.TXT";
    std::remove(host.c_str());
    Machine1 m;
    Result r = m.run("PROBE.EXE",
                     " c:log.txt H:5 o:A s x PROBE.EXE H:5 o:B s x PROBE.EXE H:5 o:C C:5 / o:D / o:E C:5 C:5");
    // The grandchild closing its copy and each child's end leave the
    // parent's handle open at the shared position.
    EXPECT_EQ(r.out, std::string("[c0005]") + kShrunk + kShrunk + "[x0000][x0000][CE0006]");
    std::FILE* f = std::fopen(host.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "ABCDE");
    std::remove(host.c_str());
}

TEST(Exec, ParentsHandlersRunWhileItWaitsForTheChild) {
    Machine1 m;
    m.pc.machine().setStopTime(10 * kPicosPerSecond, 124);
    Result r = m.run("PROBE.EXE", " s P x PROBE.EXE I I / Q");
    ASSERT_EQ(r.out.find(std::string(kShrunk) + "[ticked][ticked][x0000][Q"), 0u) << r.out;
    EXPECT_GE(Hex(r.out, "Q"), 4) << r.out;  // the child waited four ticks
    EXPECT_EQ(r.code, 0);
}

TEST(Exec, ShellGivesExitCodeAndTerminationType) {
    Machine1 m;
    int type = -1;
    m.out.clear();
    EXPECT_EQ(m.pc.dos().runFromShell("PROBE.EXE", " q:5", &type), 5);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(m.out, "");  // 4Ch does not return
    EXPECT_EQ(m.pc.dos().runFromShell("PROBE.EXE", " k", &type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(m.out, "^C\r\n");
}

TEST(Exec, LoadFailuresGiveDosErrors) {
    struct Case {
        const char* name;
        uint16_t err;
    } cases[] = {
        {"NOPE.EXE", 2}, {"NODIR\\PROBE.EXE", 3}, {"TEXT.EXE", 11}, {"NODESC.EXE", 11},
        {"BADABI.EXE", 11}, {"HUGE.EXE", 8},
    };
    for (const Case& c : cases) {
        char want[16];
        std::snprintf(want, sizeof want, "[xE%04X]", c.err);
        Machine1 m;
        Result r = m.run("PROBE.EXE", std::string(" s x ") + c.name + " / o:on");
        EXPECT_EQ(r.out, std::string(kShrunk) + want + "on") << c.name;
        m.expectArenaClean();

        testing::internal::CaptureStderr();
        Result s = RunOnce(c.name, "");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.code, c.err) << c.name;
        EXPECT_NE(err.find(std::string("cannot run ") + c.name), std::string::npos) << err;
    }
    // A parent that keeps all memory leaves none for a child.
    EXPECT_EQ(RunOnce("PROBE.EXE", " x PROBE.EXE / o:on").out, "[xE0008]on");
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program file with headers pointing past its end or with loader tables
// that point outside it is refused with error 11 before the loader maps it,
// also when it carries a digest of its damaged contents; the parent and the
// host go on.
TEST(Exec, CutOrDamagedProgramFilesGiveError11) {
    const std::string drive = std::string(PEL_TEST_DRIVE) + "/proc/";
    const std::string sealed = Slurp(drive + "PROBE.EXE");
    ASSERT_GT(sealed.size(), 4096u);
    ASSERT_EQ(sealed.substr(sealed.size() - kDigestTrailerSize, 16), kDigestMarker);
    const std::string probe = sealed.substr(0, sealed.size() - kDigestTrailerSize);
    auto ehdr = [](std::string& f) { return reinterpret_cast<Elf64_Ehdr*>(f.data()); };
    auto phdr = [&](std::string& f, uint32_t type) -> Elf64_Phdr* {
        for (int i = 0; i < ehdr(f)->e_phnum; ++i) {
            auto* p = reinterpret_cast<Elf64_Phdr*>(f.data() + ehdr(f)->e_phoff + size_t(i) * sizeof(Elf64_Phdr));
            if (p->p_type == type) return p;
        }
        return nullptr;
    };
    auto shdr = [&](std::string& f, uint32_t type) -> Elf64_Shdr* {
        for (int i = 0; i < ehdr(f)->e_shnum; ++i) {
            auto* h = reinterpret_cast<Elf64_Shdr*>(f.data() + ehdr(f)->e_shoff + size_t(i) * sizeof(Elf64_Shdr));
            if (h->sh_type == type) return h;
        }
        return nullptr;
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string& f) { f.clear(); }},
        {"half a header", [](std::string& f) { f.resize(40); }},
        {"cut at 1000 bytes", [](std::string& f) { f.resize(1000); }},
        {"cut in half", [](std::string& f) { f.resize(f.size() / 2); }},
        {"one byte short", [](std::string& f) { f.pop_back(); }},
        {"program headers past the end", [&](std::string& f) { ehdr(f)->e_phoff = f.size() - 8; }},
        {"a segment past the end", [&](std::string& f) { phdr(f, PT_LOAD)->p_filesz += f.size(); }},
        {"dynamic section past the end", [&](std::string& f) { phdr(f, PT_DYNAMIC)->p_offset = f.size(); }},
        {"a loaded segment not readable", [&](std::string& f) { phdr(f, PT_LOAD)->p_flags = 0; }},
        {"a relocation outside the loaded segments", [&](std::string& f) {
             Elf64_Shdr* rela = shdr(f, SHT_RELA);
             ASSERT_NE(rela, nullptr);
             reinterpret_cast<Elf64_Rela*>(f.data() + rela->sh_offset)->r_offset = 0x7FFFFFFF0000;
         }},
        {"a symbol version that is not there", [&](std::string& f) {
             Elf64_Shdr* versym = shdr(f, SHT_GNU_versym);
             ASSERT_NE(versym, nullptr);
             reinterpret_cast<uint16_t*>(f.data() + versym->sh_offset)[1] = 0x7FFF;
         }},
        {"descriptor renamed", [](std::string& f) {
             size_t at = f.find(PELUMBRIA_DESCRIPTOR_SYMBOL);
             ASSERT_NE(at, std::string::npos);
             f[at] = 'Q';
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = probe;
        c.damage(file);
        std::string name = "DAMAGE" + std::to_string(n++) + ".EXE";
        std::ofstream(drive + name, std::ios::binary | std::ios::trunc) << file;
        std::string why;
        ASSERT_TRUE(SealProgramFile(drive + name, why)) << why;
        Machine1 m;
        Result r = m.run("PROBE.EXE", " s x " + name + " / o:on");
        EXPECT_EQ(r.out, std::string(kShrunk) + "[xE000B]on") << c.what;
        m.expectArenaClean();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunOnce(name, "").code, 11) << c.what;
        testing::internal::GetCapturedStderr();
    }
}

TEST(ProgramDigest, Sha256KnownAnswers) {
    // Both ways of computing it: with the processor's SHA instructions (where
    // it has them) and without.
    for (auto* sha : {&Sha256, &Sha256Portable}) {
        auto hex = [sha](const std::string& m) {
            Sha256Digest d = sha(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            std::string s;
            char b[3];
            for (uint8_t v : d) {
                std::snprintf(b, sizeof b, "%02x", v);
                s += b;
            }
            return s;
        };
        EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // 56 bytes: the length no longer fits the block, a second one follows.
        EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
    // Every length up to a few blocks, over bytes that differ everywhere.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 167 + (i >> 3) * 29 + 5);
    for (size_t n = 0; n <= bytes.size(); ++n) EXPECT_EQ(Sha256(bytes.data(), n), Sha256Portable(bytes.data(), n)) << n;
}

// One damaged byte anywhere in a program file makes its digest fail: the
// file is refused with error 11 before anything of it is mapped, whatever
// the byte was (code and relocations that the structure check lets through
// would run and crash the host), and the parent goes on.
TEST(Exec, ProgramFilesWhoseDigestFailsGiveError11) {
    const std::string drive = std::string(PEL_TEST_DRIVE) + "/proc/";
    const std::string probe = Slurp(drive + "PROBE.EXE");
    ASSERT_GT(probe.size(), 4096u);
    // The file offset of a section, by name.
    auto section = [&](const char* want) -> size_t {
        auto* eh = reinterpret_cast<const Elf64_Ehdr*>(probe.data());
        auto sh = [&](int i) {
            return reinterpret_cast<const Elf64_Shdr*>(probe.data() + eh->e_shoff + size_t(i) * sizeof(Elf64_Shdr));
        };
        const char* names = probe.data() + sh(eh->e_shstrndx)->sh_offset;
        for (int i = 0; i < eh->e_shnum; ++i)
            if (std::string(names + sh(i)->sh_name) == want) return sh(i)->sh_offset;
        ADD_FAILURE() << "no section " << want;
        return 0;
    };
    struct Case {
        const char* what;
        size_t at;
        uint8_t with;  // XOR-ed into the byte
    };
    const Case cases[] = {
        {"a code byte", section(".text") + 40, 0xFF},
        {"a relocation's type", section(".rela.dyn") + 8, 0x01},
        {"an init array entry", section(".init_array") + 1, 0x40},
        {"the digest's last byte", probe.size() - 1, 0x01},
        {"the digest's marker", probe.size() - kDigestTrailerSize, 0x20},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = probe;
        file[c.at] = char(file[c.at] ^ c.with);
        std::string name = "DIGEST" + std::to_string(n++) + ".EXE";
        std::ofstream(drive + name, std::ios::binary | std::ios::trunc) << file;
        Machine1 m;
        testing::internal::CaptureStderr();
        Result r = m.run("PROBE.EXE", " s x " + name + " / o:on");
        EXPECT_EQ(r.out, std::string(kShrunk) + "[xE000B]on") << c.what;
        m.expectArenaClean();
        EXPECT_EQ(RunOnce(name, "").code, 11) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("digest"), std::string::npos) << c.what << ": " << err;
    }
    // The undamaged file runs.
    EXPECT_EQ(RunOnce("PROBE.EXE", " o:whole").out, "whole");
}

TEST(Exec, PspEnvironmentAndCommandTail) {
    PcConfig cfg = Config();
    cfg.env.push_back("PELTEST=yes");
    Machine1 m(cfg);
    Result r = m.run("PROBE.EXE", " s x sub\\inner.exe p c:one.txt Two.Dat /");
    const std::string env = "[env:COMSPEC=C:\\COMMAND.COM|PATH=C:\\|PELTEST=yes|][count:0001]";
    EXPECT_EQ(r.out, std::string(kShrunk) + env +
                         "[path:C:\\SUB\\INNER.EXE][tail: p c:one.txt Two.Dat][cr:yes]"
                         "[fcb:0P          ][fcb:3ONE     TXT][dta:0080][int20:20CD][jft:0014]"
                         "[jftoff:0018][jftseg:0001][parentIsPsp:0001][x0000]");
    r = m.run("PROBE.EXE", " p");
    EXPECT_NE(r.out.find(env + "[path:C:\\PROBE.EXE][tail: p][cr:yes][fcb:0P          ][fcb:0           ]"),
              std::string::npos)
        << r.out;
}

// --machine env= items: a name that is there already takes the new value in
// its place, a new one goes after the others.
TEST(Exec, MachineEnvironmentItemsReplaceOrAdd) {
    struct Case {
        const char* items;
        const char* env;
    } cases[] = {
        {"env=COMSPEC=C:\\DOS\\COMMAND.COM", "COMSPEC=C:\\DOS\\COMMAND.COM|PATH=C:\\|"},
        {"env=comspec=D:\\X.COM,env=PATH=C:\\DOS", "comspec=D:\\X.COM|PATH=C:\\DOS|"},
        {"env=COMSPECS=A,env=PELTEST=yes", "COMSPEC=C:\\COMMAND.COM|PATH=C:\\|COMSPECS=A|PELTEST=yes|"},
    };
    for (const Case& c : cases) {
        PcConfig cfg = Config();
        ASSERT_EQ(cfg.apply(c.items), "") << c.items;
        Machine1 m(cfg);
        Result r = m.run("PROBE.EXE", " p");
        EXPECT_NE(r.out.find(std::string("[env:") + c.env + "]"), std::string::npos) << c.items << ": " << r.out;
    }
}

TEST(Memory, ChildGetsTheLargestBlockWithinItsLimits) {
    // The child's environment (3 paragraphs and its MCB) comes first, the
    // program block takes the rest of the largest block.
    Result r = RunOnce("PROBE.EXE", " s m x PROBE.EXE b /");
    uint16_t largest = Hex(r.out, "m");
    EXPECT_EQ(Hex(r.out, "b"), largest - 4) << r.out;
    EXPECT_EQ(Hex(r.out, "top"), largest - 4) << r.out;
    // SMALL.EXE takes at most its image, its stack and 40h paragraphs.
    r = RunOnce("PROBE.EXE", " s x SMALL.EXE b m /");
    EXPECT_EQ(Hex(r.out, "b"), 0x10 + 0x180 + 0x40) << r.out;
    EXPECT_EQ(Hex(r.out, "m"), largest - 4 - 0x1D0 - 1) << r.out;
}

TEST(Memory, ShrinkAllocateAndRegrowAroundAChild) {
    Machine1 m;
    Result r = m.run("PROBE.EXE", " b s m x PROBE.EXE s a:100 m a:FFFF / m a:10 g b S:FFFF F");
    const std::string& o = r.out;
    uint16_t whole = Hex(o, "b");
    uint16_t largest = Hex(o, "m");
    EXPECT_EQ(largest, whole - 0x190 - 1) << o;
    // The child: its 48h FFFFh fails with BX = the largest block left.
    size_t child = o.find("[x0000]");
    ASSERT_NE(child, std::string::npos) << o;
    std::string in = o.substr(0, child);
    EXPECT_NE(in.find("[aE0008][bx" + in.substr(in.rfind("[m") + 2, 4) + "]"), std::string::npos) << o;
    // After the child everything it had is free again: the same largest
    // block, a new block at the bottom of it; the regrow fails because that
    // block is in the way, then F frees it.
    std::string after = o.substr(o.find("[x0000]") + 7);
    EXPECT_EQ(Hex(after, "m"), largest) << o;
    // (PSP:02h keeps the top the program was given.)
    EXPECT_NE(after.find("][gE0008][bx0190][b0190][top"), std::string::npos) << o;
    EXPECT_NE(after.find("][SE0008][bx0190][F]"), std::string::npos) << o;
    m.expectArenaClean();
    // No block at all: a bad block.
    EXPECT_EQ(m.run("PROBE.EXE", " F").out, "[FE0009]");

    // Regrow without a block in the way gives the whole size back.
    r = m.run("PROBE.EXE", " b s x PROBE.EXE m / g m");
    std::string s = r.out.substr(r.out.find("[x0000]"));
    char want[32];
    std::snprintf(want, sizeof want, "[g%04X][m0000]", whole);
    EXPECT_EQ(s, std::string("[x0000]") + want) << r.out;
}

TEST(Memory, StrategiesFirstBestAndLastFit) {
    // Four blocks; the first (100h) and the third (50h) freed leave two holes.
    Result r = RunOnce("PROBE.EXE", " s a:100 a:10 a:50 a:10");
    std::string o = r.out;
    std::vector<uint16_t> seg;
    for (size_t at = 0; (at = o.find("[a", at)) != std::string::npos; at += 2) seg.push_back(Hex(o.substr(at), "a"));
    ASSERT_EQ(seg.size(), 4u) << o;
    char tail[200];
    std::snprintf(tail, sizeof tail, " s a:100 a:10 a:50 a:10 f:%04X f:%04X t:1 a:40 t:0 a:40 t:2 a:40 t:82 m t:3", seg[0],
                  seg[2]);
    r = RunOnce("PROBE.EXE", tail);
    // Best fit takes the smaller hole, first fit the lower one, last fit the
    // top of the highest block; 82h is a strategy, 3 is none.
    char want[200];
    std::snprintf(want, sizeof want, "[F][F][a%04X][a%04X][a9FC0][m", seg[2], seg[0]);
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "[tE0001]") << r.out;
}

TEST(Exec, EnvironmentWithoutEndIsErrorTen) {
    EXPECT_EQ(RunOnce("PROBE.EXE", " s E o:on").out, std::string(kShrunk) + "[EE000A]on");
}

TEST(Memory, DestroyedChainGivesErrorSevenThenStopsTheMachine) {
    Machine1 m;
    testing::internal::CaptureStderr();
    // Allocation and exec see the broken chain (a shrink of the program's own
    // block still works: it looks at that block only); at the program's end
    // DOS cannot go on.
    Result r = m.run("PROBE.EXE", " s x PROBE.EXE s X a:10 S:10 x PROBE.EXE / o:end / o:no");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.out, std::string(kShrunk) + kShrunk + "[aE0007][bx0000][S0010][xE0007]end");
    EXPECT_EQ(r.code, 125);
    EXPECT_NE(r.fault.find("memory control blocks were destroyed"), std::string::npos) << r.fault;
}

TEST(Memory, UpperMemoryOnlyWhileTheLinkIsOn) {
    PcConfig cfg = Config();
    cfg.convKB = 64;
    cfg.umbKB = 64;
    Machine1 m(cfg);
    Result r = m.run("PROBE.EXE", " s m u:1 m a:800 u:0 m a:800 u:1 t:80 a:10 t:0 u:0");
    const std::string& o = r.out;
    uint16_t conv = Hex(o, "m");
    ASSERT_LT(conv, 0x800) << o;
    char want[200];
    std::snprintf(want, sizeof want, "[m%04X][u0001][m0FFF][aD001][u0000][m%04X][aE0008][bx%04X][u0001][aD802][u0000]",
                  conv, conv, conv);
    EXPECT_EQ(o, std::string(kShrunk) + want);
    m.expectArenaClean();  // the upper blocks were freed at the end too
    // Without upper memory the link cannot be switched on.
    EXPECT_EQ(RunOnce("PROBE.EXE", " u:1").out, "[uE0001][u0000]");
}

TEST(Termination, FromACallbackInsideACallback) {
    Result r = RunOnce("PROBE.EXE", " s x PROBE.EXE n / o:parent");
    EXPECT_EQ(r.out, std::string(kShrunk) + "[x002A]parent");
    EXPECT_EQ(r.code, 0);
}

TEST(Termination, FromAHardwareInterruptHookWhileIdle) {
    PcConfig cfg = Config();
    Machine1 m(cfg);
    m.pc.machine().setStopTime(10 * kPicosPerSecond, 124);
    Result r = m.run("PROBE.EXE", " s x PROBE.EXE T / I o:parent");
    EXPECT_EQ(r.out, std::string(kShrunk) + "[x0021][ticked]parent");
    EXPECT_EQ(r.code, 0);
    // Ended right from the hook: the shell gets its interrupts back too.
    r = m.run("PROBE.EXE", " T");
    EXPECT_EQ(r.code, 0x21);
    EXPECT_TRUE(m.pc.machine().interruptFlag());
}

TEST(Termination, KeepProcessLeavesItsHandlerAndBlockAlive) {
    Machine1 m;
    Result r = m.run("PROBE.EXE", " s x PROBE.EXE R / i:60");
    EXPECT_EQ(r.out, std::string(kShrunk) + "[x0305]T[i]");
    EXPECT_EQ(r.code, 0);
    // Its program block, cut to 20h paragraphs, and its environment stay.
    int program = 0, env = 0;
    for (const auto& b : m.pc.dos().arena()) {
        if (b.owner == 0 || b.owner == 8 || b.owner == m.pc.dos().shellPsp()) continue;
        if (b.owner == b.mcb + 1) {
            ++program;
            EXPECT_EQ(b.size, 0x20);
        } else {
            ++env;
        }
    }
    EXPECT_EQ(program, 1);
    EXPECT_EQ(env, 1);
}

TEST(Termination, ThrowingOrFaultingProgramEndsAndParentGoesOn) {
    for (const char* how : {"w", "W"}) {
        Machine1 m;
        testing::internal::CaptureStderr();
        Result r = m.run("PROBE.EXE", std::string(" s x PROBE.EXE o:child ") + how + " o:no / o:parent");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.out, std::string(kShrunk) + "child[x00FF]parent") << how;
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(err.find("C:\\PROBE.EXE stopped: "), std::string::npos) << err;
        EXPECT_NE(err.find(how[0] == 'w' ? "probe threw on purpose" : "1234:0010"), std::string::npos) << err;
        m.expectArenaClean();
    }
}

TEST(Termination, CallbackLeftInAVectorIsAMachineFault) {
    Machine1 m;
    testing::internal::CaptureStderr();
    Result r = m.run("PROBE.EXE", " s x PROBE.EXE v / i:60");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.code, 125);
    EXPECT_EQ(r.out, std::string(kShrunk) + "[x0000]");
    EXPECT_NE(r.fault.find("probe leftover"), std::string::npos) << r.fault;
    EXPECT_NE(r.fault.find("ended"), std::string::npos) << r.fault;
}

TEST(CtrlBreak, DefaultHandlerEndsWithTypeOneAndOwnHandlerGoesOn) {
    Machine1 m;
    Result r = m.run("PROBE.EXE", " s x PROBE.EXE k o:no / z");
    EXPECT_EQ(r.out, std::string(kShrunk) + "^C\r\n[x0100][z0000]");
    EXPECT_EQ(m.pc.machine().peek8(0x471) & 0x80, 0);  // the flag was taken
    r = m.run("PROBE.EXE", " K o:+");
    EXPECT_EQ(r.out, "^C\r\n[23]after+");
    EXPECT_EQ(r.code, 0);
}

TEST(Console, CookedInputEditsEchoesAndEnds) {
    struct Case {
        const char* keys;
        const char* tail;
        std::string out;
    } cases[] = {
        // Backspace edits, CR ends and gives CR LF; the rest waits for the next read.
        {"0.1:A,0.2:B,0.3:Backspace,0.4:C,0.5:Enter", " r:2 r:20",
         "ab\b \bc\r\n[rac][r\r\n]"},
        // Ctrl-Z ends the line and gives end of file once.
        {"0.1:X,0.2:Ctrl+Z,0.5:Y,0.6:Enter", " r:20 r:20 r:20", "x^Z\r\n[rx][r]y\r\n[ry\r\n]"},
        // Esc cancels the line typed so far.
        {"0.1:Q,0.2:Esc,0.3:W,0.4:Enter", " r:20", "q\\\r\nw\r\n[rw\r\n]"},
        // 0Ah: CR echoed alone, the buffer holds the text and CR; 01h echoes.
        {"0.1:H,0.2:I,0.3:Enter,0.4:Z", " L:10 1", "hi\r[Lhi\r]z[1:007A]"},
        // Ctrl-Break while DOS waits for a key: ^C, then the default int 23h.
        {"0.1:K,0.3:Ctrl+Break", " s x PROBE.EXE r:20 o:no /", "[s0190]k^C\r\n[x0100]"},
        // Ctrl-C typed into a line, and Ctrl-C waiting when a program writes.
        {"0.1:K,0.3:Ctrl+C", " s x PROBE.EXE r:20 o:no /", "[s0190]k^C\r\n[x0100]"},
        {"0.05:Ctrl+C", " s x PROBE.EXE I o:no /", "[s0190]^C\r\n[x0100]"},
    };
    for (const Case& c : cases) {
        Machine1 m;
        KeyScript keys(m.pc.machine(), m.pc.keyboard());
        std::string err;
        ASSERT_TRUE(keys.load(c.keys, err)) << err;
        m.pc.machine().setStopTime(5 * kPicosPerSecond, 124);
        Result r = m.run("PROBE.EXE", c.tail);
        EXPECT_EQ(r.out, c.out) << c.keys;
        EXPECT_EQ(r.code, 0) << c.keys;
    }
}

TEST(Console, StdoutBytesAreExact) {
    const std::string bytes = "\x01\xB0\xDB\xFF\x1A\x0A\x0D\x80";
    Result r = RunOnce("PROBE.EXE", " o:" + bytes + " $:" + bytes);
    EXPECT_EQ(r.out, bytes + bytes);
}

TEST(DateTime, StartFromTheClockAndPassMidnight) {
    PcConfig cfg = Config();
    cfg.clock = "2024-02-29T10:00:30";
    EXPECT_EQ(RunOnce("PROBE.EXE", " D", cfg).out, "[Dy07E8][Dmd021D][Dhm0A00]");
    cfg.clock = "2023-12-31T08:00:00";
    EXPECT_EQ(RunOnce("PROBE.EXE", " M", cfg).out, "[Dy07E8][Dmd0101][Dhm0000]");
}

TEST(DateTime, SetAndGetWithLimits) {
    Result r = RunOnce("PROBE.EXE", " d");
    EXPECT_EQ(r.out,
              "[d1979:00FF][d2100:00FF][d0229:00FF][dset:0000][y07E8][md021D][wd0004]"
              "[tset:0000][hm0D2D][s001E][t24:00FF]");
}

}  // namespace
}  // namespace pel
