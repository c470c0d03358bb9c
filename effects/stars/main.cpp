// PELUMBRI.012, the starfield: a picture revealed band by band on the
// music's marks, then a flight through 600 stars until the music stops new
// stars and the last one has passed, or until a key.  Clears video memory
// when it ends.
#include <memory>

#include "effect_runtime.hpp"
#include "flight.hpp"
#include "pelumbria/program.hpp"
#include "screen.hpp"
#include "star_data.hpp"

namespace pel::stars {
namespace {

constexpr uint16_t kNoNewStarsCounter = 2;
constexpr uint16_t kPlasmaCounter = 3;  // the next part waits for it to become non-zero

struct StarfieldPart {
    explicit StarfieldPart(Cpu& c) : cpu(c), rt(c) {}

    // The part's retrace callback: nothing to do at a retrace.
    static void IdleRetrace() {}

    uint8_t Run() {
        SetUpStarfieldScreen(cpu);
        flight.InitStars();
        rt.player.DetectPlayer();
        rt.player.PlayerSuspendBackground();
        rt.player.SetSyncCounter(kPlasmaCounter, 0);
        rt.player.AwaitSyncMark(4, 15, 1);
        RevealBands(cpu, rt.player);
        rt.timer.RetraceCallback = IdleRetrace;
        rt.timer.StartFrameTimer(0);
        rt.timer.WaitNextFrame();

        int page = 0;
        for (;;) {
            const uint16_t elapsed = rt.timer.WaitNextFrame();
            ShowStarPage(cpu, page);
            page = (page + 1) % kPages;
            flight.NothingDrawn = 1;
            for (uint16_t i = 0; i < elapsed; ++i) flight.MoveStars();
            flight.BuildRollTables();
            flight.EraseStars(cpu, page);
            rt.player.PlayerPoll();
            for (uint16_t i = 0; i < elapsed; ++i) flight.FollowFlightPath();
            flight.ProjectStars(page);
            rt.player.PlayerPoll();
            flight.PlotStars(cpu, page);
            rt.player.PlayerPoll();
            if (!fx::CounterEqual(rt.player.TestSyncCounter(kNoNewStarsCounter, 0))) flight.StopSpawn = 1;
            if (flight.NothingDrawn) break;
            if (fx::TakeKeyIfWaiting(cpu)) break;
        }

        rt.LeaveTimerAndPlayer();
        fx::SelectWritePlanes(cpu, 0x0F);
        cpu.out16(fx::kGcPort, 0xFF08);
        cpu.fillBlock(FarPtr(fx::kVideoSeg, 0), 0, 0x10000);
        return rt.FinishPart(true);
    }

    Cpu& cpu;
    fx::EffectRuntime rt;
    StarFlight flight;
};

uint8_t StarfieldMain(Cpu& cpu) {
    auto part = std::make_unique<StarfieldPart>(cpu);
    return part->Run();
}

// The load image: code, the picture and tables, and the flight's state.
constexpr uint32_t kImageSize = 0x4000 + sizeof StarPicture + sizeof StarPalette + sizeof BandColours +
                                sizeof FlightPath + sizeof CosTable + sizeof RowOffsets + sizeof(StarfieldPart);

}  // namespace
}  // namespace pel::stars

PELUMBRIA_PROGRAM(pel::stars::StarfieldMain, pel::stars::kImageSize, 0x800, 0, 0);
