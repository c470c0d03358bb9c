// A test effect part built on the effect run-time: it goes through the usual
// start and exit order of a part and reports what it saw on standard output.
// Command-tail words:
//   K        end at once (exit 0) when a key waits, taking it, before anything else
//   v        full unchained set-up            s:N   split line N
//   f:N      run N frames (default 140)       k     end early on a key
//   r        resync and wait for the first 25 ticks
//   m:N:O:R  wait for sync mark N + 1, asking for a jump to order O, row R when early
// Output: [p<found>] [t<ticks at start>] [T<ticks at end>] and, over the
// frames run, [f<retrace callbacks>] [s<split callbacks>] [w<frames the waits counted>]
#include "effect_runtime.hpp"
#include "pelumbria/program.hpp"

using namespace pel;
using namespace pel::fx;

namespace {

struct Part {
    Cpu& cpu;
    EffectRuntime rt;
    uint16_t psp = 0;
    uint16_t frames = 0, splits = 0;
    char tail[128] = {};

    explicit Part(Cpu& c) : cpu(c), rt(c) {
        psp = uint16_t(ImageSegment(cpu) - 0x10);
        uint8_t n = cpu.rd8(psp, 0x80);
        if (n > 126) n = 126;
        cpu.readBlock(FarPtr(psp, 0x81), tail, n);
    }

    // The next word of the tail after `pos`, or nullptr.
    const char* word(size_t& pos, size_t& len) {
        while (tail[pos] == ' ') ++pos;
        if (!tail[pos] || tail[pos] == '\r') return nullptr;
        size_t start = pos;
        while (tail[pos] && tail[pos] != ' ' && tail[pos] != '\r') ++pos;
        len = pos - start;
        return tail + start;
    }
    static uint32_t number(const char*& s) {
        uint32_t v = 0;
        while (*s >= '0' && *s <= '9') v = v * 10 + uint32_t(*s++ - '0');
        if (*s == ':') ++s;
        return v;
    }

    void print(char tag, uint32_t v) {
        char b[16];
        size_t n = 0;
        char digits[12];
        size_t d = 0;
        do digits[d++] = char('0' + v % 10); while (v /= 10);
        b[n++] = '[';
        b[n++] = tag;
        while (d) b[n++] = digits[--d];
        b[n++] = ']';
        uint16_t seg = uint16_t(psp + 0x10);  // the image after the PSP
        cpu.writeBlock(FarPtr(seg, 0), b, n);
        Regs r;
        r.ah = 0x40;
        r.bx = 1;
        r.cx = uint16_t(n);
        r.ds = seg;
        r.dx = 0;
        cpu.Int(0x21, r);
    }

    uint8_t run() {
        bool video = false, resync = false, keyEnds = false, mark = false;
        uint16_t split = 0, want = 140, markN = 0;
        uint8_t markOrder = 0, markRow = 0;
        size_t pos = 0, len = 0;
        while (const char* w = word(pos, len)) {
            const char* a = w + 2;
            switch (w[0]) {
            case 'K':
                if (TakeKeyIfWaiting(cpu)) return 0;
                break;
            case 'v': video = true; break;
            case 'r': resync = true; break;
            case 'k': keyEnds = true; break;
            case 's': split = uint16_t(number(a)); break;
            case 'f': want = uint16_t(number(a)); break;
            case 'm':
                mark = true;
                markN = uint16_t(number(a));
                markOrder = uint8_t(number(a));
                markRow = uint8_t(number(a));
                break;
            }
        }

        rt.player.DetectPlayer();
        if (video) SetUnchainedMode(cpu);
        rt.player.PlayerSuspendBackground();
        if (resync) {
            rt.player.PlayerResync();
            rt.player.WaitFirstTicks();
        }
        rt.timer.RetraceCallback = [this] {
            ShowPage(cpu, kVideoPage[++frames & 3]);
        };
        rt.timer.SplitCallback = [this] { ++splits; };
        rt.timer.StartFrameTimer(split);
        print('p', rt.player.present());
        if (mark) rt.player.AwaitSyncMark(markN, markOrder, markRow);
        rt.timer.WaitNextFrame();  // count from a frame start
        print('t', rt.player.ReadTickCounter());
        uint16_t firstFrame = frames, firstSplit = splits;

        uint32_t counted = 0;
        while (counted < want) {
            for (int i = 0; i < 4; ++i) rt.player.PlayerPoll();
            counted += rt.timer.WaitNextFrame();
            if (keyEnds && TakeKeyIfWaiting(cpu)) break;
        }
        uint32_t ticks = rt.player.ReadTickCounter();

        rt.LeaveTimerAndPlayer();
        print('T', ticks);
        print('f', uint16_t(frames - firstFrame));
        print('s', uint16_t(splits - firstSplit));
        print('w', counted);
        return rt.FinishPart(true);
    }
};

uint8_t Entry(Cpu& cpu) {
    Part part(cpu);
    return part.run();
}

}  // namespace

PELUMBRIA_PROGRAM(Entry, 0x1000, 0x800, 0, 0x100);
