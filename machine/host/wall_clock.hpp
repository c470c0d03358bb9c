// Virtual time held to the wall clock from one reference, so nothing adds up
// over a long run; a machine that falls far behind takes a new reference
// rather than race to catch up.
#pragma once

#include <chrono>
#include <thread>

#include "machine.hpp"

namespace pel {

class WallClock {
public:
    explicit WallClock(const Machine& m) : m_(m) {}
    // The reference: this wall-clock moment is virtual time now.
    void start() {
        wallStart_ = std::chrono::steady_clock::now();
        virtualStart_ = m_.now();
    }
    // How far the wall clock is ahead of virtual time.
    std::chrono::nanoseconds ahead() const {
        const auto wall = std::chrono::steady_clock::now() - wallStart_;
        const auto virt = std::chrono::nanoseconds((m_.now() - virtualStart_) / 1000);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(wall - virt);
    }
    // About two frames behind the wall clock.
    bool late() const { return ahead() >= std::chrono::milliseconds(30); }
    // Sleeps while virtual time is ahead (when `sleep`); far behind, a new reference.
    void pace(bool sleep = true) {
        const auto a = ahead();
        if (a < std::chrono::nanoseconds(0)) {
            if (sleep) std::this_thread::sleep_for(-a);
        } else if (a > std::chrono::milliseconds(250)) {
            start();
        }
    }

private:
    const Machine& m_;
    std::chrono::steady_clock::time_point wallStart_;
    Time virtualStart_ = 0;
};

}  // namespace pel
