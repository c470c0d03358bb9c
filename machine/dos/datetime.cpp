// Date and time: the date is kept by DOS (read from the CMOS clock at
// start); the time is the BIOS tick count at 40:6Ch, 1,193,182 / 65536 ticks
// a second, 1800B0h ticks a day.
#include "dos.hpp"

namespace pel {

namespace {
// Serves the date and time calls from two sources: a date held in year_, month_ and day_, and the
// BIOS tick count, converted to and from hundredths of a second on each call. Both getters first
// run midnightCheck, which moves a passed midnight from the BIOS flag into the date. The setters
// check their ranges first and answer FFh in AL with nothing changed.
constexpr uint32_t kTicks = 0x46C, kMidnight = 0x470;
constexpr uint64_t kPitHz = 1193182;
constexpr uint32_t kTicksPerDay = 0x1800B0;

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned daysIn(unsigned y, unsigned m) {
    static const uint8_t d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}
// The month is tested before daysIn is called, since daysIn indexes its table with m - 1.
bool validDate(unsigned y, unsigned m, unsigned d) {
    return y >= 1980 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m);
}
// 0 = Sunday; 1980-01-01 was a Tuesday.
uint8_t weekday(unsigned y, unsigned m, unsigned d) {
    unsigned days = 0;
    for (unsigned yy = 1980; yy < y; ++yy) days += leap(yy) ? 366 : 365;
    for (unsigned mm = 1; mm < m; ++mm) days += daysIn(y, mm);
    days += d - 1;
    // The 2 is Tuesday, the weekday of day 0. For 2000-01-01 days is 7305, and 7307 % 7 gives 6,
    // Saturday.
    return uint8_t((days + 2) % 7);
}
unsigned fromBcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }
}  // namespace

void Dos::initDate() {
    auto cmos = [&](uint8_t reg) {
        m_.out8(0x70, reg);
        return m_.in8(0x71);
    };
    bool binary = cmos(0x0B) & 0x04;
    auto val = [&](uint8_t reg) {
        uint8_t v = cmos(reg);
        return binary ? unsigned(v) : fromBcd(v);
    };
    unsigned d = val(0x07), m = val(0x08), y = val(0x09), c = val(0x32);
    // Without a usable century the two-digit year decides: 93 becomes 1993, 5 becomes 2005.
    if (c < 19 || c > 20) c = y >= 80 ? 19 : 20;
    y += c * 100;
    if (validDate(y, m, d)) {
        year_ = uint16_t(y);
        month_ = uint8_t(m);
        day_ = uint8_t(d);
    } else {
        year_ = 1980;
        month_ = day_ = 1;
    }
}

// The BIOS flags a midnight passed; DOS takes it as one day further.
void Dos::midnightCheck() {
    if (!m_.peek8(kMidnight)) return;
    m_.poke8(kMidnight, 0);
    // Carries onward: 1999-12-31 becomes 2000-01-01, and 2099 wraps to the first year validDate
    // accepts.
    if (++day_ > daysIn(year_, month_)) {
        day_ = 1;
        if (++month_ > 12) {
            month_ = 1;
            if (++year_ > 2099) year_ = 1980;
        }
    }
}

void Dos::getDate(Regs& r) {
    midnightCheck();
    r.cx = year_;
    r.dh = month_;
    r.dl = day_;
    r.al = weekday(year_, month_, day_);
}

void Dos::setDate(Regs& r) {
    if (!validDate(r.cx, r.dh, r.dl)) {
        r.al = 0xFF;
        return;
    }
    year_ = r.cx;
    month_ = r.dh;
    day_ = r.dl;
    r.al = 0;
}

void Dos::getTime(Regs& r) {
    midnightCheck();
    uint32_t t = m_.peek8(kTicks) | (m_.peek8(kTicks + 1) << 8) | (m_.peek8(kTicks + 2) << 16) |
                 (uint32_t(m_.peek8(kTicks + 3)) << 24);
    uint64_t cs = uint64_t(t) * 65536 * 100 / kPitHz;
    r.ch = uint8_t(cs / 360000 % 24);
    r.cl = uint8_t(cs / 6000 % 60);
    r.dh = uint8_t(cs / 100 % 60);
    r.dl = uint8_t(cs % 100);
}

void Dos::setTime(Regs& r) {
    if (r.ch > 23 || r.cl > 59 || r.dh > 59 || r.dl > 99) {
        r.al = 0xFF;
        return;
    }
    uint64_t cs = uint64_t(r.ch) * 360000 + r.cl * 6000u + r.dh * 100u + r.dl;
    // Adding half the divisor rounds to the nearest tick: one second is 18.2 ticks, stored as 18,
    // which getTime reads back as 0.98 s.
    uint64_t t = (cs * kPitHz + 3276800) / 6553600;
    // 23:59:59.99 comes to 1573042, past the day's 1573040 ticks, so it is held at the last one.
    if (t >= kTicksPerDay) t = kTicksPerDay - 1;
    for (uint32_t i = 0; i < 4; ++i) m_.poke8(kTicks + i, uint8_t(t >> (8 * i)));
    m_.poke8(kMidnight, 0);
    r.al = 0;
}

}  // namespace pel
