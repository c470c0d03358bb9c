// The host program refuses what it cannot do before it runs anything: exit
// code 2 and one message that names the option and the value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the host program as a child process and checks how it ends. One shell command starts it;
// its exit code and stderr come back in a small result, which the test compares with a table of
// bad options. A last run with good options shows that the refusals come from the bad values. The
// calls share their output files, so two of them must not run at the same time.
struct HostRun {
    int code = -1;
    std::string err;
};

HostRun Host(const std::string& args, const std::string& env = "") {
    fs::path work = fs::path(PEL_HOST_WORK) / "run";
    fs::create_directories(work);
    // The env text stands in front of the program, so its setting holds for this one command and
    // not for the test itself. The args come last, so a case's own --until follows the default of
    // 5.
    std::string cmd = env + " '" + std::string(PEL_HOST_PROGRAM) + "' --headless --until 5 " + args + " > '" +
                      (work / "out").string() + "' 2> '" + (work / "err").string() + "'";
    int st = std::system(cmd.c_str());
    HostRun r;
    // -1 marks a child that did not exit by itself, such as one killed by a signal.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream f(work / "err");
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    return r;
}

TEST(HostOptions, RefusedBeforeTheRun) {
    const std::string drive = std::string("--show '") + PEL_VGA_DRIVE + "' ";
    const std::string file = (fs::path(PEL_VGA_DRIVE) / "VGATEXT.EXE").string();
    const fs::path frames = fs::path(PEL_HOST_WORK) / "frames";
    struct Case {
        std::string args;
        std::string says;  // a part of the first line on stderr
        std::string env;
    } cases[] = {
        {"--until inf VGATEXT.EXE", "--until needs a number of seconds"},
        {"--until 2e7 VGATEXT.EXE", "--until needs a number of seconds"},
        {"--until 1e300 VGATEXT.EXE", "--until needs a number of seconds"},
        {"--shot 1e300:x.png VGATEXT.EXE", "--shot needs a time in seconds"},
        {"--screen inf:x.txt VGATEXT.EXE", "--screen needs a time in seconds"},
        {"--machine foo=bar VGATEXT.EXE", "unknown machine setting 'foo' (the settings are cpu, v86,"},
        {"--machine cpu=386,sbrq=5 VGATEXT.EXE", "unknown machine setting 'sbrq'"},
        {"--show /no/such/dir VGATEXT.EXE", "--show /no/such/dir: no such directory"},
        {"--show '" + file + "' VGATEXT.EXE", "--show " + file + ": not a directory"},
        {"--wav '' VGATEXT.EXE", "--wav needs a name"},
        {"--record '' VGATEXT.EXE", "--record needs a name"},
        {"--frames '' VGATEXT.EXE", "--frames needs a name"},
        {"--show '' VGATEXT.EXE", "--show needs a name"},
        {"--record '" + (fs::path(PEL_HOST_WORK) / "x.mp4").string() + "' VGATEXT.EXE",
         "--record: ffmpeg is not on the PATH", "env PATH=/nonexistent"},
        {"--frames /proc VGATEXT.EXE", "--frames: cannot write into /proc"},
    };
    for (const Case& c : cases) {
        // A case that brings its own --show must not get the test drive in front of it as well.
        HostRun r = Host(c.args.find("--show") == std::string::npos ? drive + c.args : c.args, c.env);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
        // Without a newline, find gives npos and substr takes the whole text.
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
    // The same drive and options, with nothing wrong, run.
    fs::remove_all(frames);
    EXPECT_EQ(Host(drive + "--frames '" + frames.string() + "' VGATEXT.EXE").code, 0);
    // The directory was removed just before this run, so the frame must come from it.
    EXPECT_TRUE(fs::exists(frames / "frame000000.png"));
    EXPECT_FALSE(fs::exists(frames / ".pelumbria-write-test"));
}

}  // namespace
