/*
 * Parses the sb* settings into a card configuration, then models the card's DSP, mixer and
 * interrupt line on the emulated machine's virtual time. Playback is not stepped sample by sample:
 * port accesses, the block timer and DMA callbacks ask for a catch-up, which works out how many
 * samples have come due since an epoch, reads them through DMA and hands them to the audio sinks.
 * Position is kept as that epoch, the units taken since it (`ticks_`) and the units done in the
 * current block. Whatever changes the rate, format or run state must therefore act after a
 * catch-up and keep or restart the epoch. The end of a block raises the 8-bit or 16-bit interrupt
 * flag, and the two flags share one PIC line.
 */
#include "soundblaster/soundblaster.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>

#include "dma/dma.hpp"
#include "pic.hpp"

namespace pel {

// ---------------------------------------------------------------- settings

namespace {

// Digits only, at most four, so strtol can meet neither a sign nor an overflow. On failure `out`
// is left alone.
bool parseDecimal(const std::string& s, long& out) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

// "220", "220h" or "0x220".
bool parseHexPort(std::string s, long& out) {
    // Either the prefix or the suffix is removed, not both: "0x220h" keeps its h and fails the
    // digit check. A bare "0x" is too short to be stripped and fails on the x, while a bare "h"
    // becomes empty and is refused below.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    else if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.pop_back();
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtol(s.c_str(), nullptr, 16);
    return true;
}

bool parseModel(const std::string& v, SbModel& m) {
    if (v == "none") m = SbModel::None;
    else if (v == "sb1") m = SbModel::Sb1;
    else if (v == "sb2") m = SbModel::Sb2;
    else if (v == "sbpro") m = SbModel::SbPro;
    else if (v == "sb16") m = SbModel::Sb16;
    else return false;
    return true;
}

bool validIrq(long n) { return n == 2 || n == 3 || n == 5 || n == 7 || n == 9 || n == 10 || n == 11 || n == 12 || n == 15; }

// Applies one setting to `cfg`; returns an error text, empty on success.
std::string applySetting(const std::string& key, const std::string& value, SoundBlasterConfig& cfg) {
    long n = 0;
    if (key == "sb") {
        if (!parseModel(value, cfg.model)) return "sb must be none, sb1, sb2, sbpro or sb16";
    } else if (key == "sbport") {
        // The low four bits must be zero, which leaves the multiples of 10h from 210h to 280h.
        if (!parseHexPort(value, n) || n < 0x210 || n > 0x280 || (n & 0xF))
            return "sbport must be a hexadecimal base port 210, 220, ... 280";
        cfg.port = uint16_t(n);
    } else if (key == "sbirq") {
        if (!parseDecimal(value, n) || !validIrq(n)) return "sbirq must be 2, 3, 5, 7, 9, 10, 11, 12 or 15";
        // 9 is stored as 2, so both spellings give the same configuration and mixerRead's
        // interrupt setting needs a case for 2 alone.
        cfg.irq = n == 9 ? 2 : int(n);
    } else if (key == "sbdma") {
        if (!parseDecimal(value, n) || (n != 0 && n != 1 && n != 3)) return "sbdma must be 0, 1 or 3";
        cfg.dma = int(n);
    } else if (key == "sbhdma") {
        if (!parseDecimal(value, n) || n < 5 || n > 7) return "sbhdma must be 5, 6 or 7";
        cfg.hdma = int(n);
    }
    // A key that matched no branch also ends here as a success, so callers pass only keys they
    // know to be the card's.
    return {};
}

bool isSbKey(const std::string& key) {
    return key == "sb" || key == "sbport" || key == "sbirq" || key == "sbdma" || key == "sbhdma";
}

}  // namespace

// The result says whether the key belongs to the card, not whether the value is good: a bad value
// returns true with the reason in `err`. For a foreign key `err` is not touched.
bool CheckSoundBlasterSetting(const std::string& key, const std::string& value, std::string& err) {
    if (!isSbKey(key)) return false;
    SoundBlasterConfig scratch;
    err = applySetting(key, value, scratch);
    return true;
}

bool SoundBlasterConfigFrom(const std::map<std::string, std::string>& settings, SoundBlasterConfig& out,
                            std::string& err) {
    // Settings are gathered in a local copy, so a bad value leaves `out` as it was. Keys absent
    // from the map keep the configuration's defaults.
    SoundBlasterConfig cfg;
    for (const char* key : {"sb", "sbport", "sbirq", "sbdma", "sbhdma"}) {
        auto it = settings.find(key);
        if (it == settings.end()) continue;
        err = applySetting(key, it->second, cfg);
        if (!err.empty()) return false;
    }
    out = cfg;
    return true;
}

// ---------------------------------------------------------------- card

namespace {
constexpr uint8_t kSilence = 0x80;

// Major version in the high byte, minor in the low byte, so 2.01 is 0x0201 and plain comparisons
// order the models. Command E1h sends the two bytes in that order.
uint16_t versionOf(SbModel m) {
    switch (m) {
    case SbModel::Sb1: return 0x0105;
    case SbModel::Sb2: return 0x0201;
    case SbModel::SbPro: return 0x0302;
    case SbModel::Sb16: return 0x0405;
    case SbModel::None: break;
    }
    return 0;
}
}  // namespace

SoundBlaster::SoundBlaster(Machine& m, Pic& pic, Dma& dma, const SoundBlasterConfig& cfg)
    : m_(m), pic_(pic), dma_(dma), cfg_(cfg), version_(versionOf(cfg.model)), blockTimer_([this] { catchUp(); }) {
    m_.addTimer(&blockTimer_);
    dma_.addClient([this] { catchUp(); }, [this] { dmaChanged(); });
    // The lazy pair splits a prediction from its execution: dmaDueBy reports what would have been
    // transferred by a time without moving the transfer on, and catchUpTo really moves it.
    dma_.addLazyClient({[this](Time t, int& ch, uint64_t& units, Time& until) { return dmaDueBy(t, ch, units, until); },
                        [this](Time t) { catchUpTo(t); }});
    mixerReset();
}

SoundBlaster::~SoundBlaster() { m_.removeTimer(&blockTimer_); }

// A sink already in the list is not added twice, or emit would play every piece to it twice.
void SoundBlaster::addSink(AudioSink* s) {
    if (std::find(sinks_.begin(), sinks_.end(), s) == sinks_.end()) sinks_.push_back(s);
}

void SoundBlaster::removeSink(AudioSink* s) { sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), s), sinks_.end()); }

// ---------------------------------------------------------------- ports

uint8_t SoundBlaster::portIn(uint16_t port) {
    // Bring playback up to the present before decoding, so that block ends already due show in the
    // interrupt flags this read may report or clear.
    catchUp();
    switch (port - cfg_.port) {
    case 0x4: return hasMixer() ? mixIndex_ : 0xFF;
    case 0x5: return hasMixer() ? mixerRead(mixIndex_) : 0xFF;
    case 0xA:
        // With the buffer empty, a read repeats the last byte delivered.
        if (!readBuf_.empty()) {
            lastRead_ = readBuf_.front();
            readBuf_.pop_front();
        }
        return lastRead_;
    case 0xC: {  // write-buffer status
        // Bit 7 set means busy. The condition is the one under which dspWrite drops bytes, so the
        // status and the behaviour must change together.
        bool busy = inReset_ || (highSpeed_ && active_);
        return busy ? 0xFF : 0x7F;
    }
    case 0xE:  // read-buffer status; acknowledges the 8-bit interrupt
        ackIrq(false);
        return readBuf_.empty() ? 0x7F : 0xFF;
    case 0xF:
        if (version_ >= 0x400) ackIrq(true);
        return 0xFF;
    default: return 0xFF;
    }
}

void SoundBlaster::portOut(uint16_t port, uint8_t v) {
    catchUp();
    switch (port - cfg_.port) {
    case 0x4:
        if (hasMixer()) mixIndex_ = v;
        break;
    case 0x5:
        if (hasMixer()) mixerWrite(mixIndex_, v);
        break;
    case 0x6:
        // A reset takes two writes: bit 0 set halts output, and bit 0 clear then resets the DSP. A
        // clear without a set before it does nothing. The 0xAA answer is queued after dspReset
        // because dspReset empties the read buffer.
        if (v & 1) {
            if (!inReset_) {
                inReset_ = true;
                stopOutput();
            }
        } else if (inReset_) {
            inReset_ = false;
            dspReset();
            pushRead(0xAA);
        }
        break;
    case 0xC: dspWrite(v); break;
    default: break;
    }
}

// ---------------------------------------------------------------- DSP commands

void SoundBlaster::dspReset() {
    // The sample rate, the block size from command 48h and the test register are not touched, so
    // they carry over a reset.
    stopOutput();
    highSpeed_ = false;
    autoInit_ = false;
    exitAuto_ = false;
    haveCmd_ = false;
    args_.clear();
    readBuf_.clear();
    speaker_ = false;
    ackIrq(false);
    ackIrq(true);
}

// Argument bytes of a command this DSP version knows, or -1 for one it does
// not (its byte is dropped and the next byte is taken as a command).
int SoundBlaster::argCount(uint8_t c) const {
    // Commands that play nothing here still have their argument counts listed. Otherwise their
    // argument bytes would be taken as new commands.
    const bool v2 = version_ >= 0x200, v201 = version_ >= 0x201, v3 = version_ >= 0x300, v4 = version_ >= 0x400;
    if (c >= 0xB0 && c <= 0xCF) return v4 ? 3 : -1;
    if (c >= 0x30 && c <= 0x37) return 0;  // MIDI modes: nothing is attached
    switch (c) {
    case 0x10: case 0x38: case 0xE2: return 1;
    case 0x14: case 0x16: case 0x17: case 0x24: case 0x74: case 0x75: case 0x76: case 0x77: case 0x80: return 2;
    case 0x20: case 0xD0: case 0xD1: case 0xD3: case 0xD4: case 0xE1: case 0xF2: return 0;
    case 0x40: return 1;
    case 0x1C: case 0x1F: case 0x2C: case 0x7D: case 0x7F: case 0xD8: case 0xDA: case 0xE8: return v2 ? 0 : -1;
    case 0x48: return v2 ? 2 : -1;
    case 0xE0: case 0xE4: return v2 ? 1 : -1;
    case 0x90: case 0x91: case 0x98: case 0x99: return v201 ? 0 : -1;
    case 0xA0: case 0xA8: return v3 ? 0 : -1;
    case 0x41: case 0x42: return v4 ? 2 : -1;
    case 0x45: case 0x47: case 0xD5: case 0xD6: case 0xD9: case 0xF3: return v4 ? 0 : -1;
    default: return -1;
    }
}

void SoundBlaster::dspWrite(uint8_t v) {
    if (inReset_ || (highSpeed_ && active_)) return;  // high-speed mode listens only to a reset
    // Between commands the byte is an opcode; after one it is an argument until `need_` have
    // arrived. A command without arguments runs at once.
    if (!haveCmd_) {
        int n = argCount(v);
        if (n < 0) return;
        cmd_ = v;
        need_ = n;
        args_.clear();
        haveCmd_ = true;
        if (need_ == 0) execute();
        return;
    }
    args_.push_back(v);
    if (int(args_.size()) >= need_) execute();
}

void SoundBlaster::execute() {
    haveCmd_ = false;
    const uint8_t c = cmd_;
    // Lengths arrive low byte first and one less than the count: FFh 07h gives 07FFh + 1 = 2048.
    auto len16 = [&](size_t i) { return uint32_t(args_[i] | (args_[i + 1] << 8)) + 1; };
    switch (c) {
    case 0x14: startOutput(len16(0), false, false, false, false, false); break;
    case 0x1C: startOutput(blockSize_, true, false, false, false, true); break;
    case 0x90: startOutput(blockSize_, true, true, false, false, true); break;
    case 0x91: startOutput(blockSize_, false, true, false, false, true); break;
    case 0x80: startSilence(len16(0)); break;
    case 0x20: pushRead(kSilence); break;  // direct input: nothing is connected
    case 0x40: {
        // The time constant sets 1,000,000 / (256 - tc) units a second: 156 gives 10,000. The
        // divisor runs from 1 to 256, so it cannot be zero.
        uint8_t tc = args_[0];
        setRate(1'000'000, uint64_t(256 - tc));
        break;
    }
    case 0x41:
    case 0x42: {
        // The rate comes high byte first, the reverse of the lengths.
        uint32_t r = uint32_t(args_[0] << 8 | args_[1]);
        setRate(std::clamp<uint32_t>(r, 5000, 45000), 1);
        break;
    }
    case 0x48: blockSize_ = len16(0); break;
    case 0x45:
    case 0x47:  // continue auto-initialised output (8-bit, 16-bit)
        if (active_ && autoInit_ && wide_ == (c == 0x47)) exitAuto_ = false;
        break;
    case 0xDA:
    case 0xD9:  // end auto-initialised output with this block (8-bit, 16-bit)
        // Only endBlock looks at `exitAuto_`, so the current block plays to its end, and a
        // continue command arriving before then cancels the exit.
        if (active_ && autoInit_ && wide_ == (c == 0xD9)) exitAuto_ = true;
        break;
    case 0xD0:
        // The port write has already caught up, so samples due before the pause are taken.
        // `blockDone_` stays, and resume() goes on from the same place in the block.
        if (active_ && !paused_ && !wide_) {
            paused_ = true;
            contiguous_ = false;
            dma_.setRequest(channel(), false);
        }
        break;
    case 0xD5:  // the same for 16-bit transfers
        if (active_ && !paused_ && wide_) {
            paused_ = true;
            contiguous_ = false;
            dma_.setRequest(channel(), false);
        }
        break;
    case 0xD6:
        if (active_ && paused_ && wide_) {
            paused_ = false;
            resume();
        }
        break;
    case 0xD4:
        if (active_ && paused_ && !wide_) {
            paused_ = false;
            resume();
        }
        break;
    case 0xD1: speaker_ = true; break;
    case 0xD3: speaker_ = false; break;
    case 0xD8: pushRead(speaker_ ? 0xFF : 0x00); break;
    case 0xE0: pushRead(uint8_t(~args_[0])); break;
    case 0xE1:
        pushRead(uint8_t(version_ >> 8));
        pushRead(uint8_t(version_));
        break;
    case 0xE4: testReg_ = args_[0]; break;
    case 0xE8: pushRead(testReg_); break;
    case 0xF2: raiseIrq(false); break;
    case 0xF3: raiseIrq(true); break;
    default:
        if (c >= 0xB0 && c <= 0xCF && !(c & 0x08)) {
            // Output, 4.xx form (Bxh 16-bit, Cxh 8-bit): mode byte (bit 5
            // stereo, bit 4 signed), then the length in samples.
            uint8_t mode = args_[0];
            // Bit 2 of the command selects auto-initialisation and the range selects the width:
            // C6h is 8-bit auto-init, B0h is 16-bit single. The length is in the second and third
            // argument bytes, hence len16(1).
            startOutput(len16(1), (c & 0x04) != 0, false, (mode & 0x20) != 0, (mode & 0x10) != 0, false, c < 0xC0);
        }
        // Everything else taken here (input, ADPCM, MIDI, direct output)
        // plays nothing on this card model.
        break;
    }
}

// ---------------------------------------------------------------- output clock

uint64_t SoundBlaster::byteRateNum() const {
    // DSPs below 4.00 take the rate as bytes a second; 4.xx as frames.
    return version_ >= 0x400 && stereo_ ? rateNum_ * 2 : rateNum_;
}

int SoundBlaster::outChannels() const {
    if (version_ >= 0x400) return stereo_ ? 2 : 1;
    if (cfg_.model == SbModel::SbPro) return (mixer_[0x0E] & 0x02) ? 2 : 1;
    return 1;
}

Time SoundBlaster::byteTime(uint64_t k) const {
    // The same few byte times are asked for again and again (the next byte,
    // the block end) while a program polls: two of them are kept.
    const uint64_t num = byteRateNum(), den = byteRateDen();
    // The key holds the epoch and the rate as well as the index, so a change to either misses the
    // memo and nothing has to be invalidated.
    for (ByteTimeMemo& m : byteTimes_)
        if (m.k == k && m.epoch == epoch_ && m.num == num && m.den == den) return m.t;
    ByteTimeMemo& m = byteTimes_[nextMemo_];
    nextMemo_ ^= 1;
    m = {k, epoch_, num, den, EventTime(epoch_, k, num, den)};
    return m.t;
}

// How many bytes (counted from the epoch) are due to have started by `t`.
uint64_t SoundBlaster::bytesDueBy(Time t) const {
    // The result is a count, not an index: byte 0 starts at the epoch itself, so t equal to
    // `epoch_` gives 1. At 10,000 units a second, 250 microseconds after the epoch bytes 0, 1 and
    // 2 have started and the result is 3.
    if (t < epoch_) return 0;
    const uint64_t num = byteRateNum(), den = byteRateDen();
    DueMemo& m = due_;
    if (m.epoch == epoch_ && m.num == num && m.den == den) {
        if (t >= m.from && t < m.until) return m.n;
        // One byte on, the common case while a program polls: byte m.n has
        // started, byte m.n + 1 perhaps not yet.
        if (t >= m.until) {
            const Time next = EventTime(epoch_, m.n + 1, num, den);
            if (t < next) {
                m.from = m.until;
                m.until = next;
                return ++m.n;
            }
        }
    }
    // `n` is the index of a byte, which the loop moves up while the following byte has also
    // started by t. The memo and the result hold n + 1.
    uint64_t n = EventsBy(epoch_, t, num, den);
    while (byteTime(n + 1) <= t) ++n;
    // Byte n started by t, byte n + 1 not yet.
    m = {epoch_, byteTime(n), byteTime(n + 1), num, den, n + 1};
    return n + 1;
}

// Restart the byte count at the time the next byte is due.
void SoundBlaster::reEpoch() {
    // byteTime still needs the old rate here, so this must run before the rate is changed.
    epoch_ = std::max(byteTime(ticks_), m_.now());
    ticks_ = 0;
}

void SoundBlaster::setRate(uint64_t num, uint64_t den) {
    // In lowest terms equal rates compare equal: 1,000,000 / 100 from a time constant and 10,000 /
    // 1 from command 41h are the same, and setting one over the other leaves the clock
    // undisturbed.
    uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (num == rateNum_ && den == rateDen_) return;
    const bool running = active_ && !paused_ && !stalled_;
    // A paused or stalled transfer needs no new epoch now, since resume() sets one.
    if (running) reEpoch();
    rateNum_ = num;
    rateDen_ = den;
    contiguous_ = false;
    armBlockEnd();
}

void SoundBlaster::startOutput(uint32_t length, bool autoInit, bool highSpeed, bool stereo, bool isSigned,
                               bool fromBlockSize, bool wide) {
    // The old run state, rate, channels and next due time are read before the fields below are
    // overwritten, as the choice to keep the byte clock compares old with new.
    const bool running = active_ && !paused_ && !stalled_ && !silence_;
    const uint64_t oldNum = byteRateNum();
    const int oldChannels = outChannels();
    const Time next = running ? std::max(byteTime(ticks_), m_.now()) : m_.now();
    autoInit_ = autoInit;
    highSpeed_ = highSpeed;
    stereo_ = stereo;
    signed_ = isSigned;
    silence_ = false;
    exitAuto_ = false;
    paused_ = false;
    stalled_ = false;
    autoFromBlockSize_ = fromBlockSize;
    // The request is dropped before `wide_` changes, while channel() still answers for the old
    // width.
    if (wide != wide_ && active_) dma_.setRequest(channel(), false);
    if (wide != wide_) contiguous_ = false;
    wide_ = wide;
    blockLen_ = length;
    autoLen_ = length;
    blockDone_ = 0;
    // A new command on a running transfer keeps the byte clock when the rate
    // and format stay; the block count starts again from here.
    if (!running || oldNum != byteRateNum() || oldChannels != outChannels()) {
        epoch_ = next;
        ticks_ = 0;
        contiguous_ = false;
    }
    active_ = true;
    dma_.setRequest(channel(), true);
    catchUp();
}

void SoundBlaster::startSilence(uint32_t length) {
    // Silence runs on the same clock and block count as output but takes no DMA data, so the
    // request is released first.
    stopOutput();
    silence_ = true;
    wide_ = false;
    autoInit_ = false;
    highSpeed_ = false;
    stereo_ = false;
    blockLen_ = length;
    blockDone_ = 0;
    epoch_ = m_.now();
    ticks_ = 0;
    contiguous_ = false;
    active_ = true;
    catchUp();
}

void SoundBlaster::stopOutput() {
    active_ = false;
    paused_ = false;
    stalled_ = false;
    silence_ = false;
    // A finished high-speed block thus lets the DSP accept commands again.
    highSpeed_ = false;
    contiguous_ = false;
    dma_.setRequest(channel(), false);
    m_.disarm(blockTimer_);
}

void SoundBlaster::resume() {
    // The clock restarts at the present, so time spent halted is not owed as a burst of samples.
    // `blockDone_` is kept.
    epoch_ = m_.now();
    ticks_ = 0;
    stalled_ = false;
    contiguous_ = false;
    dma_.setRequest(channel(), true);
    catchUp();
}

void SoundBlaster::dmaChanged() {
    // Only a transfer that ran out of data restarts here; a paused one waits for its continue
    // command.
    if (active_ && stalled_ && !paused_ && !silence_ && dma_.ready(channel())) resume();
}

void SoundBlaster::endBlock() {
    raiseIrq(wide_);
    if (!silence_ && autoInit_ && !exitAuto_) {
        blockDone_ = 0;
        // The length is fetched anew for each repeat, so a block size set by 48h during playback
        // counts from the next block.
        blockLen_ = autoFromBlockSize_ ? blockSize_ : autoLen_;
    } else {
        stopOutput();
    }
}

void SoundBlaster::armBlockEnd() {
    // The end is the start time of the unit after the last, so the final sample has its full
    // duration. With 100 taken since the epoch and 100 of 2048 done, the timer is set for
    // byteTime(2048).
    if (active_ && !paused_ && !stalled_) m_.arm(blockTimer_, byteTime(ticks_ + (blockLen_ - blockDone_)));
    else m_.disarm(blockTimer_);
}

SoundBlaster::QuietState SoundBlaster::quietState() const {
    return {epoch_, ticks_, rateNum_, rateDen_, blockLen_, blockDone_, stereo_};
}

bool SoundBlaster::dmaDueBy(Time t, int& ch, uint64_t& units, Time& until) const {
    ch = -1;
    units = 0;
    until = ~Time(0);  // a change of state comes through a catch-up
    // False means the answer needs a real catch-up. True with `ch` at -1 means no transfer is due,
    // and the answer holds until `until`.
    if (inCatchUp_ || stalled_) return false;
    if (!active_ || paused_ || silence_) return true;
    // This return also guards the subtraction below: past it t is no earlier than the epoch, so
    // bytesDueBy counts at least `ticks_` + 1 and has refreshed `due_`, whose span is read at the
    // end.
    if (byteTime(ticks_) > t) {
        until = byteTime(ticks_);
        return true;
    }
    const uint32_t left = blockLen_ - blockDone_;
    if (left == 0) return false;  // the block ends: only the catch-up raises that
    ch = channel();
    const uint64_t due = bytesDueBy(t) - ticks_;
    units = std::min<uint64_t>(due, left);
    // The next byte is due at the end of the memo's span, unless the block's
    // bytes are all taken (its end comes by the timer).
    if (due < left) until = due_.until;
    return true;
}

void SoundBlaster::catchUpTo(Time now) {
    dma_.lazyChanged();
    // A nested call returns at once and leaves the work to the loop already running, which would
    // otherwise take the same samples twice.
    if (inCatchUp_) return;
    const bool running = active_ && !paused_ && !stalled_;
    // Frequent polling ends here: nothing falls due before `quietUntil_`, provided that no value
    // the clock or block count depends on has changed since it was stored.
    if (running && now < quietUntil_ && quietState() == quiet_) return;
    inCatchUp_ = true;
    while (active_ && !paused_ && !stalled_) {
        // Nothing is due before the next byte's time (the block end is no earlier).
        if (byteTime(ticks_) > now) break;
        const uint64_t due = bytesDueBy(now);
        const uint32_t left = blockLen_ - blockDone_;
        if (due > ticks_ && left > 0) {
            // A batch stops at the block's end even if more is due. The loop then ends the block
            // and, in auto-init mode, goes on with the next, so one long gap can span several
            // blocks.
            size_t want = size_t(std::min<uint64_t>(due - ticks_, left));
            const size_t unit = wide_ ? 2 : 1;
            buf_.resize(want * unit);
            size_t got = want;
            if (silence_) std::fill(buf_.begin(), buf_.end(), kSilence);
            else got = dma_.read(channel(), buf_.data(), want * unit) / unit;
            if (got) {
                // emit is given the start time of the first sample in the batch, so `ticks_` moves
                // on only afterwards.
                emit(byteTime(ticks_), buf_.data(), got);
                ticks_ += got;
                blockDone_ += uint32_t(got);
            }
            if (got < want) {
                // The channel is masked or stopped: the DSP waits for data.
                stalled_ = true;
                contiguous_ = false;
            }
            continue;
        }
        // The block ends when the next unit would start, not when its last one is taken.
        if (left == 0 && byteTime(ticks_) <= now) {
            endBlock();
            continue;
        }
        break;
    }
    armBlockEnd();
    quietUntil_ = 0;
    if (active_ && !paused_ && !stalled_) {
        quiet_ = quietState();
        quietUntil_ = byteTime(ticks_);
    }
    inCatchUp_ = false;
}

void SoundBlaster::emit(Time t, const uint8_t* d, size_t n) {
    if (sinks_.empty()) return;
    // Conversion is done in place. Reading index i * unit + unit - 1 is at or ahead of writing
    // index i, so no sample is overwritten before it is read.
    uint8_t* p = buf_.data();
    const bool muted = version_ < 0x400 && !speaker_;  // the speaker switch gates the DAC before the SB16
    // 16-bit samples (low byte first) sound here as their high bytes.
    const size_t unit = wide_ ? 2 : 1;
    if (muted) {
        std::fill(p, p + n, kSilence);
    } else if (unit == 1 && !signed_) {
        if (p != d) std::copy(d, d + n, p);  // as taken
    } else {
        // Flipping the top bit turns signed into unsigned: 00h becomes 80h, the silence level, and
        // 7Fh becomes FFh.
        const uint8_t flip = signed_ ? 0x80 : 0x00;
        for (size_t i = 0; i < n; ++i) p[i] = uint8_t(d[i * unit + unit - 1] ^ flip);
    }
    // The format in lowest terms, worked out again only when the rate or the
    // channels change.
    const int channels = outChannels();
    const uint64_t num = byteRateNum(), den = byteRateDen();
    if (channels != emitChannels_ || num != emitNum_ || den != emitDen_) {
        emitChannels_ = channels;
        emitNum_ = num;
        emitDen_ = den;
        AudioFormat& f = emitFormat_;
        f.channels = channels;
        f.rateNum = num;
        // The format carries a frame rate, so the unit rate is divided by the channels: SB16
        // stereo at 44,100 units a second gives 22,050 frames.
        f.rateDen = den * uint64_t(channels);
        uint64_t g = std::gcd(f.rateNum, f.rateDen);
        f.rateNum /= g;
        f.rateDen /= g;
    }
    const AudioFormat& f = emitFormat_;
    // A sink may join this piece to the previous one only if nothing broke the stream and the
    // format is the same.
    const bool cont = contiguous_ && f == lastFormat_;
    for (AudioSink* s : sinks_) s->played(t, f, cont, p, n);
    lastFormat_ = f;
    contiguous_ = true;
}

// ---------------------------------------------------------------- interrupts

void SoundBlaster::raiseIrq(bool wide) {
    (wide ? irq16_ : irq8_) = true;
    // Both flags share one line and the PIC latches on a rising edge, so a second source while the
    // line is high adds its flag but no new request.
    if (!line_) {
        line_ = true;
        pic_.raise(irqLine());
    }
}

void SoundBlaster::ackIrq(bool wide) {
    (wide ? irq16_ : irq8_) = false;
    // The line falls only when both flags are clear. Until it does, a later interrupt cannot make
    // a new edge.
    if (line_ && !irq8_ && !irq16_) {
        line_ = false;
        pic_.lower(irqLine());
    }
}

// ---------------------------------------------------------------- mixer

namespace {
// SB Pro volume registers and the SB16 left/right pairs they stand for.
struct VolumePair {
    // `pro` holds left in its high nibble and right in its low one; the right register of the pair
    // is `left` + 1.
    uint8_t pro, left;
};
constexpr VolumePair kPairs[] = {{0x22, 0x30}, {0x04, 0x32}, {0x26, 0x34}, {0x28, 0x36}, {0x2E, 0x38}};
// Stretches four bits to five by repeating the top bit at the bottom, then places them in bits
// 7-3: Ch becomes 11001b, so C8h, and Fh gives the full F8h.
uint8_t widen(uint8_t nibble) { return uint8_t(((nibble << 1) | (nibble >> 3)) << 3); }
}  // namespace

void SoundBlaster::mixerReset() {
    mixer_.fill(0);
    if (!hasMixer()) return;
    mixer_[0x04] = 0xCC;
    mixer_[0x22] = 0xCC;
    mixer_[0x26] = 0xCC;
    if (cfg_.model == SbModel::Sb16) {
        // The pairs are derived from the Pro registers, so those must be set first.
        for (const VolumePair& p : kPairs) {
            mixer_[p.left] = widen(mixer_[p.pro] >> 4);
            mixer_[p.left + 1] = widen(mixer_[p.pro] & 0x0F);
        }
        mixer_[0x3C] = 0x1F;
        mixer_[0x3D] = 0x15;
        mixer_[0x3E] = 0x0B;
        for (int r = 0x44; r <= 0x47; ++r) mixer_[size_t(r)] = 0x80;
    }
}

uint8_t SoundBlaster::mixerRead(uint8_t reg) const {
    if (cfg_.model == SbModel::Sb16) {
        switch (reg) {
        case 0x80: {  // interrupt setting
            switch (cfg_.irq) {
            case 2: return 0x01;
            case 5: return 0x02;
            case 7: return 0x04;
            case 10: return 0x08;
            default: return 0x00;
            }
        }
        // One bit for each channel: DMA 1 with high DMA 5 gives 22h.
        case 0x81: return uint8_t((1 << cfg_.dma) | (1 << cfg_.hdma));  // DMA setting
        // Bit 0 is the 8-bit flag and bit 1 the 16-bit one. Reading them here acknowledges
        // nothing.
        case 0x82: return uint8_t((irq8_ ? 1 : 0) | (irq16_ ? 2 : 0));   // interrupt status
        default: break;
        }
    }
    return mixer_[reg];
}

void SoundBlaster::mixerWrite(uint8_t reg, uint8_t v) {
    if (reg == 0x00) {
        mixerReset();
        return;
    }
    if (cfg_.model == SbModel::Sb16) {
        if (reg >= 0x80 && reg <= 0x82) return;  // set by the card's configuration
        // The two views are kept in step in both directions. The Pro nibble takes the top four
        // bits of a left or right write, while the register written keeps its full value through
        // the store at the end.
        for (const VolumePair& p : kPairs) {
            if (reg == p.pro) {
                mixer_[p.left] = widen(v >> 4);
                mixer_[p.left + 1] = widen(v & 0x0F);
            } else if (reg == p.left || reg == p.left + 1) {
                uint8_t nib = uint8_t(v >> 4);
                mixer_[p.pro] = reg == p.left ? uint8_t((mixer_[p.pro] & 0x0F) | (nib << 4))
                                              : uint8_t((mixer_[p.pro] & 0xF0) | nib);
            }
        }
    }
    // The exclusive-or picks out a change of bit 1, so rewriting the same setting does not break
    // the stream. Samples due earlier were already emitted in the old layout by portOut's
    // catch-up.
    if (cfg_.model == SbModel::SbPro && reg == 0x0E && ((mixer_[0x0E] ^ v) & 0x02)) {
        // The stereo switch changes the frame layout of what plays from here.
        mixer_[reg] = v;
        contiguous_ = false;
        return;
    }
    mixer_[reg] = v;
}

}  // namespace pel
