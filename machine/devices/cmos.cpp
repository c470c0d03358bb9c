/*
 * Works the clock out from virtual time instead of ticking it. baseSeconds_ is the clock value at
 * baseTime_, so the current second, the date and the update count come from the time elapsed since
 * that pair. Status C flags are found likewise, by comparing event counts now and at the last
 * read. The timer runs just while an enabled interrupt could still give an edge: fire() raises IRQ
 * 8 and rearm() picks the next event, so a change to the rate, the enables or the base pair needs
 * a rearm().
 */
#include "cmos.hpp"

#include <algorithm>

#include <cstdio>
#include <ctime>

#include "pic.hpp"

namespace pel {

namespace {

constexpr Time kUpdateWarning = 244 * kMicrosecond;  // UIP rises this long before an update

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromDate(int64_t y, int m, int d) {
    // Years start in March here, so the leap day comes last and one formula gives the month
    // starts. 1993-01-01 becomes year 1992, era 4, yoe 392, doy 306, doe 143481, giving 584388 +
    // 143481 - 719468 = 8401.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void DateFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

uint8_t ToBcd(int v) { return uint8_t((v / 10 % 10) << 4 | (v % 10)); }
int FromBcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

}  // namespace

Cmos::Cmos(Machine& m, const std::string& clock) : m_(m), irqTimer_([this] { fire(); }) {
    int y = 1993, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    if (clock == "host" || clock.empty()) {
        std::time_t t = std::time(nullptr);
        std::tm lt{};
        localtime_r(&t, &lt);
        y = lt.tm_year + 1900;
        mo = lt.tm_mon + 1;
        d = lt.tm_mday;
        h = lt.tm_hour;
        mi = lt.tm_min;
        s = lt.tm_sec;
    } else {
        std::sscanf(clock.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    }
    baseSeconds_ = DaysFromDate(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    baseTime_ = m_.now();
    ram_[0x0A] = 0x26;  // 32.768 kHz time base, 1024 Hz periodic rate
    ram_[0x0B] = 0x02;  // 24-hour, BCD, no daylight saving, no interrupts
    ram_[0x0D] = 0x80;  // RAM and time valid
    ram_[0x10] = 0x00;  // no floppy drives
    ram_[0x12] = 0x00;  // no fixed disks of CMOS type
    ram_[0x14] = 0x00;  // equipment: no floppy, no coprocessor, EGA/VGA display
    // Comes after the bytes above because it also computes the checksum, which covers them.
    setBaseMemory(640);
    lastClear_ = baseTime_;
    m_.addTimer(&irqTimer_);
}

// The machine holds a plain pointer to the timer, so it must outlive this object.
Cmos::~Cmos() { m_.removeTimer(&irqTimer_); }

// ---------------------------------------------------------------- events

uint64_t Cmos::periodicHz() const {
    int rs = ram_[0x0A] & 0x0F;
    if (rs == 0) return 0;
    if (rs <= 2) return 256 >> (rs - 1);  // 256 and 128 Hz
    return 65536 >> rs;                     // 8192 Hz down to 2 Hz
}

// Periodic events run on the divider from power-on; the count of those at or before t.
uint64_t Cmos::periodicCount(Time t) const {
    uint64_t hz = periodicHz();
    if (!hz) return 0;
    uint64_t n = EventsBy(0, t, hz);
    while (EventTime(0, n + 1, hz) <= t) ++n;
    return n;
}

// Updates happen at whole seconds of the clock.
uint64_t Cmos::updateCount(Time t) const {
    if (frozen_ || t < baseTime_) return 0;
    return (t - baseTime_) / kPicosPerSecond;
}

bool Cmos::alarmMatches() {
    auto match = [&](int alarmReg, int timeReg) {
        // Both sides are register bytes, so an alarm must use the clock's current coding. A byte
        // with its top two bits set matches any value: FFh in hours and minutes with 30h in
        // seconds matches once a minute.
        uint8_t a = ram_[size_t(alarmReg)];
        return (a & 0xC0) == 0xC0 || a == reg(timeReg);
    };
    return match(1, 0) && match(3, 2) && match(5, 4);
}

// Works out the flags without clearing them, so raiseIfDue() can look freely; a read of register
// 0Ch is what clears them.
uint8_t Cmos::statusC() {
    Time now = m_.now();
    Time from = std::max(lastClear_, baseTime_);
    uint8_t c = alarmFlag_;
    if (periodicCount(now) > periodicCount(lastClear_)) c |= 0x40;
    if (updateCount(now) > updateCount(from)) c |= 0x10;
    uint8_t enables = ram_[0x0B] & 0x70;  // PIE, AIE, UIE match PF, AF, UF
    if (c & enables) c |= 0x80;
    return c;
}

void Cmos::raiseIfDue() {
    if (line_ || !pic_ || !(statusC() & 0x80)) return;
    line_ = true;
    pic_->raise(8);
}

void Cmos::rearm() {
    m_.disarm(irqTimer_);
    uint8_t b = ram_[0x0B];
    if (line_ || !(b & 0x70)) return;  // no edge can come until status C is read
    Time now = m_.now(), next = ~Time(0);
    if ((b & 0x40) && periodicHz()) next = EventTime(0, periodicCount(now) + 1, periodicHz());
    // The alarm enable needs a wake-up at each second too, since fire() compares the alarm at
    // updates.
    if ((b & 0x30) && !frozen_) next = std::min(next, baseTime_ + (updateCount(now) + 1) * kPicosPerSecond);
    if (next != ~Time(0)) m_.arm(irqTimer_, next);
}

// The alarm flag is set before raiseIfDue() so that statusC() includes it; rearm() comes last and
// leaves the timer off if the line went up.
void Cmos::fire() {
    // At an update, the alarm compares with the new time.
    if (!frozen_ && (m_.now() - baseTime_) % kPicosPerSecond == 0 && alarmMatches()) alarmFlag_ = 0x20;
    raiseIfDue();
    rearm();
}

void Cmos::setBaseMemory(uint32_t kb) {
    ram_[0x15] = uint8_t(kb);
    ram_[0x16] = uint8_t(kb >> 8);
    // Covers 10h-2Dh and is stored high byte first: at start-up 80h + 02h gives 0082h. Writes
    // through setReg() do not refresh it, so the writer has to store 2Eh-2Fh itself.
    uint16_t sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i) sum = uint16_t(sum + ram_[size_t(i)]);
    ram_[0x2E] = uint8_t(sum >> 8);
    ram_[0x2F] = uint8_t(sum);
}

int64_t Cmos::currentSeconds() {
    if (frozen_) return frozenSeconds_;
    return baseSeconds_ + int64_t((m_.now() - baseTime_) / kPicosPerSecond);
}

Time Cmos::fractionOfSecond() {
    if (frozen_) return 0;
    return (m_.now() - baseTime_) % kPicosPerSecond;
}

void Cmos::setSeconds(int64_t secs) {
    if (frozen_) {
        frozenSeconds_ = secs;
    } else {
        // The new value starts a fresh second now, which shifts later updates, hence the rearm.
        // While frozen, the value waits until SET is cleared.
        baseSeconds_ = secs;
        baseTime_ = m_.now();
        rearm();
    }
}

Cmos::DateTime Cmos::now() {
    int64_t secs = currentSeconds();
    // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is 23:59:59.
    int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    int64_t sod = secs - days * 86400;
    DateTime dt{};
    DateFromDays(days, dt.year, dt.month, dt.day);
    dt.hour = int(sod / 3600);
    dt.minute = int(sod / 60 % 60);
    dt.second = int(sod % 60);
    dt.weekday = int(((days % 7) + 7 + 4) % 7) + 1;  // 1970-01-01 was a Thursday
    return dt;
}

uint32_t Cmos::secondsSinceMidnight() {
    DateTime dt = now();
    return uint32_t(dt.hour * 3600 + dt.minute * 60 + dt.second);
}

uint8_t Cmos::reg(int index) {
    index &= 0x7F;
    bool binary = ram_[0x0B] & 0x04;
    bool h24 = ram_[0x0B] & 0x02;
    auto enc = [&](int v) { return binary ? uint8_t(v) : ToBcd(v); };
    DateTime dt;
    switch (index) {
    case 0x00: return enc(now().second);
    case 0x02: return enc(now().minute);
    case 0x04: {
        dt = now();
        if (h24) return enc(dt.hour);
        int h12 = dt.hour % 12 == 0 ? 12 : dt.hour % 12;
        return uint8_t(enc(h12) | (dt.hour >= 12 ? 0x80 : 0));
    }
    case 0x06: return enc(now().weekday);
    case 0x07: return enc(now().day);
    case 0x08: return enc(now().month);
    case 0x09: return enc(now().year % 100);
    case 0x32: return enc(now().year / 100);
    case 0x0A: {
        uint8_t a = ram_[0x0A] & 0x7F;
        if (!frozen_ && fractionOfSecond() >= kPicosPerSecond - kUpdateWarning) a |= 0x80;
        return a;
    }
    case 0x0C: {  // interrupt flags: reading clears them and drops IRQ 8
        // The flags must be taken before lastClear_ moves and alarmFlag_ is reset, or this read
        // would lose them. The rearm() must follow the drop of line_, since it arms nothing while
        // the line is high.
        uint8_t c = statusC();
        lastClear_ = m_.now();
        alarmFlag_ = 0;
        if (line_) {
            line_ = false;
            if (pic_) pic_->lower(8);
        }
        rearm();
        return c;
    }
    case 0x0D: return 0x80;
    default: return ram_[size_t(index)];
    }
}

void Cmos::setReg(int index, uint8_t v) {
    index &= 0x7F;
    bool binary = ram_[0x0B] & 0x04;
    auto dec = [&](uint8_t x) { return binary ? int(x) : FromBcd(x); };
    auto setField = [&](int which, int value) {
        // A write changes one field of the current time and turns the whole back into seconds, so
        // a value beyond its range carries: minute 75 becomes minute 15 of the next hour.
        DateTime dt = now();
        switch (which) {
        case 0: dt.second = value; break;
        case 2: dt.minute = value; break;
        case 4: dt.hour = value; break;
        case 7: dt.day = value; break;
        case 8: dt.month = value; break;
        case 9: dt.year = dt.year / 100 * 100 + value; break;
        case 0x32: dt.year = value * 100 + dt.year % 100; break;
        }
        setSeconds(DaysFromDate(dt.year, dt.month, dt.day) * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second);
    };
    switch (index) {
    case 0x00:
    case 0x02:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x32: setField(index, dec(v)); break;
    case 0x04: {
        int h = dec(uint8_t(v & 0x7F));
        // The remainder makes 12 AM hour 0 and 12 PM hour 12; 81h gives 1 + 12 = 13.
        if (!(ram_[0x0B] & 0x02)) h = (h % 12) + ((v & 0x80) ? 12 : 0);
        setField(4, h);
        break;
    }
    case 0x06: break;  // the day of the week follows from the date
    case 0x0A: ram_[0x0A] = v & 0x7F; rearm(); break;
    case 0x0B:
        if ((v & 0x80) && !frozen_) {
            // Read before frozen_ is set, since currentSeconds() would then return the old frozen
            // value.
            frozenSeconds_ = currentSeconds();
            frozen_ = true;
        } else if (!(v & 0x80) && frozen_) {
            frozen_ = false;
            baseSeconds_ = frozenSeconds_;
            // The clock resumes at the start of a second, so the next update is one full second
            // away.
            baseTime_ = m_.now();
        }
        ram_[0x0B] = v;
        // An enable set while its flag is already up raises the interrupt at once, without waiting
        // for a new event.
        raiseIfDue();
        rearm();
        break;
    case 0x0C:
    case 0x0D: break;  // read-only
    default: ram_[size_t(index)] = v; break;
    }
}

uint8_t Cmos::portIn(uint16_t port) {
    if (port == 0x70) return 0xFF;  // the index register is write-only
    return reg(index_);
}

void Cmos::portOut(uint16_t port, uint8_t v) {
    if (port == 0x70) index_ = v & 0x7F;
    else setReg(index_, v);
}

}  // namespace pel
