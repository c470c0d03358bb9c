// glassgen ASSET_DIR SONG OUT_CPP PREVIEW_DIR
// The glass ball's data from ASSET_DIR/glass.txt (the sphere),
// ASSET_DIR/path.txt (the flight), the shared picture and SONG (the module
// whose marks start the flight, dissolve the sky and end the part):
// GlassPalette, GlassShape, the 48 lens streams, RestoreOutline and
// BallPath, written to OUT_CPP; previews of the ball, of each kind of level
// over the picture and of the flight go to PREVIEW_DIR.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "genlib.hpp"
#include "glass_model.hpp"
#include "modfile.hpp"
#include "scene_data.hpp"

using namespace pel;
using namespace pel::glassgen;

namespace {

constexpr int kPathSteps = 2681;  // the path's length unless the song's end mark needs more
constexpr int kDeepest = kLevels - 1;
constexpr int kSweep = 64;  // passes of the dissolve, one column of each strip a pass
constexpr double kFastest = 3.5;  // pixels a step the pass may speed up to (a step moves at most 4 right)
// The part takes one path step a frame (70.086 a second); the player's
// engine ticks 50 times a second.
constexpr double kStepsPerTick = 70.086 / 50;

// Path steps from the flight's start (the first pass after mark 1) to the
// marks that dissolve the sky (40h) and end the part (6).
struct Timing {
    int dissolve, end;
};
Timing FlightTiming(const std::string& songPath) {
    std::ifstream in(songPath, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto song = mod::ReadMod(bytes);
    if (!song) gen::Fail("glassgen: " + songPath + " is not a module");
    uint32_t start = 0, dissolve = 0, end = 0;
    for (const mod::PlayedMark& m : mod::PlayedMarks(*song, mod::SimulateTimeline(*song))) {
        if (m.counter == 0x01) start = m.tick;
        if (m.counter == 0x40) dissolve = m.tick;
        if (m.counter == 0x06) end = m.tick;
    }
    if (!start || dissolve <= start || end <= dissolve)
        gen::Fail("glassgen: the song needs marks 1, 40h and 6 in that order");
    return {int(std::lround((dissolve - start) * kStepsPerTick)), int(std::lround((end - start) * kStepsPerTick))};
}

// The flight: the keys of path.txt before the dissolve, stretched to the
// song's timing and kept at levels where no record hides (every pixel of the
// picture is non-zero then, so any hiding record hides); after the dissolve
// has swept the sky to colour 0, the ball sinks deep over the black sky and
// passes behind an object of the picture and back, again and again, until
// `beyond` steps after the end mark, so that it is still flying when the part
// ends a little later than the song's timing says; only then it rests.
std::vector<std::array<int8_t, 3>> PlanFlight(const GlassModel& g, const Params& p, const Timing& t,
                                              std::vector<PathPoint>& track) {
    int whole = -1;  // the deepest level at which nothing hides
    while (whole + 1 < kLevels &&
           std::none_of(g.lens[size_t(whole + 1)].begin(), g.lens[size_t(whole + 1)].end(),
                        [](const Lens& l) { return l.hide; }))
        ++whole;
    std::vector<uint8_t> dissolved(65536, 0);
    for (size_t i = 0; i < scene::kPictureBytes; ++i)
        if (scene::Picture[i] >= scene::kObjectFirst) dissolved[i] = scene::Picture[i];
    const Pass pass = FindPass(g, dissolved, kDeepest);

    const int surface = int(One(p, "surface", 1)[0]), approach = int(One(p, "approach", 1)[0]);
    const int settle = int(One(p, "settle", 1)[0]), sink = int(One(p, "sink", 1)[0]);
    const int beyond = int(One(p, "beyond", 1)[0]);
    const double speed = One(p, "speed", 1)[0];
    auto it = p.find("key");
    if (it == p.end() || it->second.size() < 3) gen::Fail("glassgen: the path needs key lines");
    std::vector<PathKey> keys;
    for (const auto& v : it->second) {
        if (v.size() != 4) gen::Fail("glassgen: a key is: step column row level");
        keys.push_back({v[0], {v[1], v[2], v[3]}});
    }
    // the keys after the ball has surfaced end `approach` steps before the dissolve
    const double last = keys.back().step, until = t.dissolve - approach;
    if (until < surface + 10 * approach) gen::Fail("glassgen: the dissolve comes too soon for the flight");
    for (PathKey& k : keys) {
        if (k.step > surface) k.step = surface + (k.step - surface) * (until - surface) / (last - surface);
        if (k.step >= surface && k.v[2] > whole) gen::Fail("glassgen: a key before the dissolve lies too deep");
    }
    // at the pass's clear end, in front, while the dissolve sweeps; then down
    const int hover = whole - 1, settled = t.dissolve + kSweep + settle;
    keys.push_back({double(t.dissolve), {double(pass.from), double(pass.row), double(hover)}});
    keys.push_back({double(settled), {double(pass.from), double(pass.row), double(hover)}});
    keys.push_back({double(settled + sink), {double(pass.from), double(pass.row), double(kDeepest)}});
    // behind the object and back out before the part ends (faster when the
    // song leaves less time), then to and fro along the same row until the
    // flight has outlasted the end mark
    const int distance = std::abs(pass.to - pass.from);
    const int left = t.end - settled - sink;
    int travel = int(std::ceil(distance / speed));
    if (2 * travel > left) travel = std::max(left / 2, int(std::ceil(distance / kFastest)));
    if (travel > left) gen::Fail("glassgen: the part ends before the ball can pass behind");
    bool far = true;
    for (int at = settled + sink; at < t.end + beyond; far = !far) {
        at += travel;
        keys.push_back({double(at), {double(far ? pass.to : pass.from), double(pass.row), double(kDeepest)}});
    }

    // In front, the glass looks up to the largest shifts of its level outward:
    // places where those sources stay on the picture (not past its edges,
    // where the glass would show its own colours or the next row).
    std::vector<Box> onPicture(kLevels);
    for (int level = 0; level <= whole; ++level) {
        int h = 0, v = 0;
        for (const Lens& l : g.lens[size_t(level)])
            if (!l.plain) h = std::max(h, l.h), v = std::max(v, l.v);
        Box& b = onPicture[size_t(level)];
        b.lo[0] = h, b.hi[0] = scene::kWidth - kSize - h;
        b.lo[1] = v, b.hi[1] = scene::kHeight - kSize - v;
        b.hi[2] = whole;
        if (b.lo[0] > b.hi[0] || b.lo[1] > b.hi[1]) gen::Fail("glassgen: the glass looks further than the picture is wide");
    }
    const StepBounds bounds = [&](int step, int level) {
        return step >= surface && step <= settled ? onPicture[size_t(std::min(level, whole))] : Box{};
    };
    for (PathKey& k : keys)
        if (k.step >= surface && k.step < t.dissolve) {
            const Box& b = onPicture[size_t(k.v[2])];
            for (int a = 0; a < 2; ++a) k.v[a] = std::clamp(k.v[a], double(b.lo[a]), double(b.hi[a]));
        }
    return BuildPath(keys, std::max(kPathSteps, int(keys.back().step) + 1), bounds, track);
}

// The ball over a copy of the picture as the part draws it: each quarter
// pixel hides where the picture under it is not 0 (hide records), else shows
// its own colour or, refracted, the picture pixel further out when that is not 0.
void Composite(const GlassModel& g, const std::vector<uint8_t>& linear, int level, int x0, int y0,
               std::vector<uint8_t>& screen) {
    size_t rec = 0;
    for (const ColumnEntry& e : g.entries)
        for (int r = e.first; r < kHalf; ++r, ++rec) {
            const Lens& l = g.lens[size_t(level)][rec];
            const int xs[4] = {e.m, e.m, kSize - 1 - e.m, kSize - 1 - e.m};
            const int ys[4] = {r, kSize - 1 - r, r, kSize - 1 - r};
            const int sx[4] = {-1, -1, 1, 1}, sy[4] = {-1, 1, -1, 1};
            for (int q = 0; q < 4; ++q) {
                const int px = x0 + xs[q], py = y0 + ys[q];
                const int at = py * 320 + px;
                if (l.hide && linear[size_t(at)]) continue;
                uint8_t c = g.own[size_t(ys[q] * kSize + xs[q])];
                const long s = at + sx[q] * l.h + sy[q] * l.v * 320;
                if (!l.plain && s >= 0 && s < 65536 && linear[size_t(s)]) c = linear[size_t(s)];
                screen[size_t(at)] = c;
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) gen::Fail("usage: glassgen ASSET_DIR SONG OUT_CPP PREVIEW_DIR");
    const std::string assets = argv[1], previews = argv[4];
    std::filesystem::create_directories(previews);
    const Params glass = ReadParams(assets + "/glass.txt");
    const Params keys = ReadParams(assets + "/path.txt");

    GlassModel g = BuildModel(glass);
    int records = 0;
    for (int n : g.rows) records += n;
    if (records != 451 || g.rows[0] != 5 || g.rows[1] != 8 || g.rows[2] != 11 || g.rows[3] != 12)
        gen::Fail("glassgen: the disc must have 451 row records (5, 8, 11, 12 in columns 0 to 3)");
    // the palette the part shows: the glass's colours and the picture's
    std::copy(scene::BallsTargetPalette + 3 * 128, scene::BallsTargetPalette + 768, g.palette.begin() + 3 * 128);

    std::vector<uint16_t> lensOffsets;
    const std::vector<uint8_t> shape = ShapeTable(g);
    const std::vector<uint8_t> lens = LensStreams(g, lensOffsets);
    const std::vector<uint16_t> outline = RestoreOutline(g);
    std::vector<PathPoint> track;
    const auto steps = PlanFlight(g, keys, FlightTiming(argv[2]), track);
    if (steps.size() > 0xFFFF) gen::Fail("glassgen: the flight is too long for its step count");
    std::vector<uint8_t> path = {uint8_t(steps.size() & 0xFF), uint8_t(steps.size() >> 8)};
    for (const auto& s : steps)
        for (int8_t d : s) path.push_back(uint8_t(d));

    // previews
    std::vector<uint8_t> ball(size_t(kSize * kSize));
    std::copy(g.own.begin(), g.own.end(), ball.begin());
    bool ok = gen::WritePngIndexed(previews + "/glass_ball.png", kSize, kSize, ball.data(), g.palette.data(), 6, 6);
    ok = gen::WritePngPalette(previews + "/glass_palette.png", g.palette.data()) && ok;
    // levels 0, 10, 20, 29, 36 and 47 over the picture, above as it is and
    // below after the dissolve has cleared the sky from the part's copy
    static constexpr int kShown[] = {0, 10, 20, 29, 36, 47};
    constexpr int kCellW = 64, kCellH = 64, kX = 124, kY = 20;
    std::vector<uint8_t> sheet(size_t(6 * kCellW) * (2 * kCellH), 0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> linear(65536, 0);
        std::copy(scene::Picture, scene::Picture + scene::kPictureBytes, linear.begin());
        if (pass == 1)
            for (size_t i = 0; i < scene::kPictureBytes; ++i)
                if (linear[i] < scene::kObjectFirst) linear[i] = 0;
        for (int c = 0; c < 6; ++c) {
            std::vector<uint8_t> screen(scene::Picture, scene::Picture + scene::kPictureBytes);
            Composite(g, linear, kShown[c], kX, kY, screen);
            for (int y = 0; y < kCellH; ++y)
                for (int x = 0; x < kCellW; ++x)
                    sheet[size_t((pass * kCellH + y) * 6 * kCellW + c * kCellW + x)] =
                        screen[size_t((kY - 8 + y) * 320 + kX - 8 + x)];
        }
    }
    std::vector<uint8_t> shownPalette = g.palette;
    ok = gen::WritePngIndexed(previews + "/levels.png", 6 * kCellW, 2 * kCellH, sheet.data(), shownPalette.data(), 3, 3) &&
         ok;
    // the flight over the picture: the ball's centre, red in front, blue deep
    std::vector<uint8_t> rgb(size_t(scene::kPictureBytes) * 3);
    for (size_t i = 0; i < scene::kPictureBytes; ++i)
        for (int k = 0; k < 3; ++k) rgb[3 * i + size_t(k)] = gen::Vga8(uint8_t(g.palette[3 * scene::Picture[i] + size_t(k)] / 2));
    for (const PathPoint& p : track) {
        const size_t at = size_t((p.y + 24) * 320 + p.x + 24) * 3;
        rgb[at] = uint8_t(255 - p.level * 5);
        rgb[at + 1] = 64;
        rgb[at + 2] = uint8_t(p.level * 5);
    }
    ok = gen::WritePngRgb(previews + "/path.png", 320, 200, rgb) && ok;
    if (!ok) return 1;

    gen::SourceWriter src(argv[3], "pel::glass", "the glass ball's palette, shape, lens streams, outline and path, by tools/glassgen");
    src.Bytes("GlassPalette", g.palette);
    src.Bytes("GlassShape", shape);
    src.Bytes("LensStreamData", lens);
    src.Words("LensStreamTable", lensOffsets);
    src.Words("RestoreOutline", outline);
    src.Bytes("BallPath", path);
    return src.Finish() ? 0 : 1;
}
