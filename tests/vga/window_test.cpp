// The real-time window's keyboard: host key events become scan code set 1
// bytes at the keyboard model (seen here through the BIOS keyboard buffer),
// host repeats are dropped, Alt+Enter stays with the host, and closing the
// window stops the machine.  SDL's offscreen driver stands in for a display.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>

#include "pc.hpp"
#include "window.hpp"

using namespace pel;

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PcConfig cfg;
        cfg.showDir = PEL_TEST_DRIVE;
        pc = std::make_unique<Pc>(cfg);
        pc->consoleSink = nullptr;
        window = std::make_unique<Window>(pc->machine(), pc->keyboard());
        std::string err;
        if (!window->open(err)) GTEST_SKIP() << "no SDL video here: " << err;
    }
    void TearDown() override {
        window.reset();
        pc.reset();
    }
    void key(SDL_Scancode sc, bool down, bool repeat = false, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    // Lets 50 ms of virtual time pass (the window polls its events meanwhile).
    void run() {
        Time until = pc->machine().now() + 50 * 1000 * kMicrosecond;
        while (pc->machine().now() < until) pc->machine().Idle();
    }
    // The next key word in the BIOS buffer, 0 when none.
    uint16_t nextKey() {
        Regs r;
        r.ah = 0x11;
        pc->machine().Int(0x16, r);
        if (r.zf()) return 0;
        r = Regs();
        r.ah = 0x10;
        pc->machine().Int(0x16, r);
        return r.ax;
    }
    std::unique_ptr<Pc> pc;
    std::unique_ptr<Window> window;
};

TEST_F(WindowTest, HostKeysReachTheKeyboardAsScanCodes) {
    key(SDL_SCANCODE_A, true);
    key(SDL_SCANCODE_A, true, true);  // a host repeat: dropped
    key(SDL_SCANCODE_A, false);
    // With Num Lock on the keypad's 6 is a digit and the grey Right arrow,
    // whose make code is the same but behind E0, is still an arrow.
    Cpu& cpu = pc->machine();
    cpu.wr8(0x40, 0x17, uint8_t(cpu.rd8(0x40, 0x17) | 0x20));
    key(SDL_SCANCODE_KP_6, true);
    key(SDL_SCANCODE_KP_6, false);
    key(SDL_SCANCODE_RIGHT, true);
    key(SDL_SCANCODE_RIGHT, false);
    key(SDL_SCANCODE_RETURN, true);
    key(SDL_SCANCODE_RETURN, false);
    run();
    EXPECT_EQ(nextKey(), 0x1E61);
    EXPECT_EQ(nextKey(), 0x4D36);
    uint16_t grey = nextKey();
    EXPECT_TRUE(grey == 0x4D00 || grey == 0x4DE0) << std::hex << grey;  // 4DE0h: an enhanced BIOS's AH=10h word
    EXPECT_EQ(nextKey(), 0x1C0D);
    EXPECT_EQ(nextKey(), 0);
}

TEST_F(WindowTest, AltEnterStaysWithTheHost) {
    key(SDL_SCANCODE_LALT, true);
    key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    key(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    key(SDL_SCANCODE_LALT, false);
    run();
    // Enter went to full screen, not to the machine; Alt alone makes no key.
    EXPECT_EQ(nextKey(), 0);
}

TEST_F(WindowTest, ClosingTheWindowStopsTheMachine) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_THROW(run(), MachineStop);
}

}  // namespace
