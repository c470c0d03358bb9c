/*
 * Turns host key events and port writes into the byte stream a program reads at port 60h. Scan
 * codes and command replies share one queue through send(), and tryDeliver() moves one byte at a
 * time into the output latch. Reading port 60h frees the latch and arms a timer for the next byte.
 * A second timer repeats the key pressed last until it is released or repeating is stopped.
 */
#include "keyboard.hpp"

#include "pic.hpp"
#include "pit.hpp"

namespace pel {

Keyboard::Keyboard(Machine& m, Pic& pic)
    : m_(m), pic_(pic), deliverTimer_([this] { tryDeliver(); }), repeatTimer_([this] { repeat(); }) {
    m_.addTimer(&deliverTimer_);
    m_.addTimer(&repeatTimer_);
}

Keyboard::~Keyboard() {
    // The timers are members whose callbacks capture this, so the machine must let go of them
    // before they are destroyed.
    m_.removeTimer(&deliverTimer_);
    m_.removeTimer(&repeatTimer_);
}

// ---------------------------------------------------------------- output buffer

void Keyboard::send(uint8_t b) {
    if (queue_.size() >= kQueueSize) return;  // overrun: the keyboard drops it
    queue_.push_back(b);
    tryDeliver();
}

// May be called at any time: it does nothing while a byte is unread, the gap after a read is
// running or the interface is off. With command byte bit 0 clear the byte is still latched, and
// shows only in status bit 0.
void Keyboard::tryDeliver() {
    if (full_ || queue_.empty() || deliverTimer_.armed() || !interfaceOn_) return;
    out_ = queue_.front();
    queue_.pop_front();
    full_ = true;
    if (commandByte_ & 0x01) pic_.pulse(1);
}

uint8_t Keyboard::portIn(uint16_t port) {
    switch (port) {
    case 0x60:
        if (full_) {
            full_ = false;
            // The next byte follows once the keyboard has clocked it in.
            if (!queue_.empty()) m_.arm(deliverTimer_, m_.now() + kByteGap);
        }
        // out_ keeps its value, so reading again before the next delivery returns the same byte
        // and arms nothing.
        return out_;
    case 0x61: {
        uint8_t v = port61_ & 0x0F;
        if (pit_) v |= pit_->port61Bits();
        return v;
    }
    case 0x64:
        return uint8_t((full_ ? 0x01 : 0) | (commandByte_ & 0x04) | (lastWriteCommand_ ? 0x08 : 0) | 0x10);
    default: return 0xFF;
    }
}

void Keyboard::portOut(uint16_t port, uint8_t v) {
    switch (port) {
    case 0x60:
        lastWriteCommand_ = false;
        if (pendingCtlCommand_) {
            if (pendingCtlCommand_ == 0x60) commandByte_ = v;
            // D1h: the output port (A20 gate, reset line) - A20 stays off.
            pendingCtlCommand_ = 0;
        } else {
            keyboardCommand(v);
        }
        break;
    case 0x61:
        // Bits 0-3 are latches (timer 2 gate, speaker data, parity and channel
        // check enables); the old keyboard acknowledge pulse of bit 7 does nothing.
        port61_ = v;
        if (pit_) pit_->setGate2(v & 0x01);
        break;
    case 0x64:
        lastWriteCommand_ = true;
        controllerCommand(v);
        break;
    default: break;
    }
}

void Keyboard::keyboardCommand(uint8_t v) {
    // The byte after EDh or F3h is taken as data whatever its value. After F3h, 20h gives delay
    // code 1 and rate code 0: 500 ms, then 8/240 s per repeat.
    if (pendingKbCommand_) {
        if (pendingKbCommand_ == 0xED) leds_ = v & 7;
        else setTypematic((v >> 5) & 3, v & 0x1F);
        pendingKbCommand_ = 0;
        send(0xFA);
        return;
    }
    switch (v) {
    case 0xED:
    case 0xF3: pendingKbCommand_ = v; send(0xFA); break;
    case 0xEE: send(0xEE); break;
    case 0xF2: send(0xFA); send(0xAB); send(0x41); break;
    case 0xF4: scanning_ = true; send(0xFA); break;
    case 0xF5: scanning_ = false; releaseAll(); send(0xFA); break;
    case 0xF6: setTypematic(1, 0x0B); send(0xFA); break;
    case 0xFF:
        setTypematic(1, 0x0B);
        releaseAll();
        scanning_ = true;
        send(0xFA);
        send(0xAA);
        break;
    default: send(0xFE); break;  // resend: not a command we know
    }
}

void Keyboard::controllerCommand(uint8_t v) {
    switch (v) {
    case 0x20: send(commandByte_); break;
    case 0x60:
    case 0xD1: pendingCtlCommand_ = v; break;
    case 0xAA: send(0x55); break;
    case 0xAB: send(0x00); break;
    case 0xAD: interfaceOn_ = false; break;
    // Bytes queued while the interface was off would otherwise wait for the next send().
    case 0xAE: interfaceOn_ = true; tryDeliver(); break;
    default: break;  // reset pulse and the rest: nothing to do
    }
}

// ---------------------------------------------------------------- keys

void Keyboard::sendKey(uint8_t scan, bool extended, bool make) {
    if (extended) send(0xE0);
    send(make ? scan : uint8_t(scan | 0x80));
}

void Keyboard::setTypematic(int delayCode, int rateCode) {
    delayCode_ = delayCode & 3;
    rateCode_ = rateCode & 0x1F;
}

void Keyboard::keyDown(uint8_t scan, bool extended) {
    if (!scanning_) return;
    scan &= 0x7F;
    // Neither special sequence enters down_, so the matching keyUp() finds nothing and sends
    // nothing.
    if (extended && scan == kBreakScan) {
        // Ctrl+Break: a make and a break together, never repeated.
        stopRepeat();
        send(0xE0); send(0x46); send(0xE0); send(0xC6);
        return;
    }
    if (extended && scan == kPauseScan) {
        stopRepeat();
        send(0xE1); send(0x1D); send(0x45); send(0xE1); send(0x9D); send(0xC5);
        return;
    }
    // Bit 8 keeps twins apart: plain 1Ch and extended 1Ch (11Ch) can be held together.
    int id = scan | (extended ? 0x100 : 0);
    if (!down_.insert(id).second) return;
    sendKey(scan, extended, true);
    // The last key pressed repeats, after the delay, at the rate.
    typematic_ = id;
    repeatEpoch_ = m_.now() + typematicDelay();
    repeatCount_ = 0;
    m_.arm(repeatTimer_, repeatEpoch_);
}

void Keyboard::keyUp(uint8_t scan, bool extended) {
    scan &= 0x7F;
    int id = scan | (extended ? 0x100 : 0);
    if (!down_.erase(id)) return;
    // Releasing another key leaves the repeat running; releasing this one does not hand it to a
    // key still held.
    if (typematic_ == id) stopRepeat();
    if (scanning_) sendKey(scan, extended, false);
}

// Queues no break codes, and a later keyUp() for these keys stays silent.
void Keyboard::releaseAll() {
    stopRepeat();
    down_.clear();
}

void Keyboard::repeat() {
    if (typematic_ < 0) return;
    sendKey(uint8_t(typematic_ & 0x7F), typematic_ & 0x100, true);
    ++repeatCount_;
    // Timed from the fixed epoch and a count, so rounding does not build up. Rate code 0Bh gives
    // (8 + 3) * 2 = 22 units, 22/240 s or about 92 ms.
    m_.arm(repeatTimer_, EventTime(repeatEpoch_, repeatCount_, 240, repeatUnits()));
}

}  // namespace pel
