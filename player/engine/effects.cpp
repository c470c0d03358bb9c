// Pattern effects (row time and per tick) and the note tables.
#include <algorithm>
#include <cmath>

#include "engine/engine.hpp"
#include "player.hpp"
#include "resident.hpp"
#include "song/song.hpp"

namespace pel::player {

// The period halves every 12 notes, so a higher note has a smaller period: note 0 is 1712, note 12
// is 856. Entry 60 is set by hand because lround would turn 53.5 into 54.
const std::array<uint16_t, kNotes>& PeriodTable() {
    static const std::array<uint16_t, kNotes> table = [] {
        std::array<uint16_t, kNotes> t{};
        for (int n = 0; n < kNotes; ++n) t[size_t(n)] = uint16_t(std::lround(1712.0 * std::exp2(-n / 12.0)));
        t[60] = 53;  // 53.5, taken downward
        return t;
    }();
    return table;
}

// Each entry is the midpoint between a note and the next higher one, rounded down: (1712 + 1616) /
// 2 = 1664 for note 0. The last note has no neighbour and gets a fixed bound.
const std::array<uint16_t, kNotes>& NoteBoundaryTable() {
    static const std::array<uint16_t, kNotes> table = [] {
        const auto& p = PeriodTable();
        std::array<uint16_t, kNotes> t{};
        for (int n = 0; n < kNotes - 1; ++n) t[size_t(n)] = uint16_t((p[size_t(n)] + p[size_t(n + 1)]) / 2);
        t[kNotes - 1] = 14;
        return t;
    }();
    return table;
}

// Holds half a wave only, from 0 up to 255 at entry 16 and down again; VibratoTick supplies the
// sign for the other half.
const std::array<uint8_t, 32>& VibratoSine() {
    static const std::array<uint8_t, 32> table = [] {
        std::array<uint8_t, 32> t{};
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 32; ++i) t[size_t(i)] = uint8_t(std::floor(255.0 * std::sin(pi * i / 32.0)));
        return t;
    }();
    return table;
}

void Engine::BuildNoteLookup() {
    const auto& bound = NoteBoundaryTable();
    noteLookup_.assign(2048, 0);
    for (uint16_t p = 0; p < 2048; ++p) {
        int k = 0;
        for (int i = 0; i < kNotes; ++i) {
            // The bounds fall as i rises, so the first one below p belongs to the nearest note. A
            // period of 14 or less finds none and stays at note 0.
            if (bound[size_t(i)] < p) {
                k = i;
                break;
            }
        }
        // The low byte is the note number, the high byte has the octave and the semitone as two
        // nibbles. Period 856 is note 12, stored as 100Ch.
        noteLookup_[p] = uint16_t((((k / 12) * 16 + k % 12) << 8) | k);
    }
}

uint16_t Engine::NoteLookup(uint16_t period) const {
    if (noteLookup_.empty()) return 0;
    // Periods above the table's range are below its lowest note anyway.
    return noteLookup_[std::min<uint16_t>(period, 2047)];
}

void Engine::VolumeSlideStep(ChannelState& c) {
    // A fine slide moves the volume on the row only. Row handlers clear this flag around their own
    // call and set it again, which keeps the later ticks from sliding further.
    if (c.FineVolSlide) return;
    uint8_t v = uint8_t(c.Volume + c.VolSlide);
    // A slide below 0 wraps to a large byte, so one test catches both ends and the sign picks the
    // limit: 2 - 5 is 253 and becomes 0, 60 + 8 is 68 and becomes 64.
    if (v > 64) v = c.VolSlide < 0 ? 0 : 64;
    c.Volume = v;
}

// Fine portamento row handler (dir -1 up, +1 down): a zero parameter after a
// coarse slide becomes that slide; after a fine one it is one more step.
void Engine::FinePortaRow(ChannelState& c, int dir, uint8_t coarse) {
    if (c.Param != 0) {
        c.PortaSpeed = c.Param;
        c.FinePorta = 1;
    } else if (!c.FinePorta) {
        // With the coarse code in place TickEffect does the sliding, using the PortaSpeed saved
        // earlier.
        c.Effect = coarse;
    }
    if (c.FinePorta) {
        c.BasePeriod = uint16_t(c.BasePeriod + dir * int(c.PortaSpeed));
        c.OutputPeriod = c.BasePeriod;
    }
}

// A coarse slide only stores its speed here; the period moves in TickEffect. A zero parameter
// after a fine slide makes one more fine step instead, and the changed Effect keeps the ticks from
// adding to it.
void Engine::PortaRow(ChannelState& c, uint8_t fine, uint8_t coarse) {
    if (c.Param != 0) {
        c.PortaSpeed = c.Param;
        c.FinePorta = 0;
    } else if (c.FinePorta) {
        c.Effect = fine;
        FinePortaRow(c, fine == kFxFinePortaUp ? -1 : 1, coarse);
    }
}

void Engine::RowEffects(Song&, ChannelState& c, const PatternCell& cell) {
    // Arpeggio and vibrato leave OutputPeriod away from the base. This must run while c.Effect
    // still holds the previous row's effect; a vibrato that continues is left alone.
    if (c.Effect == kFxArpeggio ||
        ((c.Effect == kFxVibrato || c.Effect == kFxVibratoVolSlide) && cell.Effect != kFxVibrato &&
         cell.Effect != kFxVibratoVolSlide))
        c.OutputPeriod = c.BasePeriod;
    if (cell.Period) c.BasePeriod = cell.Period;
    c.Effect = cell.Effect;
    c.Param = cell.Parameter;
    const uint8_t P = c.Param, x = uint8_t(P >> 4), y = uint8_t(P & 0x0F);
    Cpu& cpu = p_.cpu;

    switch (c.Effect) {
    case kFxArpeggio: {
        c.ArpPhase = 0;
        uint16_t b = cell.Period ? cell.Period : c.BasePeriod;
        // The offsets count semitones from the nearest table note. Period 856 with parameter 47h
        // is note 12, so the other two periods are those of notes 16 and 19: 679 and 571.
        int k = NoteLookup(b) & 0xFF;
        const auto& pt = PeriodTable();
        c.ArpPeriods[0] = b;
        c.ArpPeriods[1] = pt[size_t(std::min(k + x, kNotes - 1))];
        c.ArpPeriods[2] = pt[size_t(std::min(k + y, kNotes - 1))];
        break;
    }
    case kFxPortaUp: PortaRow(c, kFxFinePortaUp, kFxPortaUp); break;
    case kFxPortaDown: PortaRow(c, kFxFinePortaDown, kFxPortaDown); break;
    case kFxTonePorta: {
        if (cell.Period) c.ToneTarget = cell.Period;
        else if (c.ToneTarget == 0) c.ToneTarget = c.OutputPeriod;
        // A zero parameter keeps the last speed. Only its size is reused, since the sign is worked
        // out anew from the side on which the target now lies.
        int speed = P ? P : (std::abs(int(c.ToneSpeed)) & 0xFF);
        c.ToneSpeed = int16_t(int16_t(uint16_t(c.ToneTarget - c.OutputPeriod)) >= 0 ? speed : -speed);
        // The cell's note was already stored as the base above; the slide has to start from the
        // period now sounding.
        c.BasePeriod = c.OutputPeriod;
        break;
    }
    case kFxVibrato:
        if (y) c.VibDepth = y;
        // VibratoTick drops the two low bits of the position, so a speed of x moves x sine entries
        // per tick.
        if (x) c.VibSpeed = uint8_t(x * 4);
        break;
    case kFxTonePortaVolSlide:
    case kFxVibratoVolSlide:
    case kFxVolSlide:
        if (P != 0) {
            c.FineVolSlide = 0;
            // The upper nibble wins when both are set: 25h slides up by 2, 05h slides down by 5.
            c.VolSlide = int8_t(P > 15 ? int(x) : -int(y));
        } else if (c.FineVolSlide) {
            c.FineVolSlide = 0;
            VolumeSlideStep(c);
            c.FineVolSlide = 1;
        }
        break;
    case kFxSync: {
        FarPtr counter = p_.resident.SyncBlock() + (sync::kCounters + P);
        cpu.wr8(counter, uint8_t(cpu.rd8(counter) + 1));
        break;
    }
    case kFxPositionJump:
        // NextRow has already chosen the following row when the effects run, so this replaces its
        // choice.
        CurrentOrder = P;
        NextRowNumber = CurrentOrder >= PlayLast ? kSongEnd : 1;
        break;
    case kFxSetVolume: c.Volume = std::min<uint8_t>(P, 64); break;
    case kFxPatternBreak:
        // A next row of 1 means the order has already moved on, through NextRow or another
        // channel's break or jump; moving again would skip an order. The parameter is not used.
        if (NextRowNumber != 1) CurrentOrder = uint16_t(CurrentOrder + 1);
        NextRowNumber = CurrentOrder > PlayLast ? kSongEnd : 1;
        break;
    case kFxSpeed:
        // Values from 49 up set the tempo, 1 to 48 the ticks per row, and 0 changes nothing.
        if (P > 48) Tempo = P;
        else if (P > 0) Speed = P;
        break;
    case kFxFilter:
        if (p_.cfg.FilterChange) p_.cfg.FilterIsOn = P != 0;
        break;
    case kFxFinePortaUp: FinePortaRow(c, -1, kFxPortaUp); break;
    case kFxFinePortaDown: FinePortaRow(c, 1, kFxPortaDown); break;
    case kFxFineVolUp:
    case kFxFineVolDown:
        if (P != 0) {
            c.FineVolSlide = 1;
            c.VolSlide = int8_t(c.Effect == kFxFineVolUp ? int(P) : -int(P));
        }
        // A zero parameter repeats the last fine step. After a coarse slide nothing happens here,
        // and TickEffect carries that slide on.
        if (c.FineVolSlide) {
            c.FineVolSlide = 0;
            VolumeSlideStep(c);
            c.FineVolSlide = 1;
        }
        break;
    default: break;
    }

    if (cell.Period && cell.Effect != kFxTonePorta) c.OutputPeriod = cell.Period;
}

void Engine::TonePortaTick(ChannelState& c) {
    if (c.ToneTarget == 0 || c.ToneSpeed == 0) return;
    uint16_t q = uint16_t(c.BasePeriod + c.ToneSpeed);
    if (c.ToneSpeed >= 0) {
        if (q > c.ToneTarget) q = c.ToneTarget;
    } else if (int16_t(q) < 0 || q < c.ToneTarget) {
        q = c.ToneTarget;
    }
    c.BasePeriod = q;
    c.OutputPeriod = q;
}

void Engine::VibratoTick(ChannelState& c) {
    // Bits 2 to 6 of the position pick the sine entry and bit 7 the half of the wave. At the peak
    // a depth of 8 gives 255 * 8 >> 7 = 15. BasePeriod stays untouched, so the swing doesn't
    // drift.
    int d = (VibratoSine()[size_t((c.VibPosition >> 2) & 31)] * c.VibDepth) >> 7;
    if (c.VibPosition & 0x80) d = -d;
    c.OutputPeriod = uint16_t(c.BasePeriod + d);
    c.VibPosition = uint8_t(c.VibPosition + c.VibSpeed);
}

// EngineTick calls this after any row step, and on a row's first tick only if the song has
// Tick0Effects. Effects without a case here did all their work in RowEffects.
void Engine::TickEffect(ChannelState& c) {
    switch (c.Effect) {
    case kFxArpeggio:
        c.ArpPhase = uint8_t(c.ArpPhase + 1);
        if (c.ArpPhase == 1) {
            c.OutputPeriod = c.ArpPeriods[0];
        } else if (c.ArpPhase == 2) {
            c.OutputPeriod = c.ArpPeriods[1];
        } else {
            c.OutputPeriod = c.ArpPeriods[2];
            c.ArpPhase = 0;
        }
        break;
    case kFxPortaUp:
        c.BasePeriod = uint16_t(c.BasePeriod - c.PortaSpeed);
        c.OutputPeriod = c.BasePeriod;
        break;
    case kFxPortaDown:
        c.BasePeriod = uint16_t(c.BasePeriod + c.PortaSpeed);
        c.OutputPeriod = c.BasePeriod;
        break;
    case kFxTonePorta: TonePortaTick(c); break;
    case kFxVibrato: VibratoTick(c); break;
    // The row's parameter was the volume slide, so the pitch goes on with the target and speed of
    // an earlier tone portamento.
    case kFxTonePortaVolSlide:
        TonePortaTick(c);
        VolumeSlideStep(c);
        break;
    case kFxVibratoVolSlide:
        VibratoTick(c);
        VolumeSlideStep(c);
        break;
    case kFxVolSlide:
    case kFxFineVolUp:
    case kFxFineVolDown: VolumeSlideStep(c); break;
    default: break;
    }
}

}  // namespace pel::player
