// Voice rendering: the period-to-step arithmetic, voice set-up, the tick's
// frames of every channel in the MixBlock, and the output filters.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.hpp"
#include "player.hpp"
#include "song/song.hpp"

namespace pel::player {

namespace {
constexpr uint32_t kWindow = 512;
}

uint16_t Engine::Step412(uint16_t ep) const {
    if (ep == 0) ep = 1;
    uint32_t q = StepConstant / ep, r = StepConstant % ep;
    if (2 * r >= ep) ++q;
    // A voice advances by less than 16 bytes a frame.
    return uint16_t(std::min<uint32_t>(q, 0xFFFF));
}

void Engine::SelectFilterKind() { FilterKind = p_.cfg.FilterIsOn ? p_.cfg.FilterOn : p_.cfg.FilterOff; }

void Engine::UpdateStep(ChannelState& c, MixVoice& v) {
    if (c.OutputPeriod == 0) c.OutputPeriod = 1;
    uint32_t ep = c.OutputPeriod;
    if (!IsNull(c.Sample) && c.PeriodScaleBase != 0) ep = uint32_t(c.OutputPeriod) * c.PeriodScale / c.PeriodScaleBase;
    ep = std::clamp<uint32_t>(ep, 1, 0xFFFF);
    c.EffectivePeriod = uint16_t(ep);
    v.Step = uint32_t(Step412(c.EffectivePeriod)) * 16;
    SelectFilterKind();
}

void Engine::StartVoice(MixVoice& v, FarPtr header) {
    v = MixVoice{};
    windowLen_ = 0;
    if (IsNull(header)) return;
    SampleHeader h = SampleHeader::Read(p_.cpu, header);
    v.FirstBlock = h.Data;
    v.Flags = kVoiceActive;
    if (IsNull(h.Data)) return;
    if (h.Length > kMaxBlock && !IsNull(h.DataHigh)) {
        // Rendering reads the first block: a sample that does not loop ends
        // after 65520 bytes, as does one whose loop lies in the first block.
        // A loop that ends beyond byte 65520 plays whole instead: the voice
        // reads on into the second block up to the loop end and wraps back to
        // the loop start, in whichever block that lies.
        v.Flags |= kVoiceTwoBlocks;
        v.FirstBlockEnd = kMaxBlock;
        v.SecondBlock = h.DataHigh;
        v.SecondBlockEnd = h.Length - kMaxBlock;
        bool loopsBeyond = h.LoopLength >= 4 && h.LoopStart + h.LoopLength > kMaxBlock;
        v.End = loopsBeyond ? h.Length : kMaxBlock;
    } else {
        v.FirstBlockEnd = std::min<uint32_t>(h.Length, kMaxBlock);
        v.End = v.FirstBlockEnd;
    }
    // A loop lies inside the playable bytes; one of fewer than 4 bytes plays once.
    uint32_t loopEnd = std::min<uint32_t>(h.LoopStart + h.LoopLength, v.End);
    uint32_t loopLength = h.LoopStart < loopEnd ? loopEnd - h.LoopStart : 0;
    if (h.LoopLength >= 4 && loopLength >= 1) {
        v.Flags |= kVoiceLooped;
        v.LoopEnd = loopEnd;
        v.WrapLength = loopLength;
    }
}

uint8_t Engine::ReadSample(MixVoice& v, uint32_t index) {
    FarPtr block = v.FirstBlock;
    uint32_t i = index, blockEnd = v.FirstBlockEnd;
    if (index >= kMaxBlock && (v.Flags & kVoiceTwoBlocks)) {
        block = v.SecondBlock;
        i = index - kMaxBlock;
        blockEnd = v.SecondBlockEnd;
    }
    if (!(block == windowAt_) || i < windowStart_ || i >= windowStart_ + windowLen_) {
        window_.resize(kWindow);
        windowAt_ = block;
        windowStart_ = i;
        windowLen_ = std::min(kWindow, blockEnd - i);
        p_.cpu.readBlock(AddToPointer(block, i), window_.data(), windowLen_);
    }
    return window_[i - windowStart_];
}

void Engine::RenderVoice(MixVoice& v, int16_t* out, uint16_t n, size_t stride, bool zeroed) {
    if (v.Step == 0) {
        // A zero step renders zeros without moving.
        if (!zeroed)
            for (uint16_t f = 0; f < n; ++f) out[f * stride] = 0;
        return;
    }
    uint16_t f = 0;
    if ((v.Flags & kVoiceActive) && !(v.Flags & kVoiceEnded)) {
        const bool looped = v.Flags & kVoiceLooped;
        // Every frame is read strictly before the loop end or the sample's
        // end: the voice wraps or ends at the boundary itself.
        const int volume = int(v.Volume);
        while (f < n) {
            uint32_t at = v.Offset();
            if (looped) {
                if (at >= v.LoopEnd) {
                    at = v.LoopEnd - v.WrapLength + (at - v.LoopEnd) % v.WrapLength;
                    v.Position = (uint64_t(at) << 16) | v.Fraction();
                }
            } else if (at >= v.End) {
                break;
            }
            out[f * stride] = int16_t(int8_t(ReadSample(v, at)) * volume);
            v.Position += v.Step;
            ++f;
            // The frames after it that read inside the window, before the
            // loop end or the sample's end, straight from the window.
            const uint32_t base = (v.Flags & kVoiceTwoBlocks) && at >= kMaxBlock ? kMaxBlock : 0;
            const uint64_t limit = std::min<uint64_t>(looped ? v.LoopEnd : v.End, base + windowStart_ + windowLen_);
            if ((limit << 16) <= v.Position) continue;
            const uint32_t more = uint32_t(std::min<uint64_t>(n - f, ((limit << 16) - v.Position + v.Step - 1) / v.Step));
            // The position within the window fits 32 bits: the window holds
            // at most kWindow bytes.
            const int8_t* w = reinterpret_cast<const int8_t*>(window_.data());
            const uint32_t step = v.Step;
            const uint32_t rel = uint32_t(v.Position - (uint64_t(base + windowStart_) << 16));
            WindowFrames(w, rel, step, volume, out + size_t(f) * stride, stride, more);
            v.Position += uint64_t(more) * step;
            f = uint16_t(f + more);
        }
        if (looped) {
            uint32_t at = v.Offset();
            if (at >= v.LoopEnd)
                v.Position = (uint64_t(v.LoopEnd - v.WrapLength + (at - v.LoopEnd) % v.WrapLength) << 16) |
                             v.Fraction();
        } else if (v.Offset() >= v.End) {
            v.Flags |= kVoiceEnded;
        }
    }
    if (f < n) {
        // Silence for the rest; the position still moves.
        if (!zeroed)
            for (int16_t* o = out + size_t(f) * stride; o < out + size_t(n) * stride; o += stride) *o = 0;
        v.Position += uint64_t(n - f) * v.Step;
        v.Flags |= kVoiceEnded;
    }
}

void Engine::WindowFrames(const int8_t* w, uint32_t rel, uint32_t step, int volume, int16_t* out, size_t stride,
                          uint32_t count) {
    uint32_t k = 0;
    int16_t* o = out;
#if defined(__SSE2__)
    if (count >= 32) {
        // The bytes the frames read, times the volume, once each; then the
        // byte indices of eight frames at a time by vector, each frame one
        // table read.
        const uint32_t from = rel >> 16, to = ((rel + (count - 1) * step) >> 16) + 1;
        alignas(16) int16_t scaled[kWindow];
        const __m128i by = _mm_set1_epi16(int16_t(volume));
        uint32_t i = from;
        for (; i + 16 <= to; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
            const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8), hi = _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scaled + (i - from)), _mm_mullo_epi16(lo, by));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scaled + (i - from) + 8), _mm_mullo_epi16(hi, by));
        }
        for (; i < to; ++i) scaled[i - from] = int16_t(w[i] * volume);
        const uint32_t r = rel - (from << 16);
        __m128i r0 = _mm_setr_epi32(int(r), int(r + step), int(r + 2 * step), int(r + 3 * step));
        __m128i r1 = _mm_add_epi32(r0, _mm_set1_epi32(int(4 * step)));
        const __m128i eight = _mm_set1_epi32(int(8 * step));
        for (; k + 8 <= count; k += 8, o += 8 * stride) {
            // Indices below 512: the signed pack keeps them.
            const __m128i at = _mm_packs_epi32(_mm_srli_epi32(r0, 16), _mm_srli_epi32(r1, 16));
            o[0] = scaled[_mm_extract_epi16(at, 0)];
            o[stride] = scaled[_mm_extract_epi16(at, 1)];
            o[2 * stride] = scaled[_mm_extract_epi16(at, 2)];
            o[3 * stride] = scaled[_mm_extract_epi16(at, 3)];
            o[4 * stride] = scaled[_mm_extract_epi16(at, 4)];
            o[5 * stride] = scaled[_mm_extract_epi16(at, 5)];
            o[6 * stride] = scaled[_mm_extract_epi16(at, 6)];
            o[7 * stride] = scaled[_mm_extract_epi16(at, 7)];
            r0 = _mm_add_epi32(r0, eight);
            r1 = _mm_add_epi32(r1, eight);
        }
        rel += k * step;
    }
#endif
    for (; k + 4 <= count; k += 4, o += 4 * stride) {
        o[0] = int16_t(w[rel >> 16] * volume);
        rel += step;
        o[stride] = int16_t(w[rel >> 16] * volume);
        rel += step;
        o[2 * stride] = int16_t(w[rel >> 16] * volume);
        rel += step;
        o[3 * stride] = int16_t(w[rel >> 16] * volume);
        rel += step;
    }
    for (; k < count; ++k, o += stride, rel += step) *o = int16_t(w[rel >> 16] * volume);
}

namespace {
// One filter over a column of frames; `y(x, x1)` is the output for the
// input x after the input x1.
template <typename Y>
int16_t Filter(int16_t* first, uint16_t n, size_t stride, int16_t history, Y y) {
    int x1 = history;
    for (uint16_t f = 0; f < n; ++f) {
        int16_t& slot = first[f * stride];
        const int x = slot;
        slot = int16_t(y(x, x1));
        x1 = x;
    }
    return int16_t(x1);
}
}  // namespace

int16_t Engine::FilterColumn(int16_t* first, uint16_t n, size_t stride, uint8_t kind, int16_t history) {
    switch (kind) {
    case 1:
        return Filter(first, n, stride, history, [](int x, int x1) {
            int t = (x + (x1 >> 2)) >> 1;
            return t + ((t + 1) >> 1) + ((t + 8) >> 4);
        });
    case 2:
        return Filter(first, n, stride, history, [](int x, int x1) {
            int t = (x + (x1 >> 1)) >> 1;
            return t + ((t + 2) >> 2) + ((t + 8) >> 4);
        });
    case 3: return Filter(first, n, stride, history, [](int x, int x1) { return (x + x1) >> 1; });
    default: return n ? first[size_t(n - 1) * stride] : history;  // no filter: the slots stay
    }
}

void Engine::RenderTick() {
    if (Block.Busy) {
        RenderPending = true;
        return;
    }
    RenderPending = false;
    const int channels = song_ ? std::min<int>(song_->Channels, kMaxChannels) : 0;
    if (!p_.out.SilentTiming && channels > 0 && !IsNull(Block.Data)) {
        // Every slot holds a frame of its voice (zeros where it is silent).
        frames_.resize(size_t(FramesPerTick) * size_t(channels));
        windowLen_ = 0;
        // Where a voice is silent for the whole tick, all slots are cleared
        // at once and the voices leave their silent slots as they are.
        bool silent = false;
        for (int ch = 1; ch <= channels; ++ch) {
            const MixVoice& v = MixVoices[ch];
            silent |= v.Step == 0 || !(v.Flags & kVoiceActive) || (v.Flags & kVoiceEnded);
        }
        if (silent) std::fill(frames_.begin(), frames_.end(), int16_t(0));
        for (int ch = 1; ch <= channels; ++ch) {
            int16_t* first = frames_.data() + (ch - 1);
            RenderVoice(MixVoices[ch], first, FramesPerTick, size_t(channels), silent);
            FilterHistory[ch - 1] = FilterColumn(first, FramesPerTick, size_t(channels), FilterKind, FilterHistory[ch - 1]);
        }
        // The slots in machine memory, little-endian as the host keeps them.
        p_.cpu.writeBlock(Block.Data, frames_.data(), frames_.size() * 2);
    }
    Block.Busy = 1;
    Block.Frames = FramesPerTick;
    Block.Rate = BlockRate;
    Block.WordSlots = 1;
    Block.Channels = song_ ? song_->Channels : 0;
}

}  // namespace pel::player
