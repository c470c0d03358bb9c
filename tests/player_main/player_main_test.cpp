// The player's main program: pure rules first, then PELUMBRI.002 and the
// test programs on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player.hpp"
#include "machine.hpp"
#include "paths.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "pstring.hpp"
#include "strings.hpp"

namespace fs = std::filesystem;
using namespace pel;

// ---------------------------------------------------------------- pure rules

TEST(NumberRule, Table) {
    // An accepted text is optional spaces, an optional sign, then decimal digits or "$" and hex
    // digits, with nothing after them. Decimal must fit a signed 32-bit number, while hex may use
    // all 32 bits, so "$FFFFFFFF" gives -1 but "$100000000" is refused.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"544", true, 544},        {"$220", true, 0x220},     {"  12", true, 12},
        {"+7", true, 7},           {"-7", true, -7},          {"-$10", true, -16},
        {"$fF", true, 255},        {"$FFFFFFFF", true, -1},   {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  {"$100000000", false, 0},  {"", false, 0},
        {"   ", false, 0},         {"+", false, 0},           {"$", false, 0},
        {"12a", false, 0},         {"12 ", false, 0},         {"1 2", false, 0},
        {"\t5", false, 0},         {"0x10", false, 0},        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        // The odd starting value shows that a refused text leaves the caller's variable as it was.
        // The configuration tests lean on this rule, where a bad number keeps the earlier setting.
        int32_t v = 12345;
        EXPECT_EQ(rt::ParseNumber(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(PString, StoresCutAndAppendsWhatFits) {
    // The number in the type is the capacity in characters. A longer text is cut without an error,
    // and an append takes as many characters as still fit: "AB" plus "CDE" becomes "ABCD".
    rt::PString<4> s = "ABCDEFG";
    EXPECT_EQ(s.view(), "ABCD");
    s = "AB";
    s += "CDE";
    EXPECT_EQ(s.view(), "ABCD");
    s += 'Z';
    EXPECT_EQ(s.view(), "ABCD");
    rt::PString<255> big(std::string(300, 'x'));
    EXPECT_EQ(big.size(), 255u);
    // Letters a to z change; bytes above 7F, the accented letters of the DOS code page, and the
    // signs next to the alphabet pass through untouched.
    EXPECT_EQ(rt::UpperCase("az\x84\xA4{}-AZ"), "AZ\x84\xA4{}-AZ");
}

TEST(SplitPath, PartsAndLimits) {
    auto p = rt::SplitPath("C:\\MUS\\SONG.MOD");
    EXPECT_EQ(p.dir.view(), "C:\\MUS\\");
    EXPECT_EQ(p.name.view(), "SONG");
    EXPECT_EQ(p.ext.view(), ".MOD");
    // Without a backslash the drive's colon ends the directory part, and a missing extension comes
    // back empty, without a dot.
    p = rt::SplitPath("C:SONG");
    EXPECT_EQ(p.dir.view(), "C:");
    EXPECT_EQ(p.name.view(), "SONG");
    EXPECT_EQ(p.ext.view(), "");
    p = rt::SplitPath("LONGERNAME.TAR.GZ");  // the first dot starts the extension
    EXPECT_EQ(p.name.view(), "LONGERNA");
    EXPECT_EQ(p.ext.view(), ".TAR");
    // The directory here is 1 + 70 + 1 = 72 characters long and is cut to 67, just as the name is
    // cut to 8 and the extension to 4 with its dot.
    p = rt::SplitPath("\\" + std::string(70, 'D') + "\\X");
    EXPECT_EQ(p.dir.size(), 67u);
}

TEST(ConfigText, TrimPrefixAndValueEnd) {
    // The explicit length of 12 keeps the closing NUL in the string; built from the literal alone
    // it would stop there. Tab, FF, space and NUL all count as blanks, at either end.
    rt::PString<255> s(std::string("\t\xFF  Port=5 \0", 12));
    player::TrimBlanks(s);
    EXPECT_EQ(s.view(), "Port=5");
    // The second argument is the one that must begin the first, and letter case is ignored. A
    // section header followed by a comment is longer than the section's name, so it cannot match.
    EXPECT_TRUE(player::IsPrefixOf("[ZT-PlayMod]", "[zt-play"));
    EXPECT_FALSE(player::IsPrefixOf("[ZT-PlayMod]", "[ZT-PlayMod] ; x"));
    EXPECT_TRUE(player::IsPrefixOf("PortX=5", "Port"));
    // The result is how many characters of the value to keep. With a ";" in the line, an earlier
    // ":" or "#" ends the value first: "12 # a ; b" keeps "12 ", which is 3.
    EXPECT_EQ(player::ValueEnd("C:\\X ; y"), 1u);       // ":" before the ";"
    EXPECT_EQ(player::ValueEnd("C:\\X"), 4u);           // no ";": the colon stays
    EXPECT_EQ(player::ValueEnd("12 # a ; b"), 3u);
    // A bare drive stays as it is, because "C:" means the drive's current directory and "C:\"
    // would mean its root. An empty path does get a backslash.
    rt::PString<79> d = "C:";
    player::AddBackslash(d);
    EXPECT_EQ(d.view(), "C:");
    d = "";
    player::AddBackslash(d);
    EXPECT_EQ(d.view(), "\\");
    d = "C:\\MUS";
    player::AddBackslash(d);
    EXPECT_EQ(d.view(), "C:\\MUS\\");
}

// ---------------------------------------------------------------- on the machine

namespace {

std::string box55() { return std::string(55, '\xC4'); }

std::string Banner() {
    // The frame uses bytes of the DOS code page. A \x escape swallows every hex digit that follows
    // it, so text beginning with 0-9 or A-F right after one needs a separate literal.
    return "\r\n"
           "    \xDA" + box55() + "\xBF\r\n"
           "    \xB3  DemoZT.  ZelmorinTracker's version for demos, v1.3a  \xB3\r\n"
           "    \xB3  Made by the Pelumbria crew. Share it, never sell it. \xB3\r\n"
           "    \xC0" + box55() + "\xD9\r\n";
}
std::string Usage() {
    return " \xDA" + std::string(41, '\xC4') + "\xBF\r\n"
           " \xB3 USAGE:  DemoZT <file>[<.Ext>] [options] \xB3\r\n"
           " \xC0" + std::string(41, '\xC4') + "\xD9\r\n";
}
const std::string kNoSong = "No encuentro ninguna canci\xA2n.\r\n";
const std::string kWarning = "\r\n    \xAD\xADOjo, que est\xA0 el DemoZT v1.3a (beta) residente!!\r\n";

// A minimal module: 31 empty instruments, one order, one empty pattern of
// four channels.
std::string TinyModule() {
    // The header takes 1084 bytes and the pattern 64 rows x 4 channels x 4 bytes = 1024. Byte 950
    // is the number of orders, and the zeroed order list names pattern 0. Of the four-byte tag at
    // 1080 just the first letter is set, and the tests expect the player to load the module like
    // that.
    std::string m(1084 + 1024, '\0');
    std::memcpy(m.data(), "tiny", 4);
    m[950] = 1;
    m[1080] = 'M';
    return m;
}

// A directory on the host that serves as drive C: for one test, filled with the player and the two
// test programs. It is wiped when the object is made, not when it goes, so the files stay for
// inspection afterwards. Each test needs its own name, or one would erase the files of another.
class Drive {
public:
    explicit Drive(const std::string& name) : dir_(fs::path(PEL_TEST_DRIVE) / "player" / ("d_" + name)) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        copy(fs::path(PEL_SHOW_DIR) / "PELUMBRI.002");
        copy(fs::path(PEL_TEST_DRIVE) / "player" / "RESTEST.EXE");
        copy(fs::path(PEL_TEST_DRIVE) / "player" / "PLTEST.EXE");
    }
    // A second argument stores the file under another name, which lets RESTEST.EXE stand in for
    // the show's parts.
    void copy(const fs::path& from, const std::string& as = "") {
        fs::copy_file(from, dir_ / (as.empty() ? from.filename().string() : as), fs::copy_options::overwrite_existing);
    }
    // Binary mode keeps CR, LF and 1A bytes exactly as given, since several tests depend on them.
    // The stream is a temporary, so the file is closed and complete when the statement ends.
    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

struct Result {
    int code;
    std::string out;
};

// One emulated PC whose console text is gathered in a string. The machine lives as long as the
// session, so a test can note interrupt vectors, run a program and compare them afterwards. The
// console callback holds this object's address, so a session must stay where it was built.
struct Session {
    explicit Session(const Drive& d, std::vector<std::string> env = {}) : pc(config(d, env)) {
        pc.consoleSink = [this](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); };
    }
    static PcConfig config(const Drive& d, const std::vector<std::string>& env) {
        PcConfig c;
        c.showDir = d.dir().string();
        // A fixed clock gives each run the same date and time, whatever the host's clock says.
        c.clock = "2026-01-01T12:00:00";
        for (const auto& e : env) c.env.push_back(e);
        return c;
    }
    Result run(const std::string& program, const std::string& tail) {
        // Cleared first, so that a result holds the text of its own run and not that of earlier
        // ones in the session.
        out.clear();
        int code = pc.run(program, tail);
        return {code, out};
    }
    FarPtr vec(uint8_t n) { return GetVector(pc.machine(), n); }
    Pc pc;
    std::string out;
};

// Each call starts a new machine, so nothing left resident or hooked can reach the next call.
// Tests that look at vectors keep a Session of their own instead.
Result RunPlayer(const Drive& d, const std::string& tail) {
    Session s(d);
    return s.run("PELUMBRI.002", tail);
}

}  // namespace

TEST(PlayerMain, UsageWithoutParameters) {
    Drive d("usage");
    // Spaces and tabs alone count as no parameters: the usage box follows the banner and the exit
    // code is 1. A command line that names a song which is not found ends with 0 instead.
    for (const char* tail : {"", "   ", "\t "}) {
        Result r = RunPlayer(d, tail);
        EXPECT_EQ(r.code, 1) << "[" << tail << "]";
        EXPECT_EQ(r.out, Banner() + Usage()) << "[" << tail << "]";
    }
}

TEST(PlayerMain, NothingFoundMessageThenBanner) {
    Drive d("nosong");
    Result r = RunPlayer(d, " /d:Silence NOSUCH");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kNoSong + Banner());
    // A lone separator is a parameter that parses to nothing.
    r = RunPlayer(d, ",");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kNoSong + Banner());
    r = RunPlayer(d, " /nb NOSUCH");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kNoSong);
}

TEST(PlayerMain, SongRunsChildWithResidentInterface) {
    Drive d("probe");
    d.write("SONG.MOD", TinyModule());
    // /sh: takes the rest of the line as the child's program and its parameters, so options for
    // the player must stand before it. Here the child is RESTEST.EXE with the parameter "probe".
    Result r = RunPlayer(d, " SONG /d:Silence /sh:RESTEST.EXE probe");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Banner() + "name=DemoZT v1.3a (beta)\r\nentry set rest zero\r\n");
    r = RunPlayer(d, " /nb SONG /d:Silence /sh:RESTEST.EXE chain");
    EXPECT_EQ(r.out, "chain untouched\r\n");
}

TEST(PlayerMain, PlayerServiceCodesAndPoller) {
    Drive d("svc");
    d.write("SONG.MOD", TinyModule());
    Session s(d);
    // Both vectors are read before the player starts, because they are what must be back once it
    // has ended: 1Ch is the timer tick and 2Fh the multiplex interrupt.
    FarPtr tick = s.vec(0x1C), mux = s.vec(0x2F);
    Result r = s.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:RESTEST.EXE svc");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "hook yes again same unhook yes twice same other same\r\nax 0\r\n");
    // A child that leaves the poller hooked: it is gone after the child, so
    // the next song's child sees the BIOS vector.
    r = s.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:RESTEST.EXE hook");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(s.vec(0x1C), tick);
    EXPECT_EQ(s.vec(0x2F), mux);
}

TEST(PlayerMain, PollerUnhookedAfterEveryChild) {
    Drive d("unhook");
    d.write("SONG.MOD", TinyModule());
    // A "/" on its own plays what is queued so far before reading goes on, so this list runs three
    // children in turn. The first two leave the poller hooked, and the third prints the vectors it
    // finds.
    d.write("LIST.ZTO", "SONG /sh:RESTEST.EXE hook\r\n/\r\nSONG /sh:RESTEST.EXE hook\r\n/\r\n"
                        "SONG /sh:RESTEST.EXE vectors\r\n");
    Session s(d);
    FarPtr tick = s.vec(0x1C);
    Result r = s.run("PELUMBRI.002", " /nb /d:Silence @LIST.ZTO");
    ASSERT_EQ(r.code, 0);
    char line[32];
    // The line expected from the third child carries the 1Ch vector as it was before the player
    // ran. A hook left by either earlier child would show another address here.
    std::snprintf(line, sizeof line, "V1C=%04X:%04X\r\n", tick.seg, tick.off);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hooked"), 0u);
    EXPECT_EQ(s.vec(0x1C), tick);
}

TEST(PlayerMain, VectorsExchangedAroundChildAndRestoredAtExit) {
    Drive d("vectors");
    d.write("SONG.MOD", TinyModule());
    Session s(d);
    std::string expected;
    // The order matters: the child's report is compared as one block from its first character.
    // These are vectors the child must find as they were before the player started, although the
    // player itself is still in memory.
    for (uint8_t v : {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C,
                      0x3D, 0x3E, 0x3F, 0x75}) {
        char line[32];
        FarPtr p = s.vec(v);
        std::snprintf(line, sizeof line, "V%02X=%04X:%04X\r\n", v, p.seg, p.off);
        expected += line;
    }
    // All 256 vectors are saved, not just those listed above, so that a change to any other one is
    // noticed after exit as well.
    std::vector<uint32_t> before(256);
    for (int v = 0; v < 256; ++v) before[size_t(v)] = s.vec(uint8_t(v)).dword();
    Result r = s.run("PELUMBRI.002", " /nb SONG /d:Silence /sh:RESTEST.EXE vectors");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    // The multiplex vector is the player's while the child runs.
    char mux[32];
    std::snprintf(mux, sizeof mux, "V2F=%04X:%04X", before[0x2F] >> 16, before[0x2F] & 0xFFFF);
    EXPECT_EQ(r.out.find(mux), std::string::npos);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(s.vec(uint8_t(v)).dword(), before[size_t(v)]) << "vector " << v;
}

TEST(PlayerMain, SecondCopyRefused) {
    Drive d("again");
    d.write("SONG.MOD", TinyModule());
    // The child starts the player a second time while the first is resident. The inner copy prints
    // the warning and ends with code 1, which the child reports; err=0 means that starting it
    // worked. The outer run still ends with 0.
    Result r = RunPlayer(d, " /nb SONG /d:Silence /sh:RESTEST.EXE again");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kWarning + "again err=0 code=1\r\n");
}

TEST(PlayerMain, LoadFailureEndsWholeRunWithoutMessage) {
    Drive d("loadfail");
    // 3000 bytes of 07 are found as a file but cannot be loaded as a module. That differs from a
    // song that is not found: even the "no song" message stays away, and the exit code is still 0.
    d.write("BAD.MOD", std::string(3000, '\x07'));
    d.write("GOOD.MOD", TinyModule());
    d.write("NEXT.ZTO", "GOOD\r\n");
    // The "/" would play BAD first and GOOD afterwards. Empty output shows that the failed load
    // also stopped the second group, since GOOD's child would have printed its report.
    Result r = RunPlayer(d, " /nb BAD / GOOD /sh:RESTEST.EXE probe");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    r = RunPlayer(d, " BAD /sh:RESTEST.EXE probe @NEXT.ZTO");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Banner());
}

TEST(PlayerMain, ListenTellsTheTicks) {
    Drive d("listen");
    d.write("SONG.MOD", TinyModule());
    d.copy(fs::path(PEL_TESTS_DIR) / "LISTEN.EXE");
    Result r = RunPlayer(d, " /nb SONG /d:Silence /sh:LISTEN.EXE 1");
    EXPECT_EQ(r.code, 0);
    // 18 BIOS ticks (0.989 s) of a song at 50 engine ticks a second, the free
    // memory beside the player, and no sync counter: the song sets none.
    unsigned ticks = 0, freeBytes = 0;
    char rest[64] = {};
    // Two conversions are expected, not three: a "Sync" line after the free memory would fill the
    // last field and raise the count.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "TickCount=%u\r\nFree=%u\r\n%63s", &ticks, &freeBytes, rest), 2) << r.out;
    // 18 x 65536 / 1193182 = 0.989 s, times 50 is about 49.4 ticks; the bounds leave room for
    // where in a tick the child starts and stops.
    EXPECT_GE(ticks, 48u) << r.out;
    EXPECT_LE(ticks, 51u) << r.out;
    EXPECT_GT(freeBytes, 100000u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << r.out;
    // A new machine has no resident player, so the same program must now report that and end with
    // 2.
    Session s(d);
    r = s.run("LISTEN.EXE", "1");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "no player\r\n");
}

// ---------------------------------------------------------------- the parser and options (PLTEST)

namespace {
// PLTEST.EXE prints the settings and the queue as text. A new machine for each call means the
// settings start from their defaults every time.
Result Pl(const Drive& d, const std::string& tail, std::vector<std::string> env = {}) {
    Session s(d, env);
    return s.run("PLTEST.EXE", tail);
}
// A plain substring search, so a test names just the part of the report it cares about; the whole
// report is shown on failure.
bool Has(const std::string& out, const std::string& s) { return out.find(s) != std::string::npos; }
}  // namespace

TEST(PlayerOptions, TokensCommentsAndQueue) {
    Drive d("tokens");
    // Commas, spaces and tabs separate tokens, and ";" makes the rest a comment. C.MOD and /v:1
    // are therefore ignored, and the volume keeps its default of 127.
    Result r = Pl(d, "parse ,A.MOD, B.MOD\t;C.MOD /v:1");
    EXPECT_TRUE(Has(r.out, "queue=A.MOD|B.MOD|\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Volume=127")) << r.out;
    // An option's argument may be the next token; "-" starts options too.
    r = Pl(d, "parse -d Silence X /sr 3");
    EXPECT_TRUE(Has(r.out, "queue=X|\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Device=[Silence] Current=[Silence]")) << r.out;
    EXPECT_TRUE(Has(r.out, "sr=3")) << r.out;
}

TEST(PlayerOptions, OptionTableOrderAndNumbers) {
    Drive d("optorder");
    // /dma must be told apart from /d, which begins the same way. "mix" selects a device by the
    // start of its name, in any letter case, and /v:300 is held at 255.
    Result r = Pl(d, "parse /dma:5 /d:mix /port:$220 /irq:10 /v:300 /f:22050 /ss:2 /sl:9 /nb /nofl /nobf");
    EXPECT_TRUE(Has(r.out, "IRQ=10 Port=544 DMA=5")) << r.out;
    EXPECT_TRUE(Has(r.out, "Volume=255")) << r.out;
    EXPECT_TRUE(Has(r.out, "SampleFreq=22050")) << r.out;
    EXPECT_TRUE(Has(r.out, "Device=[mix] Current=[Mix-DMA-SB-Stereo]")) << r.out;
    EXPECT_TRUE(Has(r.out, "ss=2 sl=9 sr=0 nb=1")) << r.out;
    // Bad arguments keep the defaults: "12x" and an empty number leave IRQ 7 and DMA 1, and an
    // unknown device leaves the current one. The colon may be missing, as in /port544. 65536 does
    // not fit 16 bits and ends up as 0, not as 255.
    r = Pl(d, "parse /v:65536 /port544 /irq:12x /dma: /nob /d:NoSuchDevice /flp /bfil /hq");
    EXPECT_TRUE(Has(r.out, "IRQ=7 Port=544 DMA=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "Volume=0")) << r.out;
    EXPECT_TRUE(Has(r.out, "ForceLoopMod=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "BassFilter=1 LowQuality=0")) << r.out;
    EXPECT_TRUE(Has(r.out, "Device=[NoSuchDevice] Current=[Mix2-DMA-SB-Stereo]")) << r.out;
    r = Pl(d, "parse /v:128 /d:DMA-SB-M");
    EXPECT_TRUE(Has(r.out, "Volume=128")) << r.out;
    EXPECT_TRUE(Has(r.out, "Current=[DMA-SB-Mono]")) << r.out;
}

TEST(PlayerOptions, SetShellTakesRestOfLine) {
    Drive d("shell");
    // After the program's name everything up to the ";" goes to the child unchanged: the comma
    // does not split it, and the space before the comment stays.
    Result r = Pl(d, "parse A /sh:pelumbri.004 one two, three ; comment");
    EXPECT_TRUE(Has(r.out, "ShellPath=[pelumbri.004] ShellParams=[one two, three ]")) << r.out;
    EXPECT_TRUE(Has(r.out, "queue=A|\r\n")) << r.out;
    r = Pl(d, "parse /sh:pelumbri.004");
    EXPECT_TRUE(Has(r.out, "ShellPath=[pelumbri.004] ShellParams=[]")) << r.out;
    // The default: COMSPEC made a full path.
    r = Pl(d, "cfg");
    EXPECT_TRUE(Has(r.out, "ShellPath=[C:\\COMMAND.COM]")) << r.out;
}

TEST(PlayerOptions, SearchOrderDirectoriesAndExtensions) {
    Drive d("search");
    // The contents do not matter here: the parser test prints a "play" line with the full path and
    // the song text where the player would load the file.
    d.write("A.MOD", "x");
    d.write("A.STM", "x");
    d.write("B.669", "x");
    d.write("SUB/A.MOD", "x");
    d.write("SUB/C.MOD", "x");
    d.write("SUB/C.TXT", "x");
    d.write("SUB/LIST.ZTO", "A\r\nC.* /\r\n");
    // A name without an extension is tried with the known ones, and each file that exists is
    // played. A gives both .MOD and .STM, B gives .669.
    Result r = Pl(d, "parse A B");
    EXPECT_TRUE(Has(r.out, "play C:\\A.MOD|\r\nplay C:\\A.STM|\r\nplay C:\\B.669|\r\nresult=1")) << r.out;
    // The response file's directory first, then the current one.
    r = Pl(d, "parse @SUB\\LIST.ZTO");
    EXPECT_TRUE(Has(r.out, "play C:\\SUB\\A.MOD|\r\nplay C:\\A.MOD|\r\nplay C:\\A.STM|\r\n"
                           "play C:\\SUB\\C.MOD|\r\nplay C:\\SUB\\C.TXT|\r\nqueue=\r\nresult=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "ResponseDir=[C:\\SUB\\]")) << r.out;
    // A directory in the token searches only there; the song text follows a "/".
    r = Pl(d, "parse sub\\a/intro");
    EXPECT_TRUE(Has(r.out, "queue=sub\\a/intro|\r\nplay C:\\SUB\\A.MOD|intro\r\nresult=1")) << r.out;
    // Names never leave drive C:'s root.
    r = Pl(d, "parse ..\\..\\..\\B @..\\..\\SUB\\NONE.ZTO");
    EXPECT_TRUE(Has(r.out, "queue=..\\..\\..\\B|\r\nplay C:\\B.669|\r\nresult=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "ResponseDir=[C:\\SUB\\]")) << r.out;
    // Wildcards, each file once per directory.
    r = Pl(d, "parse ?.*");
    EXPECT_TRUE(Has(r.out, "play C:\\A.MOD|\r\nplay C:\\A.STM|\r\nplay C:\\B.669|\r\nresult=1")) << r.out;
}

TEST(PlayerOptions, FailedLoadStopsEverything) {
    Drive d("stop");
    d.write("FAIL.MOD", "x");
    d.write("OK.MOD", "x");
    d.write("IN.ZTO", "OK\r\nFAIL /\r\nOK /v:9\r\n");
    // OK.MOD and FAIL.MOD have the same contents, so the test program fails the second by its
    // name. After that nothing more is read: neither /v:9 in the file nor /v:7 on the command line
    // takes effect, the volume stays 127 and the queue is emptied.
    Result r = Pl(d, "parse @IN.ZTO OK /v:7");
    EXPECT_TRUE(Has(r.out, "play C:\\OK.MOD|\r\nplay C:\\FAIL.MOD|\r\nqueue=\r\nresult=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "Volume=127")) << r.out;
}

TEST(PlayerOptions, ResponseFilesNestedMissingAndDeep) {
    Drive d("resp");
    d.write("OUTER.ZTO", "; a comment line\r\nX1 @IN\\INNER.ZTO X2\r\n@NOFILE.ZTO\r\nX3\r\n");
    d.write("IN/INNER.ZTO", "Y1\n Y2\r\n");
    d.write("SELF.ZTO", "S @SELF.ZTO\r\n");
    // A nested file is read where it is named, so its tokens land between X1 and X2. The missing
    // file is passed over without ending the run, and X3 and Z still follow.
    Result r = Pl(d, "parse @OUTER.ZTO Z");
    // A lone LF is an ordinary character, so "Y1\n" is one token.
    EXPECT_TRUE(Has(r.out, "queue=X1|Y1\n|Y2|X2|X3|Z|\r\n")) << r.out;
    // The missing file still became the response directory.
    EXPECT_TRUE(Has(r.out, "ResponseDir=[C:\\]")) << r.out;
    // The file names itself, and reading stops after eight levels without an error: each level
    // queues one S before it opens the next.
    r = Pl(d, "parse @SELF.ZTO");
    EXPECT_TRUE(Has(r.out, "queue=S|S|S|S|S|S|S|S|\r\n")) << r.out;
}

TEST(PlayerOptions, LongLinesAndEndOfFile) {
    Drive d("lines");
    // This line is exactly 250 + 5 = 255 characters, the longest that is read whole. The next one
    // has 262, so its last seven, KLMNOPQ, are dropped and do not run on into the following line.
    // The byte 1A ends the file, which hides what comes after LAST.
    std::string line255 = std::string(250, ' ') + "ABCDE";
    std::string line300 = std::string(250, ' ') + "FGHIJ" + "KLMNOPQ";
    d.write("L.ZTO", line255 + "\r\n" + line300 + "\r\nLAST\x1AHIDDEN\r\n");
    Result r = Pl(d, "parse @L.ZTO");
    EXPECT_TRUE(Has(r.out, "queue=ABCDE|FGHIJ|LAST|\r\n")) << r.out;
}

TEST(PlayerConfig, SectionsKeysAndValues) {
    Drive d("cfg");
    d.write("ZT.CFG",
            "IRQ=3\r\n"                          // before any section: ignored
            "[zt-sblaster]\r\n"
            "IRQ = 5 ; comment\r\n"
            "PortBase=$240\r\n"                  // a key followed by more letters
            "DMA=3x\r\n"                         // not a number: unchanged
            "HiSpeedDMA=nein\r\n"
            "[zt-play\r\n"                         // a header cut short selects the section
            "Volume=300\r\n"
            "Device='Sil''x' ; quoted\r\n"
            "ShellLoopMod=Falso\r\n"
            "LowQuality=T\r\n"                   // neither word: unchanged
            "SampleFreq=22222\r\n"
            "[ZT-PlayMod] ; comment\r\n"         // selects nothing
            "TicksPerSec=99\r\n"
            "[ZT-Misc]\r\n"
            "ShellPath=C:\\SUB\\RUN.EXE ; x\r\n"
            "ModPath='C:\\MODS' ; y\r\n"
            "[ZT-SBPro]\r\n"
            "MasterVol=[$408]\r\n"
            "Filter=Yes\r\n"
            "[ZT-DAC]\r\n"
            "Port=1000\r\n");
    // The session is kept, unlike in Pl, because the expected MasterVol is read from the same
    // machine's memory after the run.
    Session s(d);
    Result r = s.run("PLTEST.EXE", "cfg");
    // A value in brackets is read from memory: here the first printer port.
    EXPECT_TRUE(Has(r.out, "MasterVol=" + std::to_string(s.pc.machine().peek8(0x408)) + " ")) << r.out;
    EXPECT_TRUE(Has(r.out, "IRQ=5 Port=576 DMA=1 HiSpeedDMA=0")) << r.out;
    // In the file the volume is cut to one byte, 300 - 256 = 44, while the option /v:300 gives
    // 255.
    EXPECT_TRUE(Has(r.out, "Volume=44")) << r.out;
    EXPECT_TRUE(Has(r.out, "TicksPerSec=50")) << r.out;
    EXPECT_TRUE(Has(r.out, "ShellLoopMod=0 SampleFreq=22222")) << r.out;
    // Inside quotes a doubled quote stands for one, and the text after the closing quote is
    // ignored.
    EXPECT_TRUE(Has(r.out, "Device=[Sil'x]")) << r.out;
    EXPECT_TRUE(Has(r.out, "LowQuality=1")) << r.out;
    EXPECT_TRUE(Has(r.out, "ShellPath=[C:\\C] ")) << r.out;  // cut at the drive's colon: "C"
    // The quotes keep the drive's colon from ending the value, which is what happens to the
    // unquoted ShellPath above.
    EXPECT_TRUE(Has(r.out, "ModPath=[C:\\MODS]")) << r.out;
    EXPECT_TRUE(Has(r.out, "Filter=1 DacPort=1000")) << r.out;
}

TEST(PlayerConfig, FileOrderAndOwnName) {
    Drive d("cfgorder");
    d.write("SUB/X.CFG", "");
    d.write("ZT.CFG", "[ZT-SBlaster]\r\nIRQ=5\r\nDMA=0\r\n");
    d.write("PLTEST.CFG", "[ZT-SBlaster]\r\nIRQ=9\r\n[ZT-Misc]\r\nShellParams=  'a b' \r\n");
    // Both files are read, the one with the program's own name last: its IRQ=9 replaces the 5,
    // while DMA=0 from ZT.CFG remains. Blanks around the quoted ShellParams are dropped before the
    // quotes are.
    Result r = Pl(d, "cfg");
    EXPECT_TRUE(Has(r.out, "IRQ=9 Port=65535 DMA=0")) << r.out;
    EXPECT_TRUE(Has(r.out, "ShellParams=[a b]")) << r.out;
}

TEST(Paths, ExpandPath) {
    Drive d("expand");
    d.write("SUB/DEEP/F", "x");
    // The first part is the current directory, and the names to expand follow, split at "|"; the
    // first of them is empty. The files need not exist: results are upper-cased, "/" becomes "\",
    // and ".." stops at the root. A closing backslash is kept.
    Result r = Pl(d, "expand SUB\\DEEP||.|..|..\\..\\..|x\\..\\y|C:|a/b.mod|\\m\\.\\n\\|C:\\|nosuch\\|C:file");
    EXPECT_EQ(r.out,
              "[]=[C:\\SUB\\DEEP\\]\r\n"
              "[.]=[C:\\SUB\\DEEP]\r\n"
              "[..]=[C:\\SUB]\r\n"
              "[..\\..\\..]=[C:\\]\r\n"
              "[x\\..\\y]=[C:\\SUB\\DEEP\\Y]\r\n"
              "[C:]=[C:\\SUB\\DEEP\\]\r\n"
              "[a/b.mod]=[C:\\SUB\\DEEP\\A\\B.MOD]\r\n"
              "[\\m\\.\\n\\]=[C:\\M\\N\\]\r\n"
              "[C:\\]=[C:\\]\r\n"
              "[nosuch\\]=[C:\\SUB\\DEEP\\NOSUCH\\]\r\n"
              "[C:file]=[C:\\SUB\\DEEP\\FILE]\r\n");
}

TEST(PlayerMain, ChildGetsTheMemoryBack) {
    Drive d("mem");
    d.write("SONG.MOD", TinyModule());
    // The song is named twice so that the child runs twice within one stay of the player.
    Result r = RunPlayer(d, " /nb SONG SONG /d:Silence /sh:RESTEST.EXE mem");
    ASSERT_EQ(r.code, 0);
    // Two children, the same room for each: the player's block shrinks to its
    // used part before each child and regrows after it.
    ASSERT_EQ(r.out.size(), 2 * r.out.find("\r\n") + 4) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.size() / 2), r.out.substr(r.out.size() / 2));
    // The number starts after an eight-character label; both lines are already known to be equal,
    // so reading the first is enough.
    int kb = std::atoi(r.out.c_str() + 8);
    EXPECT_GT(kb, 450) << r.out;
}

// Standard input as a response file, typed on the keyboard; Ctrl-Break
// during the player's own DOS calls ends it with 255, its vectors put back.
TEST(PlayerMain, StandardInputAndCtrlBreak) {
    Drive d("stdin");
    {
        Session s(d);
        // A limit of 20 emulated seconds: should the player wait for keys that never come, the run
        // ends with 124 instead of hanging.
        s.pc.machine().setStopTime(20 * kPicosPerSecond, 124);
        KeyScript keys(s.pc.machine(), s.pc.keyboard());
        std::string err;
        // The typed line is "/nb x"; Ctrl+Z and Enter then end the input as they would at a DOS
        // prompt. The /nb arrives in time to suppress the banner.
        ASSERT_TRUE(keys.load("0.5:Slash,0.7:N,0.9:B,1.1:Space,1.3:X,1.5:Enter,1.7:Ctrl+Z,1.9:Enter", err)) << err;
        Result r = s.run("PELUMBRI.002", " @");
        EXPECT_EQ(r.code, 0);
        // The typed keys are echoed into the same output, so just its end is compared. Without
        // this check a shorter output would make the subtraction wrap round and substr throw.
        ASSERT_GE(r.out.size(), kNoSong.size());
        EXPECT_EQ(r.out.substr(r.out.size() - kNoSong.size()), kNoSong) << r.out;
        EXPECT_NE(r.out.find("/nb x"), std::string::npos) << r.out;
    }
    {
        Session s(d);
        s.pc.machine().setStopTime(20 * kPicosPerSecond, 124);
        std::vector<uint32_t> before(256);
        for (int v = 0; v < 256; ++v) before[size_t(v)] = s.vec(uint8_t(v)).dword();
        KeyScript keys(s.pc.machine(), s.pc.keyboard());
        std::string err;
        // One key is typed, but no Enter, so the break arrives while the player is still waiting
        // for its line.
        ASSERT_TRUE(keys.load("0.5:A,1.0:Ctrl+Break", err)) << err;
        Result r = s.run("PELUMBRI.002", " /nb @");
        EXPECT_EQ(r.code, 255);
        for (int v = 0; v < 256; ++v) EXPECT_EQ(s.vec(uint8_t(v)).dword(), before[size_t(v)]) << "vector " << v;
    }
}

// The time limit reached while the player reads standard input from inside a
// response file: unwinding closes that file through DOS, and the run still
// ends with the limit's code.
TEST(PlayerMain, TimeLimitWhileAResponseFileIsOpen) {
    Drive d("limit");
    // W.LST holds a lone "@", which reads standard input. No keys are scripted, so the player
    // waits there until the limit of one second is reached with W.LST still open.
    d.write("W.LST", "@\r\n");
    Session s(d);
    s.pc.machine().setStopTime(kPicosPerSecond, 124);
    EXPECT_EQ(s.run("PELUMBRI.002", " @W.LST").code, 124);
}

TEST(Runtime, FaultHandlersAndTextFiles) {
    Drive d("runtime");
    Session s(d);
    std::vector<uint32_t> before(256);
    for (int v = 0; v < 256; ++v) before[size_t(v)] = s.vec(uint8_t(v)).dword();
    // The child ends through a runtime error, not a normal exit, and the vectors must be put back
    // on that path too.
    Result r = s.run("RESTEST.EXE", "fault");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.out, "critical 3\r\nRuntime error 200.\r\n");
    for (int v = 0; v < 256; ++v) EXPECT_EQ(s.vec(uint8_t(v)).dword(), before[size_t(v)]) << "vector " << v;

    r = s.run("RESTEST.EXE", "write");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "write 0\r\nread [first line] 0\r\nmissing 2\r\n");
    // The 12 bytes are "first line" and its CR LF.
    EXPECT_EQ(fs::file_size(d.dir() / "OUT.TXT"), 12u + 602u);

    // A full disk: the short write is an error of the file's output.
    fs::remove(d.dir() / "OUT.TXT");
    // Session offers no way to change the configuration, so this machine is built by hand with the
    // same settings but no free disk space. OUT.TXT is removed first, so that the write needs new
    // space. The program reports error 101 in its text and still exits with 0.
    PcConfig full = Session::config(d, {});
    full.diskFree = 0;
    Pc pc(full);
    std::string out;
    pc.consoleSink = [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); };
    EXPECT_EQ(pc.run("RESTEST.EXE", "write"), 0);
    EXPECT_EQ(out.substr(0, 10), "write 101\r") << out;
}

// The response file the setup writes, as the launcher passes it: every song
// found and loaded, so the player itself prints nothing.
TEST(PlayerMain, TheShowsResponseFile) {
    Drive d("show");
    // Four songs, and below them four copies of the test child under the names the list starts, so
    // each group has both its parts.
    for (const char* m : {"PELUMBRI.003", "PELUMBRI.005", "PELUMBRI.008", "PELUMBRI.014"}) d.write(m, TinyModule());
    for (const char* p : {"PELUMBRI.004", "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.015"})
        d.copy(fs::path(PEL_TEST_DRIVE) / "player" / "RESTEST.EXE", p);
    d.write("PELUMBRI.ZTO",
            "; This file is generated by the Pelumbria setup program.\r\n"
            "\r\n"
            "/d:Silence\r\n"
            "/port:544\r\n"
            "/irq:7\r\n"
            "/dma:1\r\n"
            "/f:22000\r\n"
            "\r\n"
            "/nobf\r\n"
            "/v:80\r\n"
            "  pelumbri.003        /sh:pelumbri.004\r\n"
            "/ pelumbri.005        /sh:pelumbri.006\r\n"
            "/ pelumbri.008        /sh:pelumbri.007\r\n"
            "/ pelumbri.014 /v:128 /sh:pelumbri.015\r\n");
    // The options ahead of the first song hold for the whole list. Each later line begins with a
    // lone "/", which plays the song before it with its own child, and the end of the list plays
    // the last. Four probe reports in a row therefore mean four songs loaded and four children
    // run.
    Result r = RunPlayer(d, " /nb @PELUMBRI.ZTO");
    EXPECT_EQ(r.code, 0);
    std::string probe = "name=DemoZT v1.3a (beta)\r\nentry set rest zero\r\n";
    EXPECT_EQ(r.out, probe + probe + probe + probe);
}
