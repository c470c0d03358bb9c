// The BIOS on a whole PC: the test body acts as the program, calling
// interrupts and idling on the machine while scripted keys and the timer run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bios.hpp"
#include "keyboard.hpp"
#include "keys.hpp"
#include "pc.hpp"
#include "pic.hpp"

namespace pel {
namespace {

constexpr Time kSec = kPicosPerSecond;
Time Seconds(double s) { return Time(s * double(kSec)); }

struct Rig {
    std::unique_ptr<Pc> pc;
    std::unique_ptr<KeyScript> keys;
    Machine* m = nullptr;
    Timer wake{[] {}};  // ends an idle wait exactly at the time a test runs to

    explicit Rig(const std::string& machine = "clock=2024-01-01T00:00:00") {
        PcConfig cfg;
        cfg.showDir = testing::TempDir();
        EXPECT_EQ(cfg.apply(machine), "");
        pc = std::make_unique<Pc>(cfg);
        m = &pc->machine();
        keys = std::make_unique<KeyScript>(*m, pc->keyboard());
        m->addTimer(&wake);
    }
    ~Rig() {
        keys.reset();
        m->removeTimer(&wake);
    }

    void script(const std::string& s) {
        std::string err;
        ASSERT_TRUE(keys->load(s, err)) << err;
    }
    void runUntil(Time t) {
        m->arm(wake, t);
        m->Sti();
        while (m->now() < t) m->Idle();
    }
    uint16_t readKey() {
        Regs r;
        r.ah = 0x00;
        m->Int(0x16, r);
        return r.ax;
    }
    bool peekKey(uint16_t& key) {
        Regs r;
        r.ah = 0x01;
        m->Int(0x16, r);
        key = r.ax;
        return !r.zf();
    }
    // Every key that arrives until `t`, as a program polling int 16h sees them.
    std::vector<uint16_t> keysUntil(Time t) {
        std::vector<uint16_t> got;
        m->arm(wake, t);
        m->Sti();
        while (m->now() < t) {
            uint16_t k;
            if (peekKey(k)) got.push_back(readKey());
            else m->Idle();
        }
        return got;
    }
    uint8_t bda8(uint16_t off) { return static_cast<Cpu&>(*m).rd8(0x40, off); }
    uint32_t bda32(uint16_t off) { return static_cast<Cpu&>(*m).rd32(0x40, off); }
    FarPtr hook(uint8_t vec, std::function<void(Regs&)> fn) {
        FarPtr p = m->registerMachineCallback([fn](Regs& r, std::span<const uint16_t>) { fn(r); }, "test hook");
        SetVector(*m, vec, p);
        return p;
    }
};

TEST(BiosKeyboard, ScriptedKeysGiveBiosKeyCodes) {
    Rig rig;
    rig.script("0.3:a,0.4:Shift+b,0.5:Enter,0.6:Up,0.7:Ctrl+Left,0.8:F1,0.9:Esc,1.0:Alt+x,1.1:Ctrl+c,1.2:5,"
               "1.3:Shift+F2,1.4:Del,1.5:Space,1.6:Backspace,1.7:Tab,1.8:Shift+Tab,1.9:PgDn,2.0:F12");
    // A read with an empty buffer waits, with interrupts on, for the first key.
    EXPECT_EQ(rig.readKey(), 0x1E61);
    EXPECT_GE(rig.m->now(), Seconds(0.3));
    EXPECT_LT(rig.m->now(), Seconds(0.31));
    uint16_t k = 0;
    EXPECT_FALSE(rig.peekKey(k));
    std::vector<uint16_t> got = rig.keysUntil(Seconds(2.5));
    std::vector<uint16_t> want = {0x3042, 0x1C0D, 0x4800, 0x7300, 0x3B00, 0x011B, 0x2D00, 0x2E03, 0x0635,
                                  0x5500, 0x5300, 0x3920, 0x0E08, 0x0F09, 0x0F00, 0x5100, 0x8600};
    EXPECT_EQ(got, want);
    // Function 01h leaves the key in the buffer.
    rig.script("3.0:z");
    rig.runUntil(Seconds(3.5));
    ASSERT_TRUE(rig.peekKey(k));
    EXPECT_EQ(k, 0x2C7A);
    ASSERT_TRUE(rig.peekKey(k));
    EXPECT_EQ(rig.readKey(), 0x2C7A);
    EXPECT_FALSE(rig.peekKey(k));
    EXPECT_EQ(rig.bda8(0x17), 0x00);  // every shift key went up again
}

TEST(BiosKeyboard, LocksAndKeypad) {
    Rig rig;
    rig.script("0.1:CapsLock,0.2:q,0.3:Shift+q,0.4:CapsLock,0.5:NumLock,0.6:Kp8,0.7:Up,0.8:Shift+Kp8,0.9:NumLock,"
               "1.0:Kp8,1.1:Alt+Kp6/0.3,1.2:Kp5,1.5:Kp9");
    // Alt + keypad 6, 5: the character 65 (41h) when Alt goes up.
    std::vector<uint16_t> got = rig.keysUntil(Seconds(2));
    std::vector<uint16_t> want = {0x1051, 0x1071, 0x4838, 0x4800, 0x4800, 0x4800, 0x0041, 0x4900};
    EXPECT_EQ(got, want);
    Regs r;
    r.ah = 0x02;
    rig.m->Int(0x16, r);
    EXPECT_EQ(r.al, 0x00);
}

TEST(BiosKeyboard, PauseWaitsForTheNextKey) {
    Rig rig;
    int ticks = 0;
    rig.hook(0x1C, [&](Regs&) { ++ticks; });
    rig.script("0.1:Pause,0.6:a,0.8:b");
    std::vector<uint16_t> got = rig.keysUntil(Seconds(1));
    EXPECT_EQ(got, std::vector<uint16_t>{0x3062});  // the key that ended the pause is swallowed
    EXPECT_EQ(rig.bda8(0x18) & 0x08, 0);
    EXPECT_EQ(ticks, 18);  // the timer went on during the pause
}

TEST(BiosKeyboard, TypematicRepeatFollowsTheSetRate) {
    Rig rig;
    // Default 500 ms, 10.9 a second: the make at 0.1 s, repeats from 0.6 s
    // every 22/240 s while the key is held until 1.1 s.
    rig.script("0.1:x/1.0");
    std::vector<uint16_t> got = rig.keysUntil(Seconds(1.5));
    EXPECT_EQ(got, std::vector<uint16_t>(7, 0x2D78));
    // 250 ms and 30 a second.
    Regs r;
    r.ax = 0x0305;
    r.bx = 0x0000;
    rig.m->Int(0x16, r);
    rig.script("2.0:x/1.0");
    got = rig.keysUntil(Seconds(3.5));
    EXPECT_EQ(got, std::vector<uint16_t>(24, 0x2D78));
    // 1000 ms, 2 a second: held 1.6 s gives the make and two repeats.
    r.ax = 0x0305;
    r.bx = 0x031F;
    rig.m->Int(0x16, r);
    rig.script("4.0:Down/1.6");
    got = rig.keysUntil(Seconds(6));
    EXPECT_EQ(got, std::vector<uint16_t>(3, 0x5000));
}

TEST(BiosKeyboard, BufferKeepsFifteenKeys) {
    Rig rig;
    std::string s;
    for (int i = 0; i < 20; ++i) {
        if (i) s += ',';
        s += std::to_string(0.1 + 0.1 * i);
        s += ':';
        s += char('a' + i);
    }
    rig.script(s);
    rig.runUntil(Seconds(3));
    std::vector<uint16_t> got = rig.keysUntil(Seconds(3.1));
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got.front() & 0xFF, 'a');
    EXPECT_EQ(got.back() & 0xFF, 'o');
}

TEST(BiosKeyboard, CtrlBreakFlushesAndCallsInt1B) {
    for (const char* brk : {"Ctrl+Break", "Ctrl+ScrollLock"}) {
        SCOPED_TRACE(brk);
        Rig rig;
        int calls = 0;
        rig.hook(0x1B, [&](Regs&) { ++calls; });
        rig.script(std::string("0.1:a,0.2:b,0.5:") + brk);
        rig.runUntil(Seconds(1));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(rig.bda8(0x71), 0x80);
        EXPECT_EQ(rig.keysUntil(Seconds(1.1)), std::vector<uint16_t>{0x0000});
        EXPECT_EQ(rig.bda8(0x17) & 0x04, 0);
    }
}

TEST(BiosTimer, TickCountAndInt1CChainAfterEoi) {
    Rig rig;
    EXPECT_EQ(rig.bda32(0x6C), 0u);
    // A hook that enables interrupts gets the sound card's IRQ 7 at once,
    // because IRQ 0 was acknowledged before the hook was called.
    int hooks = 0, irq7 = 0, irq7InsideHook = 0;
    bool inHook = false;
    rig.hook(0x0F, [&](Regs&) {
        ++irq7;
        if (inHook) ++irq7InsideHook;
        rig.m->out8(0x20, 0x20);
    });
    rig.m->out8(0x21, rig.m->in8(0x21) & 0x7F);
    rig.hook(0x1C, [&](Regs&) {
        ++hooks;
        EXPECT_EQ(rig.pc->pic().isr(0), 0);
        inHook = true;
        rig.pc->pic().pulse(7);
        rig.m->Sti();
        inHook = false;
    });
    rig.runUntil(kSec);
    EXPECT_EQ(rig.bda32(0x6C), 18u);
    EXPECT_EQ(hooks, 18);
    EXPECT_EQ(irq7, 18);
    EXPECT_EQ(irq7InsideHook, 18);
}

TEST(BiosTimer, MidnightRolloverAndInt1A) {
    Rig rig("clock=2024-01-01T23:59:59");
    EXPECT_EQ(rig.bda32(0x6C), 1573021u);  // 86399 s into the day
    rig.runUntil(Seconds(1.2));            // 21 ticks: the 19th turns the day
    EXPECT_EQ(rig.bda8(0x70), 1);
    Regs r;
    r.ah = 0x00;
    rig.m->Int(0x1A, r);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(r.dx, 2);
    r.ah = 0x00;
    rig.m->Int(0x1A, r);
    EXPECT_EQ(r.al, 0);  // the midnight flag is cleared by the read
    r.ah = 0x01;
    r.cx = 0x0012;
    r.dx = 0x3456;
    rig.m->Int(0x1A, r);
    r = Regs{};
    rig.m->Int(0x1A, r);
    EXPECT_EQ(r.cx, 0x0012);
    EXPECT_EQ(r.dx, 0x3456);
    r.ah = 0x02;  // the real-time clock, in BCD
    rig.m->Int(0x1A, r);
    EXPECT_EQ(r.ch, 0x00);
    EXPECT_EQ(r.cl, 0x00);
    EXPECT_EQ(r.dh, 0x00);
    r.ah = 0x04;
    rig.m->Int(0x1A, r);
    EXPECT_EQ(r.cx, 0x2024);
    EXPECT_EQ(r.dx, 0x0102);
}

TEST(Bios, DataAreaEquipmentAndVectors) {
    Rig rig("conv=512");
    Regs r;
    rig.m->Int(0x12, r);
    EXPECT_EQ(r.ax, 512);
    rig.m->Int(0x11, r);
    EXPECT_EQ(r.ax, 0x4220);
    Cpu& cpu = *rig.m;
    EXPECT_EQ(cpu.rd16(0x40, 0x08), 0x0378);
    EXPECT_EQ(cpu.rd16(0x40, 0x80), 0x001E);
    EXPECT_EQ(cpu.rd16(0x40, 0x82), 0x003E);
    for (int v = 0; v < 256; ++v) {
        if (v == 0x33) continue;
        EXPECT_TRUE(rig.m->isCallback(GetVector(cpu, uint8_t(v)))) << "vector " << v;
    }
    EXPECT_EQ(GetVector(cpu, 0x33), FarPtr(0, 0));
    // The BIOS's int 2Fh returns every register as it came.
    Regs in;
    in.eax = 0x1234ABCD;
    in.ebx = 0x11;
    in.ecx = 0x22;
    in.edx = 0x33;
    in.es = 0x4444;
    in.flags = 0x0003;
    Regs out = in;
    rig.m->CallInterrupt(rig.pc->bios().defaultHandler(0x2F), out);
    EXPECT_EQ(out.eax, in.eax);
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.ecx, in.ecx);
    EXPECT_EQ(out.edx, in.edx);
    EXPECT_EQ(out.es, in.es);
    EXPECT_EQ(out.flags, in.flags);

    Rig withMouse("mouse=1");
    r = Regs{};
    withMouse.m->Int(0x33, r);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(r.bx, 2);
}

TEST(Bios, Irq9ReachesTheIrq2Vector) {
    Rig rig;
    int calls = 0;
    rig.hook(0x0A, [&](Regs&) {
        ++calls;
        EXPECT_EQ(rig.pc->pic().isr(1), 0);  // the slave was acknowledged first
        rig.m->out8(0x20, 0x20);
    });
    rig.m->Sti();
    rig.pc->pic().pulse(2);  // a card on the bus's IRQ 2 pin
    rig.m->in8(0x80);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.pc->pic().isr(0), 0);
    // A stray IRQ 11 on the default handler acknowledges both controllers.
    rig.m->out8(0xA1, rig.m->in8(0xA1) & ~0x08);
    rig.pc->pic().pulse(11);
    rig.m->in8(0x80);
    EXPECT_EQ(rig.pc->pic().isr(0), 0);
    EXPECT_EQ(rig.pc->pic().isr(1), 0);
}

TEST(KeyScriptParse, RejectsBadItems) {
    std::vector<KeyEvent> ev;
    std::string err;
    ASSERT_TRUE(ParseKeyScript(" ", ev, err));
    EXPECT_TRUE(ev.empty());
    for (const char* bad : {",", "1", "x:a", "1:nokey", "1:a/0", "1:a/x", "1:Meta+a", "-1:a", "1:a,,2:b"}) {
        EXPECT_FALSE(ParseKeyScript(bad, ev, err)) << bad;
        EXPECT_FALSE(err.empty());
    }
    ASSERT_TRUE(ParseKeyScript("0.5:Ctrl+Shift+F1/0.25, 1:Y", ev, err)) << err;
    ASSERT_EQ(ev.size(), 8u);
    EXPECT_EQ(ev[0].scan, 0x1D);
    EXPECT_EQ(ev[1].scan, 0x2A);
    EXPECT_EQ(ev[2].scan, 0x3B);
    EXPECT_EQ(ev[3].at, Seconds(0.75));
    EXPECT_FALSE(ev[3].down);
    EXPECT_EQ(ev[5].scan, 0x1D);  // modifiers go up after the key, in reverse
    EXPECT_EQ(ev[6].scan, 0x15);
    EXPECT_EQ(ev[6].at, kSec);
}

}  // namespace
}  // namespace pel

namespace pel {
namespace {

// A program reading keys through the BIOS while the key script plays.
TEST(BiosKeyboard, ProgramReadsScriptedKeysWithTypematic) {
    PcConfig cfg;
    cfg.showDir = std::string(PEL_TEST_DRIVE) + "/devices";
    ASSERT_EQ(cfg.apply("clock=2024-01-01T00:00:00"), "");
    Pc pc(cfg);
    std::string out;
    pc.consoleSink = [&](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
    KeyScript keys(pc.machine(), pc.keyboard());
    std::string err;
    // Up held 0.7 s: the make at 0.8 s and repeats at 1.3 s + k x 22/240 s.
    ASSERT_TRUE(keys.load("0.2:h,0.3:i,0.5:Shift+1,0.8:Up/0.7,2:Esc", err)) << err;
    EXPECT_EQ(pc.run("KEYECHO.EXE"), 8);
    EXPECT_EQ(out, "2368 1769 0221 4800 4800 4800 4800 011B ");
    // The same program with the fast rate it sets itself: 250 ms, 30 a second.
    out.clear();
    Time t0 = pc.machine().now();
    std::vector<KeyEvent> ev;
    ASSERT_TRUE(ParseKeyScript("0.5:x/0.5,1.5:Esc", ev, err)) << err;
    for (KeyEvent& e : ev) e.at += t0;
    keys.add(ev);
    EXPECT_EQ(pc.run("KEYECHO.EXE", " t"), 10);  // make, 8 repeats (0.75 + k/30 s < 1.0 s), Esc
}

// Clock settings out of range are refused, not wrapped into another date.
TEST(Bios, ClockSettingMustBeADateAndTime) {
    for (const char* ok : {"host", "2024-02-29T23:59:59", "2000-02-29T00:00:00", "1980-01-01T00:00:00"}) {
        PcConfig cfg;
        EXPECT_EQ(cfg.set("clock", ok), "") << ok;
    }
    for (const char* bad : {"2026-13-01T00:00:00", "2026-00-10T00:00:00", "2026-04-31T00:00:00", "2026-01-00T12:00:00",
                            "2026-01-01T24:00:00", "2026-01-01T12:60:00", "2026-01-01T12:00:60",
                            "2026-01-01T-1:00:00", "2026-01-01", "2026-01-01T00:00:00Z",
                            // February 29th of years that are not leap years
                            "2023-02-29T00:00:00", "1900-02-29T00:00:00", "2100-02-29T12:00:00"}) {
        PcConfig cfg;
        EXPECT_NE(cfg.set("clock", bad), "") << bad;
    }
    PcConfig cfg;
    EXPECT_EQ(cfg.set("disk", "18446744073709551615"), "");
    EXPECT_NE(cfg.set("disk", "18446744073709551616"), "");  // too big for the count, not its maximum
}

}  // namespace
}  // namespace pel
