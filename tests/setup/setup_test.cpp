// The setup program on the machine: scripted keys in, console bytes, text
// memory, CRTC registers and the files it writes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keyboard.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "program_file.hpp"
#include "vga/vga.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kShipped[] = {"PELUMBRI.NFO", "PELUMBRI.EXE", "PELUMBRI.001", "PELUMBRI.002", "PELUMBRI.003",
                                "PELUMBRI.004", "PELUMBRI.005", "PELUMBRI.006", "PELUMBRI.007", "PELUMBRI.008",
                                "PELUMBRI.009", "PELUMBRI.010", "PELUMBRI.011", "PELUMBRI.012", "PELUMBRI.013",
                                "PELUMBRI.014", "PELUMBRI.015"};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A drive holding the setup, its notes and a file for every shipped name
// (stand-ins where the real one is not built), with the setup's size table
// written for this drive.
struct Drive {
    fs::path dir;
    std::string out;

    explicit Drive(const std::string& name) {
        dir = fs::path(TEST_WORK) / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : kShipped) {
            fs::path src = fs::path(SHOW_DIR) / f;
            if (fs::exists(src)) {
                fs::copy_file(src, dir / f);
            } else {
                std::ofstream(dir / f, std::ios::binary) << std::string(1000, 'x');
            }
        }
        writeSizes();
    }
    void writeSizes() {
        std::string cmd = std::string(TEXTGEN) + " sizes " + dir.string() + " " + (dir / "PELUMBRI.001").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // As the build does: the setup's digest is written anew over the table.
        std::string why;
        EXPECT_TRUE(pel::SealProgramFile((dir / "PELUMBRI.001").string(), why)) << why;
    }
    // Other notes, with the size table to match.
    void setNotes(const std::string& text) {
        std::ofstream(dir / "PELUMBRI.NFO", std::ios::binary | std::ios::trunc) << text;
        writeSizes();
    }

    int run(const std::string& keys, const std::string& machine = "") {
        pel::PcConfig cfg;
        cfg.showDir = dir.string();
        cfg.clock = "2026-03-01T12:00:00";
        if (!machine.empty()) {
            EXPECT_EQ(cfg.apply(machine), "");
        }
        pel::Pc pc(cfg);
        pc.consoleSink = [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
        // The scroll position of every frame shown.
        positions.clear();
        pc.vga().onFrame = [this](const pel::VgaFrame& f) {
            positions.push_back(f.startAddress / 80 * 16 + (f.presetRowScan & 0x1F));
        };
        pel::KeyScript script(pc.machine(), pc.keyboard());
        std::string err;
        if (!keys.empty()) {
            EXPECT_TRUE(script.load(keys, err)) << err;
        }
        pel::Machine& m = pc.machine();
        m.setStopTime(pel::Time(stopAt * double(pel::kPicosPerSecond)), 124);
        int code = pc.run("PELUMBRI.001");
        // Read back what the display shows: the scroll position and text memory.
        m.setStopTime(~pel::Time(0), 124);
        m.out8(0x3D4, 0x0C);
        int start = m.in8(0x3D5) << 8;
        m.out8(0x3D4, 0x0D);
        start |= m.in8(0x3D5);
        m.out8(0x3D4, 0x08);
        scrollPos = start / 80 * 16 + (m.in8(0x3D5) & 0x1F);
        text.resize(0x8000);  // all of colour text memory, 204 rows of 160 bytes
        m.readBlock(pel::FarPtr(0xB800, 0), text.data(), text.size());
        return code;
    }
    // Text memory row r (0-based, 160 bytes a row): characters and attributes.
    std::string rowChars(int r) const {
        std::string s;
        for (int c = 0; c < 80; ++c) s += text[size_t(r * 160 + 2 * c)];
        return s;
    }
    uint8_t attr(int r, int c) const { return uint8_t(text[size_t(r * 160 + 2 * c + 1)]); }

    double stopAt = 120;
    int scrollPos = -1;
    std::vector<int> positions;
    std::string text;
    bool has(const char* f) const { return fs::exists(dir / f); }
};

// Keys one every 0.3 s from `start`: "Down Down Enter" and so on.
std::string Keys(const std::string& names, double start = 2.0) {
    std::istringstream in(names);
    std::string script, k;
    for (double t = start; in >> k; t += 0.3) {
        if (!script.empty()) script += ',';
        script += std::to_string(t);
        script += ':';
        script += k;
    }
    return script;
}

const char kBanner[] = "Pelumbria - setup of sound and machine\r\n";

TEST(Setup, CleanRunWritesTheDefaultFiles) {
    Drive d("clean");
    EXPECT_EQ(d.run(Keys("Enter")), 0);
    EXPECT_EQ(d.out, std::string(kBanner) + "\r\n");
    EXPECT_EQ(Slurp(d.dir / "PELUMBRI.CFG"), std::string("\x04\x20\x4E\x20\x02\x07\x00\x01\x00", 9));
    EXPECT_EQ(Slurp(d.dir / "PELUMBRI.ZTO"),
              "; This file is generated by the Pelumbria setup program.\r\n\r\n"
              "/d:DMA-SB-Mono\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:20000\r\n\r\n/nobf\r\n/v:80\r\n"
              "  pelumbri.003        /sh:pelumbri.004\r\n"
              "/ pelumbri.005        /sh:pelumbri.006\r\n"
              "/ pelumbri.008        /sh:pelumbri.007\r\n"
              "/ pelumbri.014 /v:128 /sh:pelumbri.015\r\n");
}

// The transitions frame by frame: 66 positions, 400 six times, then falling
// ever faster to 10, each frame showing one of them or its mirror about 400.
TEST(Setup, TransitionsShowTheTablePositionsFrameByFrame) {
    std::vector<int> table;
    for (int speed = 0, pos = 400; pos > 0; ++speed) {
        table.push_back(pos);
        pos -= speed / 5;
    }
    ASSERT_EQ(table.size(), 66u);
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 12),
              (std::vector<int>{400, 400, 400, 400, 400, 400, 399, 398, 397, 396, 395, 393}));
    EXPECT_EQ(table.back(), 10);
    // Opening: the table backwards, every other frame mirrored, then rest at 0.
    // Closing ("Run the demo" at 2 s): 400, then the table forwards, mirrored alike, as
    // the flag has come back to where it started after 66 frames.
    std::vector<int> opening, closing = {400};
    for (int i = 65; i >= 0; --i) opening.push_back((65 - i) % 2 ? 800 - table[size_t(i)] : table[size_t(i)]);
    opening.push_back(0);
    // The last step's frame would follow the end of the program.
    for (int i = 0; i < 65; ++i) closing.push_back(i % 2 ? 800 - table[size_t(i)] : table[size_t(i)]);
    Drive d("transitions");
    EXPECT_EQ(d.run(Keys("Enter")), 0);
    const std::vector<int>& p = d.positions;
    auto at = std::search(p.begin(), p.end(), opening.begin(), opening.end());
    ASSERT_NE(at, p.end()) << "no opening transition";
    // Everything before it shows the text screen at 0.
    EXPECT_TRUE(std::all_of(p.begin(), at, [](int v) { return v == 0; }));
    auto rest = at + std::ptrdiff_t(opening.size());
    auto close = std::search(rest, p.end(), closing.begin(), closing.end());
    ASSERT_NE(close, p.end()) << "no closing transition";
    EXPECT_TRUE(std::all_of(rest, close, [](int v) { return v == 0; }));  // the menus, at 0
    EXPECT_EQ(close + std::ptrdiff_t(closing.size()), p.end());
}

TEST(Setup, OpeningTransitionLeavesTheScreenInPageZero) {
    Drive d("opened");
    d.stopAt = 1.9;
    EXPECT_EQ(d.run(""), 124);
    EXPECT_EQ(d.scrollPos, 0);
    EXPECT_EQ(d.text.substr(4000, 4000), std::string(4000, '\0'));  // page 1 blank
    EXPECT_EQ(d.rowChars(23).substr(0, 72),
              "Device: Plain SoundBlaster, Rate = 20000, Port 0220h, IRQ 7, DMA 1      ");
    EXPECT_EQ(d.attr(23, 0), 0x02);
    // The first main item is selected (white on black), the others white on brown.
    EXPECT_EQ(d.rowChars(9).substr(8, 21), "         Run the demo");
    EXPECT_EQ(d.attr(9, 8), 0x0F);
    EXPECT_EQ(d.attr(10, 8), 0x6F);
}

TEST(Setup, EveryMenuChoiceReachesBothFiles) {
    Drive d("choices");
    EXPECT_EQ(d.run(Keys("Down Enter Up Up Enter "          // Stereo SoundBlaster Pro
                         "Down Enter End Up Enter "         // 44000 Hz
                         "Down Enter Down Down Enter "      // port 240h
                         "Down Enter Up Enter "             // IRQ 5
                         "Down Enter Down Enter "           // DMA 3
                         "Home Enter")),
              0);
    EXPECT_EQ(Slurp(d.dir / "PELUMBRI.CFG"), std::string("\x02\xE0\xAB\x40\x02\x05\x00\x03\x00", 9));
    std::string zto = Slurp(d.dir / "PELUMBRI.ZTO");
    EXPECT_NE(zto.find("/d:DMA-SB-Stereo\r\n/port:576\r\n/irq:5\r\n/dma:3\r\n/f:44000\r\n"), std::string::npos) << zto;
}

TEST(Setup, WrapKeysAndAStoredValueNoMenuOffers) {
    Drive d("wrap");
    // Port 2C0h, IRQ 9: no menu item carries them; Esc keeps them.
    std::ofstream(d.dir / "PELUMBRI.CFG", std::ios::binary) << std::string("\x04\x20\x4E\xC0\x02\x09\x00\x01\x00", 9);
    // Up on the first main item wraps to "Exit to DOS"; Down wraps back to "Run the demo".
    EXPECT_EQ(d.run(Keys("Up Down Down Down Down Enter Esc Home Enter")), 0);
    EXPECT_EQ(Slurp(d.dir / "PELUMBRI.CFG"), std::string("\x04\x20\x4E\xC0\x02\x09\x00\x01\x00", 9));
}

TEST(Setup, EscAndExitToDosWriteNothing) {
    for (const char* keys : {"Esc", "End Enter"}) {
        Drive d("esc");
        EXPECT_EQ(d.run(Keys(keys)), 1) << keys;
        EXPECT_FALSE(d.has("PELUMBRI.CFG")) << keys;
        EXPECT_FALSE(d.has("PELUMBRI.ZTO")) << keys;
    }
}

TEST(Setup, ShippedFileMismatchesAreAskedAboutOneByOne) {
    Drive d("mismatch");
    fs::remove(d.dir / "PELUMBRI.003");
    const std::string size = std::to_string(fs::file_size(d.dir / "PELUMBRI.005"));
    std::ofstream(d.dir / "PELUMBRI.005", std::ios::binary | std::ios::app) << "xy";
    const std::string bigger = std::to_string(fs::file_size(d.dir / "PELUMBRI.005"));
    EXPECT_EQ(d.run(Keys("y n", 0.5)), 1);
    EXPECT_EQ(d.out.substr(0, sizeof kBanner - 1), kBanner);
    std::string rest = d.out.substr(sizeof kBanner - 1);
    const std::string first =
        "The file PELUMBRI.003 is required for the demo, but I can't see it.\r\n"
        " Do you still want to try the demo? (y/N)\r                                              \r\n";
    EXPECT_EQ(rest.substr(0, first.size()), first);
    EXPECT_NE(rest.find("The file PELUMBRI.005 should be " + size + " bytes, but is " + bigger + " bytes.\r\n"
                        " Do you still want to try the demo? (y/N)\r\n"),
              std::string::npos)
        << rest;
    EXPECT_FALSE(d.has("PELUMBRI.ZTO"));
}

// The time limit reached while the setup has files open or a DOS call under
// way: the run ends with the limit's code, whatever is being unwound.
TEST(Setup, TimeLimitEndsTheRunAtAnyPoint) {
    for (double t : {0.00004, 0.001}) {
        Drive d("limit");
        d.stopAt = t;
        EXPECT_EQ(d.run(""), 124) << t;
    }
}

// Free space below one whole cluster (512 bytes on a disk this small) is a
// full disk: the probe file does not fit, so no response file is cut short.
TEST(Setup, FullDiskEndsBeforeTheMachineTests) {
    for (const char* disk : {"disk=0,cpu=286", "disk=60", "disk=289", "disk=511"}) {
        Drive d("full");
        EXPECT_EQ(d.run(Keys("Enter"), disk), 1) << disk;
        EXPECT_EQ(d.out, std::string(kBanner) + "\r\n\r\nI need at least 2 clusters of disk space to run the demo.\r\n"
                                                "Reboot during the demo if you feel curious about it, but give me that "
                                                "space.\r\n")
            << disk;
        EXPECT_FALSE(d.has("PELUMBRI.ZTO")) << disk;
    }
    // Two clusters hold the settings and the whole response file.
    Drive d("twoclusters");
    EXPECT_EQ(d.run(Keys("Enter"), "disk=1024"), 0);
    EXPECT_EQ(fs::file_size(d.dir / "PELUMBRI.CFG"), 9u);
    EXPECT_EQ(fs::file_size(d.dir / "PELUMBRI.ZTO"), 289u);
}

TEST(Setup, MachineChecksRefuseOnTheDefaultAnswer) {
    const std::string erase = "\r                                              \r\n";
    struct Case {
        const char* machine;
        std::string message;
    } cases[] = {
        {"vga=0", "I think you don't have the required VGA card.\r\n Continue anyway? (y/N) \r\n"
                  "Go buy a cool ET-4000 or something like that.\r\n"},
        {"cpu=286", "I can't find a 386SX or higher in your machine. I need one.\r\n Continue anyway? (y/N) \r\n"
                    "Have a sad DOS (without a 386 it sure will be).\r\n"},
        {"v86=1", "You are running in protected mode (EMM386, QEMM, Windows, OS/2, DesqView).\r\n"
                  "It might slow down the demo or cause some flickery.\r\n Continue anyway? (Y/n) \r\n"
                  "Reboot with a clean DOS (you can use HIMEM).\r\n"},
    };
    for (const Case& c : cases) {
        Drive d("check");
        EXPECT_EQ(d.run(Keys(std::string(c.machine) == "v86=1" ? "n" : "Enter", 0.5), c.machine), 1) << c.machine;
        EXPECT_EQ(d.out, std::string(kBanner) + "\r\n" + erase + c.message) << c.machine;
    }
    Drive v86("v86ok");  // under a memory manager Enter goes on
    EXPECT_EQ(v86.run(Keys("Enter", 0.5) + "," + Keys("Enter", 3.0), "v86=1"), 0);
}

TEST(Setup, MemoryCheckGivesTheFreeAmount) {
    Drive d("memory");
    EXPECT_EQ(d.run(Keys("Enter", 0.5), "conv=512"), 1);
    const std::string head = "I need at least 560Kb of memory. You have about ";
    size_t at = d.out.find(head);
    ASSERT_NE(at, std::string::npos) << d.out;
    int kb = std::atoi(d.out.c_str() + at + head.size());
    EXPECT_GT(kb, 400);
    EXPECT_LT(kb, 512 + 47);
    EXPECT_NE(d.out.find("KB free.\r\n Continue anyway? (y/N) \r\nUse HIMEM"), std::string::npos) << d.out;
}

TEST(Setup, MouseWarningOnlyWithSilenceAndADriver) {
    const std::string keys = Keys("Down Enter Down Enter Home Enter");  // "No Sound", then run
    Drive with("mouse");
    EXPECT_EQ(with.run(keys + "," + Keys("Enter", 6.0), "mouse=1"), 0);
    EXPECT_NE(with.out.find("You have selected silent mode, but your mouse driver may cause conflicts.\r\n"
                            "If you experience any problems, you must remove the mouse driver.\r\n"
                            " Continue anyway? (Y/n) \r"),
              std::string::npos)
        << with.out;
    EXPECT_NE(Slurp(with.dir / "PELUMBRI.ZTO").find("/d:Silence\r\n"), std::string::npos);
    Drive without("nomouse");
    EXPECT_EQ(without.run(keys), 0);
    EXPECT_EQ(without.out, std::string(kBanner) + "\r\n");
}

TEST(Setup, CtrlBreakEndsWith255) {
    Drive atMenu("break");
    EXPECT_EQ(atMenu.run(Keys("Ctrl+Break")), 255);
    EXPECT_FALSE(atMenu.has("PELUMBRI.ZTO"));
    Drive atPrompt("breakprompt");
    EXPECT_EQ(atPrompt.run(Keys("Ctrl+Break", 0.5), "cpu=286"), 255);
}

TEST(Setup, MissingNotesEndBeforeTheBanner) {
    Drive d("nonotes");
    fs::remove(d.dir / "PELUMBRI.NFO");
    EXPECT_EQ(d.run(""), 1);
    EXPECT_EQ(d.out, "Pelumbria.Nfo not found, aborting...\r\nGet the full version of this demo!\r\n");
}

// Held PgDn runs the text to its end and no further: the last line painted
// stands in the bottom row.  The file has more lines than text memory holds
// (152 of them are painted), and with fewer the last line read is the end.
TEST(Setup, NotesScrollStopsAtTheLastPaintedLine) {
    const std::string open = Keys("Down Down Down Down Down Down Enter");  // "Notes of interest"
    struct Case {
        int fileLines;
        int lastRow;  // text row of the last line painted
    } cases[] = {{180, 203}, {152, 203}, {100, 151}};
    for (const Case& c : cases) {
        Drive d("notes_end" + std::to_string(c.fileLines));
        std::string text;
        for (int i = 1; i <= c.fileLines; ++i) text += " line " + std::to_string(i) + "\r\n";
        d.setNotes(text);
        d.stopAt = 12;
        EXPECT_EQ(d.run(open + ",5:PgDn/6"), 124) << c.fileLines;
        EXPECT_EQ(d.scrollPos, (c.lastRow - 24) * 16) << c.fileLines;
        EXPECT_EQ(d.rowChars(c.lastRow).substr(0, 9), " line " + std::to_string(c.lastRow - 51))
            << c.fileLines;
    }
}

TEST(Setup, NotesViewerPaintsScrollsAndKeepsItsPlace) {
    const std::string open = Keys("Down Down Down Down Down Down Enter");  // "Notes of interest"
    Drive inside("notes");
    inside.stopAt = 10;
    EXPECT_EQ(inside.run(open + ",7:PgDn/1"), 124);
    // Line 1 at text row 50, grey from column 2; the file's lines follow.
    EXPECT_EQ(inside.rowChars(50),
              " Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit ");
    EXPECT_EQ(inside.attr(50, 0), 0x00);
    EXPECT_EQ(inside.attr(50, 1), 0x08);
    EXPECT_EQ(inside.rowChars(52).substr(0, 10), " PELUMBRIA");
    EXPECT_EQ(inside.attr(52, 1), 0x08);
    int green = -1, yellow = -1, white = -1;
    for (int r = 52; r < 200; ++r) {
        std::string row = inside.rowChars(r);
        if (green < 0 && row.rfind("- ", 0) == 0) green = r;
        if (yellow < 0 && row.rfind("         PELUMBRI.EXE:", 0) == 0) yellow = r;
        if (white < 0 && row.rfind("                Pelumbria is", 0) == 0) white = r;
    }
    ASSERT_GT(green, 0);
    EXPECT_EQ(inside.attr(green, 0), 0x0A);
    ASSERT_GT(yellow, 0);
    EXPECT_EQ(inside.attr(yellow, 8), 0x00);   // leading blanks
    EXPECT_EQ(inside.attr(yellow, 9), 0x0E);   // the key in yellow ...
    EXPECT_EQ(inside.attr(yellow, 21), 0x0E);  // ... up to and with its colon
    EXPECT_EQ(inside.attr(yellow, 23), 0x03);  // then cyan
    EXPECT_EQ(inside.attr(yellow, 79), 0x03);
    ASSERT_GT(white, 0);
    EXPECT_EQ(inside.attr(white, 16), 0x0F);
    EXPECT_GT(inside.scrollPos, 800);  // PgDn moved the text on

    // Leave with Esc (it does not reach the menu), open again: the viewer
    // comes back to where it was left.
    Drive again("notes2");
    again.stopAt = 20;
    EXPECT_EQ(again.run(open + ",7:PgDn/1,10:Esc,13.5:Enter"), 124);
    EXPECT_EQ(again.scrollPos, inside.scrollPos);
}

TEST(Setup, ShippedSizeTableMatchesTheBuiltSet) {
    std::string setup = Slurp(fs::path(SHOW_DIR) / "PELUMBRI.001");
    size_t at = setup.find(std::string("PELUMBRIA:SIZES\0", 16));
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 17; ++i) {
        int32_t v = 0;
        std::memcpy(&v, setup.data() + at + 16 + 4 * i, 4);
        std::error_code ec;
        auto size = fs::file_size(fs::path(SHOW_DIR) / kShipped[i], ec);
        EXPECT_EQ(v, ec ? -1 : int32_t(size)) << kShipped[i];
    }
}

}  // namespace
