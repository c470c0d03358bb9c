// glassgen ASSET_DIR OUT_CPP PREVIEW_DIR
// The glass ball's data from ASSET_DIR/glass.txt (the sphere) and
// ASSET_DIR/path.txt (the flight): GlassPalette, GlassShape, the 48 lens
// streams, RestoreOutline and BallPath, written to OUT_CPP; previews of the
// ball, of each kind of level over the picture and of the flight go to
// PREVIEW_DIR.
#include <algorithm>
#include <filesystem>

#include "genlib.hpp"
#include "glass_model.hpp"
#include "scene_data.hpp"

using namespace pel;
using namespace pel::glassgen;

namespace {

constexpr int kPathSteps = 2681, kRestSteps = 371;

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
                if ((l.h || l.v) && s >= 0 && s < 65536 && linear[size_t(s)]) c = linear[size_t(s)];
                screen[size_t(at)] = c;
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) gen::Fail("usage: glassgen ASSET_DIR OUT_CPP PREVIEW_DIR");
    const std::string assets = argv[1], previews = argv[3];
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
    const auto steps = BuildPath(keys, kPathSteps, kRestSteps, track);
    std::vector<uint8_t> path = {uint8_t(kPathSteps & 0xFF), uint8_t(kPathSteps >> 8)};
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

    gen::SourceWriter src(argv[2], "pel::glass", "the glass ball's palette, shape, lens streams, outline and path, by tools/glassgen");
    src.Bytes("GlassPalette", g.palette);
    src.Bytes("GlassShape", shape);
    src.Bytes("LensStreamData", lens);
    src.Words("LensStreamTable", lensOffsets);
    src.Words("RestoreOutline", outline);
    src.Bytes("BallPath", path);
    return src.Finish() ? 0 : 1;
}
