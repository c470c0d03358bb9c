// The AT keyboard and its 8042 controller.  Port 60h gives one scan code set 1
// byte per IRQ1; the next byte moves into the output buffer only after the
// previous one was read.  Port 64h is the controller's status and command
// port; port 61h is system control port B (timer 2 gate and speaker data,
// refresh toggle, timer 2 output).  The keyboard makes its own typematic
// repeats for the key pressed last, at the delay and rate set by command F3h.
#pragma once
#include <cstdint>
#include <deque>
#include <set>

#include "machine.hpp"

namespace pel {

class Pic;
class Pit;

class Keyboard : public PortDevice {
public:
    // Key identities beyond plain and E0-prefixed scan codes.
    static constexpr uint8_t kBreakScan = 0x46;  // with extended: Ctrl+Break (E0 46 E0 C6)
    static constexpr uint8_t kPauseScan = 0x45;  // with extended: Pause (E1 1D 45 E1 9D C5)

    Keyboard(Machine& m, Pic& pic);
    ~Keyboard() override;
    // Port 61h reaches timer channel 2's gate and output.
    void connectTimer(Pit& pit) { pit_ = &pit; }

    uint8_t portIn(uint16_t port) override;
    void portOut(uint16_t port, uint8_t v) override;

    // Host side: a key goes down or up.  `scan` is the set 1 make code,
    // `extended` the E0 prefix of the grey keys.  A key already down ignores
    // further downs (the keyboard makes the repeats itself).
    void keyDown(uint8_t scan, bool extended = false);
    void keyUp(uint8_t scan, bool extended = false);
    void releaseAll();

    // Typematic: delay code 0-3 (250-1000 ms), rate code 0-1Fh (30-2 per second).
    void setTypematic(int delayCode, int rateCode);
    Time typematicDelay() const { return Time(delayCode_ + 1) * 250'000 * kMicrosecond; }
    // The repeat period is (8 + (rate & 7)) * 2^(rate >> 3) / 240 seconds.
    uint64_t repeatUnits() const { return uint64_t(8 + (rateCode_ & 7)) << ((rateCode_ >> 3) & 3); }

    // Bytes made by the keyboard and not yet read from port 60h.
    size_t queued() const { return queue_.size() + (full_ ? 1 : 0); }

private:
    static constexpr size_t kQueueSize = 16;               // the keyboard's own buffer
    static constexpr Time kByteGap = 500 * kMicrosecond;   // next byte after a read

    void send(uint8_t b);
    void sendKey(uint8_t scan, bool extended, bool make);
    void tryDeliver();
    void repeat();
    void stopRepeat() { m_.disarm(repeatTimer_); typematic_ = -1; }
    void keyboardCommand(uint8_t v);
    void controllerCommand(uint8_t v);

    Machine& m_;
    Pic& pic_;
    Pit* pit_ = nullptr;
    std::deque<uint8_t> queue_;
    uint8_t out_ = 0;
    bool full_ = false;
    Timer deliverTimer_;
    Timer repeatTimer_;
    std::set<int> down_;                 // keys held: scan | 0x100 for extended
    int typematic_ = -1;                 // the key that repeats
    Time repeatEpoch_ = 0;
    uint64_t repeatCount_ = 0;
    int delayCode_ = 1;                  // 500 ms
    int rateCode_ = 0x0B;                // 10.9 per second
    bool scanning_ = true;               // keyboard enabled (F4h/F5h)
    bool interfaceOn_ = true;            // controller's keyboard interface (AEh/ADh)
    uint8_t commandByte_ = 0x45;         // IRQ1 on, system flag, translation
    uint8_t pendingKbCommand_ = 0;       // EDh or F3h waiting for its data byte
    uint8_t pendingCtlCommand_ = 0;      // 60h or D1h waiting for its data byte
    bool lastWriteCommand_ = false;
    uint8_t leds_ = 0;
    uint8_t port61_ = 0;
};

}  // namespace pel
