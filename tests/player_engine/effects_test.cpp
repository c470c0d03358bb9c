// Pattern effects and their memories, tick by tick, and the voice restart
// rule.  Channel 1 plays; the tables list its output period or volume after
// each engine tick (speed 6: a row every sixth tick).
#include "rig.hpp"

namespace pel::player::test {
namespace {

using Effects = EngineRig;

// A one-channel score: cells[i] on row i of channel 1; instrument 1 is a
// looped sample of volume `volume`.
ModFile Score(const std::vector<ModNote>& cells, uint8_t volume = 40) {
    ModFile f = Module();
    for (size_t i = 0; i < cells.size(); ++i) Put(f, 0, int(i), 1, cells[i]);
    f.samples.push_back(Ramp(2048, 0, 1024, volume));
    return f;
}

std::vector<int> Periods(EngineRig& rig, int ticks) {
    std::vector<int> v;
    for (int i = 0; i < ticks; ++i) {
        rig.Tick();
        v.push_back(rig.View(1).period);
    }
    return v;
}
std::vector<int> Volumes(EngineRig& rig, int ticks) {
    std::vector<int> v;
    for (int i = 0; i < ticks; ++i) {
        rig.Tick();
        v.push_back(rig.View(1).volume);
    }
    return v;
}
using V = std::vector<int>;

TEST_F(Effects, Arpeggio) {
    ASSERT_TRUE(Play(Score({N(1, 428, 0, 0x37), N(0, 0)})));
    EXPECT_EQ(Periods(*this, 8), (V{428, 428, 360, 286, 428, 360, 428, 428}));
    const ChannelState& c = e().ChannelStates[1];
    EXPECT_EQ(c.ArpPeriods[0], 428);
    EXPECT_EQ(c.ArpPeriods[1], 360);
    EXPECT_EQ(c.ArpPeriods[2], 286);
    // Off the table: 850 is note 12 (856), the others snap to notes 15 and 19.
    ASSERT_TRUE(Play(Score({N(1, 850, 0, 0x37)})));
    EXPECT_EQ(Periods(*this, 4), (V{850, 850, PeriodTable()[15], PeriodTable()[19]}));
    // Without a period the base period is taken; notes past the table's end
    // stay on its last note.
    ASSERT_TRUE(Play(Score({N(1, 27), N(0, 0, 0, 0xFF)})));
    EXPECT_EQ(Periods(*this, 10), (V{27, 27, 27, 27, 27, 27, 27, 27, 14, 14}));
}

TEST_F(Effects, PortamentosAndTheirSharedSpeed) {
    // 104 slides up 4 a tick; 100 goes on; 2xx uses the same speed memory.
    ASSERT_TRUE(Play(Score({N(1, 400, 1, 4), N(0, 0, 1, 0), N(0, 0, 2, 0)})));
    EXPECT_EQ(Periods(*this, 18), (V{400, 396, 392, 388, 384, 380, 380, 376, 372, 368, 364, 360,  //
                                     360, 364, 368, 372, 376, 380}));
    // E13 is one step of 3 at row time (from the cell's period, which is
    // still played); 100 after it is one more fine step; E20 after the fine
    // slide is one step down.
    ASSERT_TRUE(Play(Score({N(1, 400, 0xE, 0x13), N(0, 0, 1, 0), N(0, 0, 0xE, 0x20)})));
    EXPECT_EQ(Periods(*this, 13), (V{400, 400, 400, 400, 400, 400, 394, 394, 394, 394, 394, 394, 397}));
    EXPECT_EQ(e().ChannelStates[1].BasePeriod, 397);
    // E10 after a coarse slide becomes that slide, per tick.
    ASSERT_TRUE(Play(Score({N(1, 400, 2, 5), N(0, 0, 0xE, 0x10)})));
    EXPECT_EQ(Periods(*this, 9), (V{400, 405, 410, 415, 420, 425, 425, 420, 415}));
}

TEST_F(Effects, TickZeroEffectsWhenTheSongAsksForThem) {
    ASSERT_TRUE(Play(Score({N(1, 400, 1, 4), N(0, 0, 1, 0)})));
    song().Tick0Effects = 1;
    EXPECT_EQ(Periods(*this, 8), (V{396, 392, 388, 384, 380, 376, 372, 368}));
}

TEST_F(Effects, TonePortamento) {
    // From 400 toward 440 at 8 a tick, stopping on the target; 300 keeps the
    // speed; a new target below turns the direction.
    ASSERT_TRUE(Play(Score({N(1, 400), N(0, 440, 3, 8), N(0, 0, 3, 0), N(0, 380, 3, 0)})));
    V want{400, 400, 400, 400, 400, 400,  // row 1
           400, 408, 416, 424, 432, 440,  // row 2
           440, 440, 440, 440, 440, 440,  // row 3
           440, 432, 424, 416, 408, 400,  // row 4
           400};
    uint32_t before = 0;
    V got;
    for (int i = 0; i < 25; ++i) {
        Tick();
        got.push_back(View(1).period);
        if (i == 5) before = View(1).offset;
        if (i == 6) {
            EXPECT_GT(View(1).offset, before) << "the voice was restarted";
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(e().ChannelStates[1].ToneSpeed, -8);
    EXPECT_EQ(e().ChannelStates[1].ToneTarget, 380);
    // 5xy keeps target and speed; its period becomes base and output at once.
    ASSERT_TRUE(Play(Score({N(1, 400), N(0, 440, 3, 10), N(0, 0), N(0, 420, 5, 0)})));
    Ticks(18);
    EXPECT_EQ(View(1).period, 440);
    Tick();
    EXPECT_EQ(View(1).period, 420);
    Tick();
    EXPECT_EQ(View(1).period, 430);
    // Moving down never passes below the target.
    ASSERT_TRUE(Play(Score({N(1, 400), N(0, 390, 3, 0x30)})));
    EXPECT_EQ(Periods(*this, 8), (V{400, 400, 400, 400, 400, 400, 400, 390}));
}

TEST_F(Effects, Vibrato) {
    // 4A4: depth 4, 40 a tick; offsets (sine x 4) >> 7, negative in the
    // second half of the phase.
    ASSERT_TRUE(Play(Score({N(1, 428, 4, 0xA4), N(0, 0, 4, 0), N(0, 0, 4, 0x02), N(0, 0)})));
    V got = Periods(*this, 12);
    // Phases 0, 40, 80, 120, 160; the row tick keeps the period (the vibrato
    // goes on); then 200, 240, 24, 64, 104.
    EXPECT_EQ(got, (V{428, 428, 434, 435, 429, 423, 423, 421, 425, 432, 435, 432}));
    // Ten per-tick runs (ticks 2-6, 8-12): the phase has moved 400 mod 256.
    EXPECT_EQ(e().ChannelStates[1].VibPosition, 400 % 256);
    // 402 keeps the speed and halves the depth.
    Ticks(2);
    EXPECT_EQ(e().ChannelStates[1].VibDepth, 2);
    EXPECT_EQ(e().ChannelStates[1].VibSpeed, 40);
    // Leaving vibrato puts the base period back.
    Ticks(5);
    EXPECT_EQ(View(1).period, 428);
}

TEST_F(Effects, VolumeSlidesAndTheirMemory) {
    struct Case {
        const char* name;
        uint8_t sampleVolume;
        std::vector<ModNote> cells;
        V volumes;
    } cases[] = {
        {"A05 from 3", 3, {N(1, 428, 0xA, 0x05)}, {3, 0, 0}},
        {"A50 from 62", 62, {N(1, 428, 0xA, 0x50)}, {62, 64, 64}},
        {"A02 then A00", 20, {N(1, 428, 0xA, 0x02), N(0, 0, 0xA, 0)},
         {20, 18, 16, 14, 12, 10, 10, 8, 6}},
        {"EA3 then A00 then EB1", 20, {N(1, 428, 0xE, 0xA3), N(0, 0, 0xA, 0), N(0, 0, 0xE, 0xB1)},
         {23, 23, 23, 23, 23, 23, 26, 26, 26, 26, 26, 26, 25, 25}},
        {"A20 then EA0: per tick", 20, {N(1, 428, 0xA, 0x20), N(0, 0, 0xE, 0xA0)},
         {20, 22, 24, 26, 28, 30, 30, 32, 34}},
        {"EB2 then EB0", 20, {N(1, 428, 0xE, 0xB2), N(0, 0, 0xE, 0xB0)}, {18, 18, 18, 18, 18, 18, 16, 16}},
        {"C40 and C7F", 20, {N(1, 428, 0xC, 0x40), N(0, 0, 0xC, 0x7F), N(0, 0, 0xC, 0x05)},
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 5}},
        {"6xy slides while the vibrato runs", 20, {N(1, 428, 4, 0x44), N(0, 0, 6, 0x10)},
         {20, 20, 20, 20, 20, 20, 20, 21, 22}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Play(Score(c.cells, c.sampleVolume)));
        EXPECT_EQ(Volumes(*this, int(c.volumes.size())), c.volumes) << c.name;
    }
}

TEST_F(Effects, FilterSwitch) {
    ModFile f = Score({N(1, 428, 0xE, 0x01), N(0, 0, 0xE, 0x00)});
    cfg().FilterChange = true;
    cfg().FilterIsOn = false;
    cfg().FilterOn = 3;
    cfg().FilterOff = 0;
    ASSERT_TRUE(Play(f));
    Tick();
    EXPECT_TRUE(cfg().FilterIsOn);
    EXPECT_EQ(e().FilterKind, 3);
    Ticks(6);
    EXPECT_FALSE(cfg().FilterIsOn);
    EXPECT_EQ(e().FilterKind, 0);
    cfg().FilterChange = false;
    ASSERT_TRUE(Play(f));
    Tick();
    EXPECT_FALSE(cfg().FilterIsOn);
}

TEST_F(Effects, VoiceRestartRule) {
    ModFile f = Module();
    f.samples.push_back(Ramp(20000, 0, 0, 30));
    f.samples.push_back(Ramp(20000, 0, 0, 50));
    // Row 1: note; 2: same instrument alone (no restart, volume back to the
    // sample's); 3: period alone (restart); 4: other instrument alone
    // (restart); 5: period under 3xx and under 5xy (no restart).
    Put(f, 0, 0, 1, N(1, 214));
    Put(f, 0, 1, 1, N(1, 0, 0xC, 0x10));
    Put(f, 0, 2, 1, N(0, 214));
    Put(f, 0, 3, 1, N(2, 0));
    Put(f, 0, 4, 1, N(0, 300, 3, 1));
    Put(f, 0, 5, 1, N(0, 300, 5, 1));
    ASSERT_TRUE(Play(f));
    auto rowStart = [&](int row) {
        Ticks(row == 1 ? 1 : 6);
        return View(1);
    };
    // A restarted voice has moved by one tick's advance after its row's tick.
    ChannelView v = rowStart(1);
    const uint32_t tick = v.offset;
    EXPECT_EQ(tick, 320u * 4287 * 16 >> 16);  // period 214 at 16000 Hz
    EXPECT_EQ(v.volume, 30);
    v = rowStart(2);
    EXPECT_GT(v.offset, tick);
    EXPECT_EQ(v.volume, 16);  // C10 after the sample volume
    v = rowStart(3);
    EXPECT_EQ(v.offset, tick);
    EXPECT_EQ(v.volume, 16);
    v = rowStart(4);
    EXPECT_EQ(v.offset, tick);
    EXPECT_EQ(v.volume, 50);
    EXPECT_EQ(e().ChannelStates[1].Instrument, 2);
    v = rowStart(5);
    EXPECT_GT(v.offset, tick);
    v = rowStart(6);
    EXPECT_GT(v.offset, tick);
}

TEST_F(Effects, FirstCellNamingInstrumentOneTakesTheSampleSilently) {
    // A fresh channel holds instrument 1 without a sample: a cell naming
    // instrument 1 takes the sample but does not start the voice (only a
    // period without 3xx or 5xy does), so it is silent; the period alone on
    // the next row then plays that sample.
    const ModNote cases[] = {N(1, 0), N(1, 0, 3, 4), N(1, 0, 5, 0), N(1, 300, 3, 4), N(1, 300, 5, 0)};
    for (const ModNote& cell : cases) {
        ModFile f = Module();
        f.samples.push_back(Ramp(4096, 0, 2048, 64));
        Put(f, 0, 0, 1, cell);
        Put(f, 0, 1, 1, N(0, 214));
        ASSERT_TRUE(Play(f));
        // The loudest frame of the blocks taken from block `from` on.
        auto loudest = [&](size_t from) {
            int16_t most = 0;
            for (size_t b = from; b < taken.size(); ++b)
                for (int16_t v : taken[b]) most = std::max<int16_t>(most, int16_t(std::abs(v)));
            return most;
        };
        Ticks(6);  // row 1
        EXPECT_FALSE(IsNull(e().ChannelStates[1].Sample)) << int(cell.effect);
        EXPECT_EQ(loudest(0), 0) << int(cell.effect);
        size_t row2 = taken.size();
        Ticks(6);
        EXPECT_GT(loudest(row2), 0) << int(cell.effect);
    }
}

}  // namespace
}  // namespace pel::player::test
