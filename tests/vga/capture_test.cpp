// The host program's capture options: --screen and --shot at the end of a
// run and at a time, --frames with --frame-step, on test programs.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.hpp"

namespace fs = std::filesystem;

namespace {

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
    }
};

bool ReadPng(const fs::path& path, Png& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    out.width = int(img.width);
    out.height = int(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr);
    png_image_free(&img);
    return ok;
}

// A frame of `width` x `height` pixels all of index `pixel`, every line
// under one palette (all black until set).
pel::VgaFrame FlatFrame(int width, int height, uint8_t pixel) {
    pel::VgaFrame f;
    f.width = width;
    f.height = height;
    f.pixels.assign(size_t(width) * size_t(height), pixel);
    f.linePalette.assign(size_t(height), 0);
    f.palettes.push_back({});
    return f;
}

// What VGATEXT.EXE leaves: its first line in the text capture, and in the
// 720 x 400 shot the left stem of the 'H' at the top left lit in light grey.
void ExpectHelloScreen(const std::string& screen, const fs::path& png) {
    ASSERT_EQ(screen.size(), size_t(25 * 81));
    EXPECT_EQ(screen.substr(0, 81), "Hello from DOS" + std::string(66, ' ') + "\n");
    Png p;
    ASSERT_TRUE(ReadPng(png, p));
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 400);
    bool lit = false;
    for (int y = 0; y < 16; ++y) lit |= p.at(0, y) == 0xAAAAAA;
    EXPECT_TRUE(lit);
    EXPECT_EQ(p.at(719, 399), 0u);
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(PEL_VGA_FAILED_DIR) / ("capture_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    int run(const std::string& args) {
        std::string cmd = std::string(PEL_HOST_PROGRAM) + " --headless --until 20 --show " + PEL_VGA_DRIVE + " " + args +
                          " > " + (dir / "stdout").string() + " 2> " + (dir / "stderr").string();
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The kinds of the streams in a media file, one a line.
    std::string streams(const fs::path& p) {
        std::string cmd = "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + p.string() + "'";
        FILE* f = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (f && std::fgets(buf, sizeof buf, f)) out += buf;
        if (f) pclose(f);
        return out;
    }
    fs::path dir;
};

TEST_F(CaptureTest, TextWrittenThroughDosShowsInScreenAndShot) {
    fs::path txt = dir / "end.txt", png = dir / "end.png";
    ASSERT_EQ(run("--screen end:" + txt.string() + " --shot end:" + png.string() + " VGATEXT.EXE"), 0)
        << slurp(dir / "stderr");
    EXPECT_EQ(slurp(dir / "stdout"), "Hello from DOS\r\nSecond line \xC4\xC4\r\n");
    std::string screen = slurp(txt);
    ExpectHelloScreen(screen, png);
    EXPECT_EQ(screen.substr(81, 15), "Second line \xC4\xC4 ");
}

// Before the first frame is complete, the screen shows the text mode the BIOS
// set at power-on with what the program wrote into it: a program that ends
// within its first frame, and a capture at a time within that frame.
TEST_F(CaptureTest, CapturesWithinTheFirstFrameShowTheTextScreen) {
    for (std::string when : {"end", "0.005"}) {
        SCOPED_TRACE(when);
        fs::path txt = dir / "first.txt", png = dir / "first.png";
        fs::remove(txt);
        fs::remove(png);
        std::string program = when == "end" ? " VGATEXT.EXE quick" : " VGATEXT.EXE";
        ASSERT_EQ(run("--screen " + when + ":" + txt.string() + " --shot " + when + ":" + png.string() + program), 0)
            << slurp(dir / "stderr");
        EXPECT_EQ(slurp(dir / "stderr"), "");
        ExpectHelloScreen(slurp(txt), png);
    }
}

// At the end the screen as it stays is drawn whole from the display state
// then, not the last frame or one begun in another mode: after Esc in the
// setup (which sets mode 3 before it ends), after the fire part alone and
// after the whole show (both leave mode 3 with blank text memory), the text
// screen is 25 blank rows and the shot a 720 x 400 text frame with nothing
// lit but at most the cursor.
TEST_F(CaptureTest, EndCapturesShowTheScreenAsItStays) {
    const fs::path show = dir / "show";
    fs::copy(PEL_SHOW_DIR, show, fs::copy_options::recursive);
    struct Case {
        const char* keys;
        const char* program;
        int code;
    } cases[] = {
        {"6:Esc", "PELUMBRI.001", 1},
        {"5:Space,6:Space", "PELUMBRI.015", 0},
        {"6:Enter", "PELUMBRI.EXE", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        fs::path txt = dir / "end.txt", png = dir / "end.png";
        fs::remove(txt);
        fs::remove(png);
        std::string cmd = std::string(PEL_HOST_PROGRAM) + " --headless --until 1000 --show " + show.string() +
                          " --keys " + c.keys + " --screen end:" + txt.string() + " --shot end:" + png.string() + " " +
                          c.program + " > " + (dir / "stdout").string() + " 2> " + (dir / "stderr").string();
        int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st));
        ASSERT_EQ(WEXITSTATUS(st), c.code) << slurp(dir / "stderr");
        EXPECT_EQ(slurp(dir / "stderr"), "");
        std::string blank;
        for (int row = 0; row < 25; ++row) blank += std::string(80, ' ') + "\n";
        EXPECT_EQ(slurp(txt), blank);
        Png p;
        ASSERT_TRUE(ReadPng(png, p));
        EXPECT_EQ(p.width, 720);
        EXPECT_EQ(p.height, 400);
        int lit = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) lit += p.at(x, y) != 0;
        EXPECT_LE(lit, 9 * 2) << "more than a cursor is lit";
    }
}

TEST_F(CaptureTest, GraphicsFrameInShotAndFrames) {
    fs::path png = dir / "end.png", frames = dir / "frames";
    ASSERT_EQ(run("--shot end:" + png.string() + " --frames " + frames.string() + " --frame-step 2 VGADRAW.EXE"), 0)
        << slurp(dir / "stderr");
    Png p;
    ASSERT_TRUE(ReadPng(png, p));
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(p.at(30, 30), 0xFFFFFFu);   // pixel (15, 15): the box
    EXPECT_EQ(p.at(100, 100), 0xAA0000u);  // colour 4
    EXPECT_EQ(p.at(19, 19), 0xAA0000u);    // pixel (9, 9): just outside
    int n = 0;
    for (const auto& e : fs::directory_iterator(frames)) n += e.path().extension() == ".png";
    EXPECT_GE(n, 1);
}

// Without a capture that needs it no frame is drawn; frames and shots taken
// after frames that were not drawn are exactly those of a run that drew
// every frame: a split screen with panning, start address and palette
// changes, and text with blinking cells and a moving cursor.
TEST_F(CaptureTest, FramesTakenAfterSkippedOnesAreExact) {
    for (std::string tail : {"", " t"}) {
        SCOPED_TRACE("VGAFRAME.EXE" + tail);
        fs::path all = dir / "all", some = dir / "some";
        fs::remove_all(all);
        fs::remove_all(some);
        std::string shotAll = (dir / "shot_all.png").string(), shotAlone = (dir / "shot_alone.png").string();
        ASSERT_EQ(run("--frames " + all.string() + " --shot 0.73:" + shotAll + " VGAFRAME.EXE" + tail), 0)
            << slurp(dir / "stderr");
        ASSERT_EQ(run("--frames " + some.string() + " --frame-step 7 VGAFRAME.EXE" + tail), 0) << slurp(dir / "stderr");
        ASSERT_EQ(run("--shot 0.73:" + shotAlone + " VGAFRAME.EXE" + tail), 0) << slurp(dir / "stderr");
        int taken = 0;
        for (const auto& e : fs::directory_iterator(some)) {
            ++taken;
            EXPECT_TRUE(slurp(e.path()) == slurp(all / e.path().filename())) << e.path().filename();
        }
        EXPECT_GE(taken, 10);
        EXPECT_TRUE(slurp(shotAlone) == slurp(shotAll));
        // The frames differ from one another, so equal files mean something.
        EXPECT_TRUE(slurp(all / "frame000030.png") != slurp(all / "frame000031.png"));
    }
}

TEST_F(CaptureTest, RecordingWithAndWithoutSound) {
    fs::path mp4 = dir / "draw.mp4";
    ASSERT_EQ(run("--record " + mp4.string() + " VGADRAW.EXE"), 0) << slurp(dir / "stderr");
    std::string v = slurp(mp4);
    ASSERT_GT(v.size(), 100u);
    EXPECT_EQ(v.substr(4, 4), "ftyp");
    EXPECT_EQ(streams(mp4).substr(0, 6), "video\n");
    EXPECT_FALSE(fs::exists(dir / "draw.mp4.video.mp4"));

    // With a sound track given as the frames come: one second of 8-bit
    // silence, in pieces.
    const std::vector<uint8_t> quiet(22050, 0x80);
    pel::Recorder rec((dir / "sound.mp4").string());
    std::string err;
    ASSERT_TRUE(rec.open(err)) << err;
    pel::VgaFrame f = FlatFrame(320, 400, 1);
    f.palettes[0][1] = 0x00FF00;
    for (int i = 1; i <= 70; ++i) {
        f.time = pel::Time(i) * pel::kPicosPerSecond / 70;
        rec.frame(f);
        rec.sound(1, 22050, quiet.data() + 315 * (i - 1), 315);
    }
    EXPECT_EQ(rec.close(), "");
    EXPECT_EQ(streams(dir / "sound.mp4"), "video\naudio\n");
    EXPECT_FALSE(fs::exists(dir / "sound.mp4.video.mp4"));
    EXPECT_FALSE(fs::exists(dir / "sound.mp4.sound.m4a"));
    EXPECT_GE(rec.framesWritten(), 70u);
}

// Every output frame shows the frame that was on screen at its time, also
// where frames repeat (not sent again) for one output frame or many and
// where a frame shows for one output frame only; none is lost or added.
TEST_F(CaptureTest, RecordingShowsEachFrameAtItsTime) {
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    // Source frame i, complete at i / 60 s, in colour kinds[i]: runs of
    // one, two and many frames.
    const std::vector<int> kinds = {0, 1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 1, 1, 0, 2, 0, 0, 0, 1, 2, 1, 1, 1, 1, 1, 1, 0};
    pel::VgaFrame f = FlatFrame(320, 200, 0);
    const fs::path mp4 = dir / "times.mp4";
    pel::Recorder rec(mp4.string());
    std::string err;
    ASSERT_TRUE(rec.open(err)) << err;
    std::vector<pel::Time> times;
    for (size_t i = 0; i < kinds.size(); ++i) {
        f.time = pel::Time(i + 1) * pel::kPicosPerSecond / 60;
        f.palettes[0][0] = colours[kinds[i]];
        times.push_back(f.time);
        rec.frame(f);
    }
    ASSERT_EQ(rec.close(), "");
    // Output frame n starts at n / 70.086 s and shows the last frame complete
    // by then (black before the first).
    std::vector<int> expected;
    for (uint64_t n = 0; n < rec.framesWritten(); ++n) {
        const pel::Time at = pel::Time((unsigned __int128)n * pel::kPicosPerSecond * pel::Recorder::kRateDen /
                                       pel::Recorder::kRateNum);
        int kind = -1;
        for (size_t i = 0; i < times.size() && times[i] <= at; ++i) kind = kinds[i];
        expected.push_back(kind);
    }
    std::vector<int> got;
    FILE* p = popen(("ffmpeg -v error -i '" + mp4.string() + "' -vf scale=4:3 -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    ASSERT_NE(p, nullptr);
    uint8_t px[4 * 3 * 3];
    while (std::fread(px, 1, sizeof px, p) == sizeof px) {
        const uint8_t* c = px + (1 * 4 + 1) * 3;
        int kind = -1;
        for (int k = 0; k < 3; ++k)
            if (c[k] > 160 && c[(k + 1) % 3] < 90 && c[(k + 2) % 3] < 90) kind = k;
        if (c[0] < 40 && c[1] < 40 && c[2] < 40) kind = -1;
        got.push_back(kind);
    }
    pclose(p);
    EXPECT_GT(expected.size(), kinds.size());
    EXPECT_EQ(got, expected);
}

// The recording is square pixels at 4:3 that any player shows right, and a
// one-dot line keeps its colour through the colour subsampling: a text
// screen's red lines on cyan (as the setup draws its box), one dot wide and
// one scan line tall at several positions, decode as red.
TEST_F(CaptureTest, RecordingIsSquarePixelsAt4To3AndOneDotLinesKeepTheirColour) {
    // Lines at several phases of the output grid: vertical ones in the lower
    // left, horizontal ones in the upper right.
    const int columns[] = {100, 201, 302}, rows[] = {100, 141, 182};
    pel::VgaFrame f = FlatFrame(720, 400, 0);
    f.text = true;
    for (int x : columns)
        for (int y = 250; y < 400; ++y) f.pixels[size_t(y) * 720 + size_t(x)] = 1;
    for (int y : rows)
        for (int x = 400; x < 700; ++x) f.pixels[size_t(y) * 720 + size_t(x)] = 1;
    f.palettes[0][0] = 0x00AAAA;
    f.palettes[0][1] = 0xAA0000;
    const fs::path mp4 = dir / "lines.mp4";
    {
        pel::Recorder rec(mp4.string());
        std::string err;
        ASSERT_TRUE(rec.open(err)) << err;
        for (int i = 1; i <= 35; ++i) {
            f.time = pel::Time(i) * pel::kPicosPerSecond / 70;
            rec.frame(f);
        }
        ASSERT_EQ(rec.close(), "");
    }
    std::string probe;
    {
        std::string cmd = "ffprobe -v error -select_streams v -show_entries stream=width,height,sample_aspect_ratio "
                          "-of csv=p=0 '" + mp4.string() + "'";
        FILE* pp = popen(cmd.c_str(), "r");
        char buf[256];
        while (pp && std::fgets(buf, sizeof buf, pp)) probe += buf;
        if (pp) pclose(pp);
    }
    // 4:3 in square pixels: no sample aspect, or 1:1.
    EXPECT_TRUE(probe == "1440,1080,N/A\n" || probe == "1440,1080,1:1\n") << probe;
    const fs::path png = dir / "lines.png";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + mp4.string() + "' -vf 'select=eq(n\\,20)' -frames:v 1 '" +
                           png.string() + "'").c_str()),
              0);
    Png p;
    ASSERT_TRUE(ReadPng(png, p));
    ASSERT_EQ(p.width, 1440);
    ASSERT_EQ(p.height, 1080);
    // Red: the red component well above green and blue.  Mixed with the cyan
    // around it, a line that loses its colour goes grey.
    auto redness = [](uint32_t c) { return int(c >> 16) - std::max(int(c >> 8 & 255), int(c & 255)); };
    auto expectRed = [&](uint32_t c, const std::string& what) {
        EXPECT_GT(int(c >> 16), 100) << what << std::hex << " " << c;
        EXPECT_GT(redness(c), 60) << what << std::hex << " " << c;
    };
    // The reddest pixel across each vertical line and down each horizontal one.
    for (int x : columns) {
        uint32_t best = 0;
        for (int ox = 2 * x - 2; ox <= 2 * x + 3; ++ox)
            if (redness(p.at(ox, 900)) > redness(best)) best = p.at(ox, 900);
        expectRed(best, "column " + std::to_string(x));
    }
    for (int y : rows) {
        uint32_t best = 0;
        for (int oy = y * 1080 / 400 - 2; oy <= (y + 1) * 1080 / 400 + 2; ++oy)
            if (redness(p.at(1100, oy)) > redness(best)) best = p.at(1100, oy);
        expectRed(best, "row " + std::to_string(y));
    }
}

// The real-time path with SDL's offscreen video driver standing in for a
// display: the window opens, frames are presented, the run ends at its limit.
TEST_F(CaptureTest, RealTimeWindowRunsOnAnOffscreenDisplay) {
    fs::path png = dir / "win.png";
    // SDL's video and GL libraries keep allocations to the end: no leak report.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=offscreen DISPLAY=:0 " + std::string(PEL_HOST_PROGRAM) + " --until 0.3 --show " +
                      PEL_VGA_DRIVE + " --shot end:" + png.string() + " VGADRAW.EXE > " + (dir / "stdout").string() +
                      " 2> " + (dir / "stderr").string();
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(dir / "stderr");
    Png p;
    ASSERT_TRUE(ReadPng(png, p));
    EXPECT_EQ(p.at(30, 30), 0xFFFFFFu);
}

TEST_F(CaptureTest, BadCaptureArgumentsAreRefused) {
    EXPECT_EQ(run("--shot nowhere VGATEXT.EXE"), 2);
    EXPECT_EQ(run("--screen x:y.txt VGATEXT.EXE"), 2);
    EXPECT_EQ(run("--frame-step 0 VGATEXT.EXE"), 2);
    EXPECT_EQ(run("--machine vga=7 VGATEXT.EXE"), 2);
    // A screen asked for in graphics mode is reported; the run's code stays.
    EXPECT_EQ(run("--screen end:" + (dir / "g.txt").string() + " VGADRAW.EXE"), 0);
    EXPECT_NE(slurp(dir / "stderr").find("not in a text mode"), std::string::npos);
}

}  // namespace
