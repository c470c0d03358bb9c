// Voice rendering into the MixBlock: steps, known words for a known sample
// and period at several rates, loops (long and short), ends, block
// boundaries, the mixing volume, the slot layout and the output filters.
#include <algorithm>

#include "rig.hpp"

namespace pel::player::test {
namespace {

using Render = EngineRig;

// The values run from 0 to 127 and repeat every 128 bytes, so a voice that reads a wrong byte
// shows up in the output unless it is off by a multiple of 128.
int16_t RampAt(uint32_t i) { return int16_t(i & 0x7F); }

// The mixing volume of a sample of volume 63 (the most a sample has) in a
// 4-channel song at master volume 127: 127 x 63 / 16 / 4.
constexpr int kMix = 125;

// The expected stream of one voice: `frames` frames from position 0 at the
// given 16.16 step, wrapping into [loopStart, loopEnd) when loopEnd > 0,
// zeros from the end on otherwise.
std::vector<int16_t> Reference(uint32_t frames, uint32_t step, uint32_t length, uint32_t loopStart, uint32_t loopEnd,
                               int volume) {
    std::vector<int16_t> out;
    // 64 bits, since a 16.16 position in 32 bits would overflow at byte 65536, and the samples
    // longer than one block are read beyond that.
    uint64_t pos = 0;
    bool ended = false;
    for (uint32_t f = 0; f < frames; ++f) {
        uint32_t at = uint32_t(pos >> 16);
        // A step can be longer than the loop, so one subtraction may not be enough: with the loop
        // 100-104, byte 109 goes to 105 and then to 101.
        if (loopEnd) {
            while (at >= loopEnd) at -= loopEnd - loopStart;
            // Only the whole bytes wrap. The low 16 bits stay, otherwise the stream would drift
            // against the engine's by a fraction at each wrap.
            pos = (uint64_t(at) << 16) | (pos & 0xFFFF);
        } else if (at >= length) {
            ended = true;
        }
        // The end is tested before the frame is written, so the first frame at or beyond `length`
        // is already zero. The largest product, 127 x 125 = 15875, fits the word.
        out.push_back(ended ? 0 : int16_t(RampAt(at) * volume));
        pos += step;
    }
    return out;
}

// Channel ch's slots of every block taken so far, one after another.
std::vector<int16_t> Column(const EngineRig& rig, int ch, int channels = 4) {
    std::vector<int16_t> v;
    // Channels count from 1 and slots from 0. Each block holds whole frames of `channels` slots,
    // so the stride starts afresh in every block without losing its place.
    for (const auto& block : rig.taken)
        for (size_t i = size_t(ch - 1); i < block.size(); i += size_t(channels)) v.push_back(block[i]);
    return v;
}

// A module whose only sample is instrument 1, struck once on the first row of channel `ch`. The
// other channels get no note, so whatever appears in their slots is an error.
ModFile OneNote(ModSample s, uint16_t period, int ch = 1) {
    ModFile f = Module();
    f.samples.push_back(std::move(s));
    Put(f, 0, 0, ch, N(1, period));
    return f;
}

// The step constant is 917504000 / rate with the fraction dropped, times 16: at 44000 that is
// 20852 x 16 = 333632. Dividing it by a period gives the step in 4.12.
TEST_F(Render, StepConstantsAndTheFourTwelveStep) {
    struct Case {
        uint16_t rate;
        uint32_t stepConstant;
    } cases[] = {{44000, 333632}, {22050, 665760}, {16000, 917504}, {8000, 1835008}};
    for (const Case& c : cases) {
        cfg().SampleFreq = c.rate;
        ASSERT_TRUE(Play(OneNote(Ramp(4000), 428)));
        Tick();
        EXPECT_EQ(e().StepConstant, c.stepConstant) << c.rate;
        EXPECT_EQ(e().FramesPerTick, c.rate / 50) << c.rate;
        EXPECT_EQ(taken.back().size(), size_t(c.rate / 50) * 4) << c.rate;
        // Half the rate, rounded down to a multiple of 4: 22050 gives 11025 and then 11024.
        EXPECT_EQ(p().out.RingSize, (c.rate >> 1) & 0xFFFC) << c.rate;
    }
    cfg().SampleFreq = 16000;
    ASSERT_TRUE(Play(OneNote(Ramp(4000), 428)));
    Tick();
    // 917504 / 428 is 2143.7, rounded to 2144; the factor 16 turns the 4.12 step into the voice's
    // 16.16 step, 34304.
    EXPECT_EQ(e().MixVoices[1].Step, 2144u * 16);  // about 0.523 bytes a frame
    EXPECT_EQ(e().ChannelStates[1].EffectivePeriod, 428);
    // Tiny periods give at most the largest 4.12 step.
    EXPECT_EQ(e().Step412(1), 0xFFFF);
    // 917504 / 14 is exactly 65536, one more than 16 bits hold, so the step is held at FFFF.
    // Period 15 is the first that fits.
    EXPECT_EQ(e().Step412(14), 0xFFFF);
    EXPECT_EQ(e().Step412(15), 61167);
}

// The step is computed here independently of the engine, then used to predict every word of three
// ticks. The sample is long enough not to end: the fastest case, period 113, reads about 1900 of
// its 20000 bytes.
TEST_F(Render, KnownSampleAtKnownPeriodGivesKnownWords) {
    for (uint16_t rate : {8000, 16000, 22050, 44000}) {
        for (uint16_t period : {856, 428, 113}) {
            cfg().SampleFreq = rate;
            ASSERT_TRUE(Play(OneNote(Ramp(20000), period)));
            Ticks(3);
            uint32_t s = e().MixVoices[1].Step;
            uint32_t sc = (917504000u / rate) << 4;
            // Adding half the period before the division rounds to the nearest step instead of
            // down.
            EXPECT_EQ(s, 16 * ((sc + period / 2) / period)) << rate << " " << period;
            auto want = Reference(3u * (rate / 50), s, 20000, 0, 0, kMix);
            EXPECT_EQ(Column(*this, 1), want) << rate << " " << period;
            EXPECT_EQ(Column(*this, 2), std::vector<int16_t>(want.size(), 0));
        }
    }
}

TEST_F(Render, LoopsWrapWithTheFractionKept) {
    struct Case {
        const char* name;
        uint16_t rate, period;
        uint32_t length, loopStart, loopLength;
    } cases[] = {
        {"1000+500, 4 bytes a frame", 8000, 113, 2000, 1000, 500},
        {"1000+500, half a byte a frame", 16000, 428, 2000, 1000, 500},
        {"short loop below the step", 8000, 57, 200, 100, 4},
        {"loop of 4 at the sample's end", 8000, 28, 104, 100, 4},
        {"loop of 6, steps of 16", 44000, 15, 300, 200, 6},
    };
    for (const Case& c : cases) {
        cfg().SampleFreq = c.rate;
        // The loop fields of a sample count words, the table counts bytes, hence the halves.
        ASSERT_TRUE(Play(OneNote(Ramp(c.length, uint16_t(c.loopStart / 2), uint16_t(c.loopLength / 2)), c.period)));
        uint32_t lo = c.loopStart, hi = c.loopStart + c.loopLength;
        bool reached = false;
        for (int t = 0; t < 20; ++t) {
            Tick();
            // The loader may have laid copies of the loop behind it and
            // lengthened the loop by them.
            const MixVoice& v = e().MixVoices[1];
            // A wrap takes WrapLength off the position, so it must lead from LoopEnd back to the
            // loop's first byte, however far the loop was lengthened.
            EXPECT_EQ(v.LoopEnd - v.WrapLength, lo) << c.name;
            EXPECT_EQ((v.LoopEnd - lo) % c.loopLength, 0u) << c.name;
            // Before its first pass through the loop a voice may be below `lo`: at 0.523 bytes a
            // frame it reaches byte 1000 only in the sixth tick. From then on it must stay inside.
            reached = reached || v.Offset() >= lo;
            if (reached) {
                EXPECT_GE(v.Offset(), lo) << c.name << " tick " << t;
            }
            EXPECT_LT(v.Offset(), v.LoopEnd) << c.name << " tick " << t;
        }
        EXPECT_TRUE(reached) << c.name;
        // The reference wraps at the loop's end as given in the module, not at the lengthened
        // LoopEnd. The copies hold the same bytes, so both streams must agree word for word.
        auto want = Reference(20u * (c.rate / 50), e().MixVoices[1].Step, c.length, lo, hi, kMix);
        EXPECT_EQ(Column(*this, 1), want) << c.name;
        EXPECT_FALSE(e().MixVoices[1].Flags & kVoiceEnded) << c.name;
    }
}

TEST_F(Render, SampleEndsInSilenceAndStaysEnded) {
    // 52 bytes at 0.523 bytes a frame: frames 0-99 sound, 100-319 are zeros.
    cfg().SampleFreq = 16000;
    ASSERT_TRUE(Play(OneNote(Ramp(52), 428)));
    Tick();
    std::vector<int16_t> first = Column(*this, 1);
    ASSERT_EQ(first.size(), 320u);
    for (int f = 0; f < 100; ++f) EXPECT_EQ(first[size_t(f)], RampAt(uint32_t(f) * 34304 >> 16) * kMix) << f;
    for (int f = 100; f < 320; ++f) ASSERT_EQ(first[size_t(f)], 0) << f;
    EXPECT_TRUE(e().MixVoices[1].Flags & kVoiceEnded);
    // The position does not stop at byte 52: 320 frames x 34304 / 65536 = 167. The ended flag, not
    // the position, is what keeps the voice silent.
    EXPECT_EQ(e().MixVoices[1].Offset(), 167u);
    Ticks(2);
    auto all = Column(*this, 1);
    for (size_t i = 320; i < all.size(); ++i) ASSERT_EQ(all[i], 0) << i;
    EXPECT_EQ(e().MixVoices[1].Offset(), 3u * 320 * 34304 >> 16);  // still moving
    // A new note starts it again.
    ModFile f = OneNote(Ramp(52), 428);
    // At speed 6 the second row falls on the seventh tick, so block 7 must equal the very first
    // block: the new note resets the position, its fraction and the ended flag.
    Put(f, 0, 1, 1, N(1, 428));
    ASSERT_TRUE(Play(f));
    Ticks(7);
    std::vector<int16_t> again = Column(*this, 1);
    ASSERT_EQ(again.size(), 7u * 320);
    EXPECT_EQ(std::vector<int16_t>(again.begin() + 6 * 320, again.end()), first);
}

TEST_F(Render, EndsAtSeveralRates) {
    for (uint16_t rate : {8000, 22050, 44000}) {
        for (uint16_t period : {113, 428}) {
            cfg().SampleFreq = rate;
            ASSERT_TRUE(Play(OneNote(Ramp(300), period)));
            // A tick covers about the same number of bytes at each rate: some 634 at period 113
            // and 167 at period 428. The 300 bytes thus end in the first or the second tick, and
            // the remaining ticks must be zeros.
            Ticks(8);
            EXPECT_EQ(Column(*this, 1), Reference(8u * (rate / 50), e().MixVoices[1].Step, 300, 0, 0, kMix))
                << rate << " " << period;
            EXPECT_TRUE(e().MixVoices[1].Flags & kVoiceEnded);
        }
    }
}

// Half the bytes read at half the step last as long and keep the pitch: the period 856 gives step
// 1072 where 428 gives 2144, and 4000 bytes become 2000.
TEST_F(Render, HalvedSampleDoublesTheEffectivePeriod) {
    cfg().LowQuality = true;
    ASSERT_TRUE(Play(OneNote(Ramp(4000), 428)));
    Tick();
    EXPECT_EQ(e().ChannelStates[1].PeriodScale, 16384);
    EXPECT_EQ(e().ChannelStates[1].EffectivePeriod, 856);
    EXPECT_EQ(e().MixVoices[1].Step, uint32_t(e().Step412(856)) * 16);
    EXPECT_EQ(e().MixVoices[1].End, 2000u);
}

TEST_F(Render, VoicesWithoutDataAreSilentAndEnded) {
    ModFile f = Module();
    f.samples.push_back(Ramp(1000));
    f.samples.push_back(ModSample{});  // instrument 2: no data
    Put(f, 0, 0, 1, N(2, 428));
    Put(f, 0, 0, 2, N(9, 428));  // no such record
    ASSERT_TRUE(Play(f));
    Ticks(2);
    // Channels 3 and 4 get no note at all and must look the same as the two whose note has nothing
    // to play.
    for (int ch : {1, 2, 3, 4}) {
        for (int16_t v : Column(*this, ch)) ASSERT_EQ(v, 0) << ch;
        EXPECT_TRUE(e().MixVoices[ch].Flags & kVoiceEnded) << ch;
    }
}

// C00 silences channel 1 while channel 2 plays the same note aloud. The whole 16.16 positions are
// compared, so a shortcut for volume 0 must advance the fraction too, or the voice would be out of
// place once it is heard again.
TEST_F(Render, MutedVoiceMovesAsIfHeard) {
    ModFile f = Module();
    f.samples.push_back(Ramp(30000));
    Put(f, 0, 0, 1, N(1, 300, 0xC, 0));
    Put(f, 0, 0, 2, N(1, 300));
    ASSERT_TRUE(Play(f));
    Ticks(9);
    EXPECT_EQ(e().MixVoices[1].Position, e().MixVoices[2].Position);
    for (int16_t v : Column(*this, 1)) ASSERT_EQ(v, 0);
    EXPECT_EQ(Column(*this, 2), Reference(9 * 320, e().MixVoices[2].Step, 30000, 0, 0, kMix));
}

TEST_F(Render, SlotLayoutAndMixingVolume) {
    // Channel 3 of a 4-channel song sits at bytes 4, 12, 20, ... of the frames.
    ASSERT_TRUE(Play(OneNote(Ramp(4000), 107, 3)));
    Tick();
    std::vector<uint8_t> raw(320 * 8);
    // Read from the PC's memory byte by byte, because the recorded blocks are already words and
    // would not show the byte order or the place of a slot within the 8-byte frame.
    cpu().readBlock(e().Block.Data, raw.data(), raw.size());
    for (size_t f = 0; f < 320; ++f) {
        int16_t want = int16_t(RampAt(uint32_t(f * e().MixVoices[3].Step >> 16)) * kMix);
        ASSERT_EQ(int16_t(raw[8 * f + 4] | raw[8 * f + 5] << 8), want) << f;
        for (size_t b : {0, 1, 2, 3, 6, 7}) ASSERT_EQ(raw[8 * f + b], 0) << f;
    }
    EXPECT_EQ(e().Block.Channels, 4);
    EXPECT_EQ(e().Block.WordSlots, 1);
    EXPECT_EQ(e().Block.Rate, 16000);
    EXPECT_EQ(e().Block.Frames, 320);

    struct Case {
        int channels;
        uint8_t master;
        uint8_t mix;
    } cases[] = {{4, 127, 127}, {4, 80, 80}, {4, 128, 127}, {4, 255, 127}, {6, 127, 84}, {8, 127, 63}, {8, 0, 0}};
    for (const Case& c : cases) {
        ModFile f = Module(1, c.channels);
        f.samples.push_back(Ramp(4000));
        // C40 sets volume 64, one more than a sample can bring, so the full range is reached.
        // Master x 64 / 16 / channels, rounded down: 127 with 6 channels gives 84. Master 128
        // would give 128 and is held at 127.
        Put(f, 0, 0, c.channels, N(1, 428, 0xC, 0x40));
        cfg().Volume = c.master;
        ASSERT_TRUE(Play(f));
        Tick();
        EXPECT_EQ(e().MixVoices[c.channels].Volume, c.mix) << c.channels << " " << int(c.master);
        EXPECT_EQ(taken.back().size(), 320u * c.channels);
        // Frame 10 reads byte 5 (10 x 34304 / 65536), so the slot holds 5 times the mixing volume,
        // 635 at volume 127. Frame 0 would be zero at any volume.
        EXPECT_EQ(taken.back()[size_t(c.channels - 1) + 10 * size_t(c.channels)],
                  RampAt(10 * 34304 >> 16) * c.mix);
    }
}

TEST_F(Render, SamplesBeyondTheFirstBlock) {
    // 70000 bytes, the last 4480 in the second block, at about 16 bytes a frame.
    cfg().SampleFreq = 8000;
    // The last three fields describe what must be heard, not what is loaded: without a loop the
    // voice stops at byte 65520, the end of the first block, although the sample has 70000.
    struct Case {
        const char* what;
        uint16_t loopStartWords, loopLengthWords;
        uint32_t length, loopStart, loopEnd;  // of the reference stream
    } cases[] = {
        {"no loop: ends after the first block", 0, 0, 65520, 0, 0},
        {"a loop in the first block plays as in a short sample", 10000, 5000, 70000, 20000, 30000},
        {"a loop reaching into the second block wraps there", 30000, 5000, 70000, 60000, 70000},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Play(OneNote(Ramp(70000, c.loopStartWords, c.loopLengthWords), 28)));
        // 30 ticks are 4800 frames or nearly 76800 bytes, enough to pass both 65520 (frame 4096)
        // and the loop end at 70000 (frame 4376).
        Ticks(30);
        EXPECT_EQ(Column(*this, 1), Reference(30 * 160, 65535 * 16, c.length, c.loopStart, c.loopEnd, kMix)) << c.what;
        EXPECT_EQ(bool(e().MixVoices[1].Flags & kVoiceEnded), c.loopEnd == 0) << c.what;
        taken.clear();
    }
}

TEST_F(Render, NoVoiceLeavesItsSample) {
    // Extreme periods from unlimited slides, tiny loops, every rate.
    ModFile f = Module(1, 8);
    f.tag = {'8', 0, 0, 0};
    f.samples.push_back(Ramp(100, 48, 2));    // loop of 4 bytes at the end
    f.samples.push_back(Ramp(64));            // short one-shot
    f.samples.push_back(Ramp(3000, 0, 1500)); // the whole sample loops
    f.samples.push_back(Ramp(9, 0, 0));       // odd size, cut to 8
    const uint8_t ins[8] = {1, 2, 3, 4, 1, 3, 2, 1};
    for (int ch = 1; ch <= 8; ++ch) {
        // Odd channels slide with effect 1 and even ones with effect 2, by FF. Row 9 then sets
        // period 1, which gives the largest step, and row 17 starts from 2047 with a slide of 80.
        Put(f, 0, 0, ch, N(ins[ch - 1], uint16_t(ch * 100), ch % 2 ? 1 : 2, 0xFF));
        Put(f, 0, 8, ch, N(ins[ch - 1], 1));
        Put(f, 0, 16, ch, N(ins[ch - 1], 2047, 1, 0x80));
    }
    for (uint16_t rate : {4000, 11025, 44000, 60000}) {
        cfg().SampleFreq = rate;
        // Raised along with the rate, since a request above MaxFreq is lowered until it fits and
        // 60000 might not be tested.
        cfg().MaxFreq = 60000;
        ASSERT_TRUE(Play(f));
        // 24 rows at speed 6, which take in all three rows of notes and seven more rows after the
        // last.
        for (int t = 0; t < 6 * 24; ++t) {
            Tick();
            for (int ch = 1; ch <= 8; ++ch) {
                const MixVoice& v = e().MixVoices[ch];
                // An ended voice keeps moving beyond its sample, so the bounds hold only for
                // voices that still read bytes.
                if (v.Flags & kVoiceEnded) continue;
                if (v.Flags & kVoiceLooped) {
                    ASSERT_LT(v.Offset(), v.LoopEnd) << rate << " ch " << ch << " tick " << t;
                    // A loop lengthened by copies must still lie within the bytes the voice owns.
                    ASSERT_LE(v.LoopEnd, v.End);
                } else {
                    ASSERT_LT(v.Offset(), v.End) << rate << " ch " << ch << " tick " << t;
                }
            }
        }
    }
}

// Straight from the window: at every step (a crawl, about one byte a frame,
// the largest), fraction, volume, slot layout and frame count (around the
// vector groups of eight and the frame counts where it starts), each frame
// is its byte times the volume in its slot, and no other slot changes.
TEST(WindowFrames, EveryFrameIsItsByteTimesTheVolume) {
    int8_t window[512];
    uint32_t seed = 12345;
    // A fixed seed makes the same window on every run, so a failure can be repeated.
    for (int8_t& b : window) b = int8_t((seed = seed * 1103515245u + 12345u) >> 23);
    window[7] = -128, window[8] = 127;
    for (uint32_t step : {1u, 0x4000u, 0xFFFFu, 0x10000u, 0x10001u, 0x18000u, 0x2A3B7u, 0xFFFF0u})
        for (uint32_t rel : {0u, 0x7FFFu, 0x51234u})
            for (int volume : {0, 1, 63, 64, 127})
                for (size_t stride : {size_t(1), size_t(4), size_t(8)})
                    for (uint32_t count : {0u, 1u, 7u, 31u, 32u, 33u, 39u, 40u, 47u, 400u, 100000u}) {
                        // No byte beyond the window.
                        count = std::min<uint32_t>(count, ((512u << 16) - 1 - rel) / step + 1);
                        // Both buffers start with 5A5A in every slot, including one behind the
                        // last frame, so a write to a foreign slot or past the end breaks the
                        // comparison. At step FFFF0 from 0 the count is cut to 33 frames, and the
                        // last reads byte 511.
                        std::vector<int16_t> got(size_t(count) * stride + 1, 0x5A5A), want = got;
                        for (uint32_t k = 0; k < count; ++k)
                            want[k * stride] = int16_t(window[(rel + k * step) >> 16] * volume);
                        Engine::WindowFrames(window, rel, step, volume, got.data(), stride, count);
                        ASSERT_EQ(got, want) << "step " << step << " from " << rel << " volume " << volume
                                             << " stride " << stride << " frames " << count;
                    }
}

// ------------------------------------------------------------ filters

TEST(Filters, FilterColumnTable) {
    // Kind 3 averages each slot with the unfiltered one before it: {100, 200} after 0 gives 50 and
    // 150, where using the filtered 50 would give 125. The shift rounds down, so -3 after 0 gives
    // -2. Kinds 0 and 9 leave the slots as they are.
    struct Case {
        uint8_t kind;
        std::vector<int16_t> in;
        int16_t history;
        std::vector<int16_t> out;
    } cases[] = {
        {3, {100, 200}, 0, {50, 150}},
        {3, {-3, -3}, 0, {-2, -3}},
        {0, {100, -200, 7}, 55, {100, -200, 7}},
        {9, {100, -200, 7}, 55, {100, -200, 7}},
        {1, {1000, 1000}, 1000, {977, 977}},     // gain 0.98 at 0 Hz
        {1, {1000, -1000}, -1000, {586, -585}},  // 0.59 at half the rate
        {2, {1000, 1000}, 1000, {985, 985}},
        {2, {1000, -1000}, -1000, {329, -328}},  // 0.33
        {3, {1000, -1000}, -1000, {0, 0}},
        {1, {-16256, -16256}, -16256, {-15875, -15875}},
        {2, {16129, 16129}, 16129, {15876, 15876}},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> slots;
        for (int16_t v : c.in) {
            slots.push_back(v);
            slots.push_back(1234);  // another channel's slot, untouched
        }
        int16_t h = Engine::FilterColumn(slots.data(), uint16_t(c.in.size()), 2, c.kind, c.history);
        for (size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_EQ(slots[2 * i], c.out[i]) << int(c.kind) << " slot " << i;
            EXPECT_EQ(slots[2 * i + 1], 1234);
        }
        // The returned history is the last input, not the last output; passing it to the next call
        // joins two blocks without a seam. Kinds that change nothing must return it as well.
        EXPECT_EQ(h, c.in.back()) << int(c.kind);
    }
    int16_t none = 5;
    // With no slots the history comes back unchanged and the buffer is not touched.
    EXPECT_EQ(Engine::FilterColumn(&none, 0, 1, 3, 77), 77);
    EXPECT_EQ(none, 5);
}

TEST_F(Render, FilterRunsAcrossTicksAndSongs) {
    ModFile f = OneNote(Ramp(30000), 300);
    ASSERT_TRUE(Play(f));
    Ticks(3);
    std::vector<int16_t> plain = Column(*this, 1);
    // The history is kept even while the filter is off, so switching it on later starts from the
    // real previous slot.
    EXPECT_EQ(e().FilterHistory[0], plain.back());

    cfg().FilterIsOn = true;
    cfg().FilterOn = 3;
    // Cleared because the first song left its last slot here, while the loop below expects the
    // stream to start after a zero.
    e().FilterHistory[0] = 0;
    ASSERT_TRUE(Play(f));
    Ticks(3);
    std::vector<int16_t> got = Column(*this, 1);
    ASSERT_EQ(got.size(), plain.size());
    int prev = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // `prev` runs on over the block boundaries at slots 320 and 640, so a history lost between
        // ticks would fail there.
        ASSERT_EQ(got[i], int16_t((plain[i] + prev) >> 1)) << i;
        prev = plain[i];
    }
    // The history is the channel's last unfiltered slot and outlives the song.
    ASSERT_TRUE(Play(f));
    Tick();
    // plain[0] is 0 because the ramp starts at 0, so this slot is purely the previous song's last
    // one halved: 75 x 125 = 9375 gives 4687.
    EXPECT_EQ(Column(*this, 1)[0], int16_t((plain[0] + plain.back()) >> 1));
}

}  // namespace
}  // namespace pel::player::test
