// The launcher and the part sequencer on the machine, with stand-ins for
// their children that log what they saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc.hpp"

namespace fs = std::filesystem;

namespace {

struct Drive {
    fs::path dir;

    Drive(const std::string& name, const std::vector<std::string>& children) {
        dir = fs::path(TEST_WORK) / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* own : {"PELUMBRI.EXE", "PELUMBRI.007"})
            fs::copy_file(fs::path(SHOW_DIR) / own, dir / own);
        for (const std::string& ext : children)
            fs::copy_file(fs::path(STANDIN_DIR) / ("PELUMBRI." + ext), dir / ("PELUMBRI." + ext));
    }
    void order(const std::string& ext, const std::string& what) const {
        std::ofstream(dir / (ext + ".DO"), std::ios::binary) << what;
    }
    // Without a LOG.TXT the stream yields no lines and the result is empty, which is how a test
    // sees that no child ran.
    std::vector<std::string> log() const {
        std::ifstream in(dir / "LOG.TXT", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
        }
        return lines;
    }
    // The first word of each log line: which children ran, in order.
    std::string ran() const {
        std::string s;
        for (const std::string& l : log()) {
            if (!s.empty()) s += ' ';
            s += l.substr(0, l.find(' '));
        }
        return s;
    }
    int run(const std::string& program) const {
        pel::PcConfig cfg;
        cfg.showDir = dir.string();
        pel::Pc pc(cfg);
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
        return pc.run(program);
    }
    // Mutable because run is const, yet its console sink appends here.
    mutable std::string out;
};

TEST(Launcher, SetupZeroRunsThePlayerOnTheResponseFileThenErasesIt) {
    Drive d("ok", {"001", "002"});
    d.order("002", "1");  // the player's own exit code is not looked at
    EXPECT_EQ(d.run("PELUMBRI.EXE"), 0);
    auto log = d.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 19), "001 tail=[] zto=0 b");
    EXPECT_EQ(log[1].substr(0, 38), "002 tail=[ /nb @PELUMBRI.ZTO] zto=1 bl");
    EXPECT_FALSE(fs::exists(d.dir / "PELUMBRI.ZTO"));
    EXPECT_EQ(d.out, "");  // the launcher prints nothing
}

TEST(Launcher, AnyOtherSetupOutcomeSkipsThePlayer) {
    struct Case {
        const char* name;
        const char* order;
    } cases[] = {{"exit1", "1"}, {"exit255", "B"}};
    for (const Case& c : cases) {
        Drive d(c.name, {"001", "002"});
        d.order("001", c.order);
        EXPECT_EQ(d.run("PELUMBRI.EXE"), 0) << c.name;
        EXPECT_EQ(d.ran(), "001") << c.name;
    }
    // With no setup on the drive, the launcher must still return 0 and start no player.
    Drive missing("nosetup", {"002"});
    EXPECT_EQ(missing.run("PELUMBRI.EXE"), 0);
    EXPECT_EQ(missing.ran(), "");
}

TEST(Launcher, MissingPlayerStillErasesTheResponseFile) {
    Drive d("noplayer", {"001"});
    EXPECT_EQ(d.run("PELUMBRI.EXE"), 0);
    EXPECT_EQ(d.ran(), "001");
    EXPECT_FALSE(fs::exists(d.dir / "PELUMBRI.ZTO"));
}

TEST(Launcher, ChildrenGetNearlyAllConventionalMemory) {
    Drive d("memory", {"001", "002"});
    EXPECT_EQ(d.run("PELUMBRI.EXE"), 0);
    for (const std::string& l : d.log()) {
        // Both numbers count paragraphs of 16 bytes: 0x9000 is 576 KB of the 640, and 0x100 is 4
        // KB.
        unsigned block = 0, free = 0;
        ASSERT_EQ(std::sscanf(l.c_str() + l.find("block="), "block=%u free=%u", &block, &free), 2) << l;
        EXPECT_GT(block, 0x9000u) << l;  // of 640 KB, all but DOS and the launcher
        EXPECT_LT(free, 0x100u) << l;    // the child got the largest block
    }
}

// 010 ends with 3, 012 through int 23h, and 011 is not there; 013 in the log shows that none of
// these stopped the sequence.
TEST(Sequencer, RunsFivePartsInOrderIgnoringFailures) {
    Drive d("seq", {"009", "010", "012", "013"});  // 011 missing
    d.order("010", "3");
    d.order("012", "B");
    EXPECT_EQ(d.run("PELUMBRI.007"), 0);
    EXPECT_EQ(d.ran(), "009 010 012 013");
    for (const std::string& l : d.log()) EXPECT_NE(l.find("tail=[]"), std::string::npos) << l;
}

}  // namespace
