// The real-time front-end: an SDL2 window showing every frame the VGA scans
// out at 4:3, the host keyboard as scan code set 1, and virtual time paced
// to the wall clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine.hpp"
#include "wall_clock.hpp"

namespace pel {

class Keyboard;
struct VgaFrame;

// True when SDL can open a window on this host's display.
bool DisplayAvailable();

class Window {
public:
    Window(Machine& m, Keyboard& kb);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool open(std::string& err);
    void present(const VgaFrame& f);
    // Asked as each frame starts: false while the machine is behind the wall
    // clock, and the frame is dropped (neither drawn nor shown) so that the
    // machine and its sound catch up.
    bool takeFrame();
    uint64_t framesDropped() const;
    // The sound device paces virtual time: the window no longer sleeps to
    // hold it to the wall clock (the device's clock runs a little off it),
    // and it drops frames while `behind` says the machine lags the device.
    void followAudioClock(std::function<bool()> behind) { behind_ = std::move(behind); }
    // The renderer SDL gave the window ("software", "opengl", ...).
    std::string rendererName() const;

private:
    struct Impl;
    void pace();
    void pump();
    Machine& m_;
    Keyboard& kb_;
    std::unique_ptr<Impl> impl_;
    Timer pacer_;
    WallClock wall_;
    std::function<bool()> behind_;
};

}  // namespace pel
