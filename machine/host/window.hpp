// The real-time front-end: an SDL2 window showing every frame the VGA scans
// out at 4:3, the host keyboard as scan code set 1, and virtual time paced
// to the wall clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine.hpp"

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

private:
    struct Impl;
    void pace();
    void pump();
    Machine& m_;
    Keyboard& kb_;
    std::unique_ptr<Impl> impl_;
    Timer pacer_;
};

}  // namespace pel
