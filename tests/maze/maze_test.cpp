// The maze flight's ray caster and frame output against small hand-made
// maps, with the machine as the CPU (its VGA for the page writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame_output.hpp"
#include "ray_caster.hpp"
#include "test_pc.hpp"
#include "timeline.hpp"
#include "unchained.hpp"
#include "vga/vga.hpp"

namespace pel::fx::maze {
namespace {

struct Maze : ::testing::Test {
    Maze() : pc(PcConfig{}), m(pc.machine()), ds(m), map(4096, 0) {
        for (int i = 0; i < 64; ++i) map[i] = map[64 * 63 + i] = map[64 * i] = map[64 * i + 63] = 1;
        ds.map = map.data();
        SetProjection(ds, 200, 300, 100, 200);
    }
    void Wall(int x, int y, uint8_t v) { map[size_t(64 * y + x)] = v; }
    static ViewRecord At(double x, double y, int angle) {
        ViewRecord r;
        r.cellX = uint8_t(x), r.cellY = uint8_t(y);
        r.fracX = uint16_t((x - int(x)) * 32768), r.fracY = uint16_t((y - int(y)) * 32768);
        r.octant = uint16_t((angle >> 8) & 7), r.fine = uint16_t(angle & 255);
        return r;
    }
    uint8_t Pixel(uint16_t page, int x, int y) { return pc.vga().plane(x % 4, uint16_t(page + 80 * y + x / 4)); }

    testing::TestPc pc;
    Machine& m;
    MazeData ds;
    std::vector<uint8_t> map;
};

// A room from 28 to 36 on both axes whose four walls carry their own values;
// from its middle a ray in each octant meets the wall the geometry says, on
// the face named by its direction of travel, at the true distance, with the
// texture column of where it struck (read the same way from both sides).
TEST_F(Maze, OctantWalkMeetsTheRightWallAtTheRightDistance) {
    for (int i = 28; i <= 36; ++i) Wall(36, i, 11), Wall(28, i, 12), Wall(i, 36, 13), Wall(i, 28, 14);
    Wall(36, 36, 11), Wall(28, 28, 12), Wall(36, 28, 11), Wall(28, 36, 13);
    const double cx = 32.5, cy = 32.3;
    for (int angle = 16; angle < 2048; angle += 32) {
        SCOPED_TRACE(angle);
        ViewRecord ray = At(cx, cy, angle), hit;
        ray.distance = 100;
        const RayHit h = CastRay(ds, ray, hit);
        const double th = angle * M_PI / 1024, dx = std::cos(th), dy = std::sin(th);
        const double tx = dx > 0 ? (36 - cx) / dx : (29 - cx) / dx;
        const double ty = dy > 0 ? (36 - cy) / dy : (29 - cy) / dy;
        uint8_t cell, side;
        double along;
        bool flip;
        if (tx < ty) {
            cell = dx > 0 ? 11 : 12, side = dx > 0 ? 3 : 1, along = cy + tx * dy, flip = dx > 0;
        } else {
            cell = dy > 0 ? 13 : 14, side = dy > 0 ? 0 : 2, along = cx + ty * dx, flip = dy < 0;
        }
        double frac = along - std::floor(along);
        if (flip) frac = 1 - frac;
        EXPECT_EQ(h.cell, cell);
        EXPECT_EQ(h.side, side);
        EXPECT_NEAR(hit.distance, 100 + 256 * std::min(tx, ty), 3.0);
        EXPECT_LE(std::abs(int(h.coord >> 8 & 127) - int(frac * 128)), 1);
    }
}

// Hand-made rays whose results are known exactly.
TEST_F(Maze, RaysOfKnownLength) {
    struct Case {
        const char* what;
        double x, y;
        int angle, wallX, wallY;
        uint8_t side;
        double distance, frac;
    };
    const Case cases[] = {
        // Fine angle 0 in octant 0: never crosses a minor boundary.
        {"straight along +x", 32.5, 32.5, 0, 36, 32, 3, 3.5 * 256, 0.5},
        {"straight along +x from a cell edge", 32.0, 32.9, 0, 40, 32, 3, 8 * 256, 0.1},
        {"straight along -y", 32.5, 32.25, 1536, 32, 30, 2, 1.25 * 256, 0.5},
        // A crossing of the minor axis into a wall cell.
        {"minor hit moving +y", 32.5, 32.5, 200, 33, 33, 0, 0.8686 * 256, 0.2097},
        {"minor hit moving -y", 32.5, 32.5, 2048 - 200, 33, 31, 2, 0.8686 * 256, 1 - 0.2097},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(map.begin(), map.end(), 0);
        for (int i = 0; i < 64; ++i) map[i] = map[64 * 63 + i] = map[64 * i] = map[64 * i + 63] = 1;
        Wall(c.wallX, c.wallY, 7);
        ViewRecord hit;
        const RayHit h = CastRay(ds, At(c.x, c.y, c.angle), hit);
        EXPECT_EQ(h.cell, 7);
        EXPECT_EQ(h.side, c.side);
        EXPECT_NEAR(hit.distance, c.distance, 2.0);
        EXPECT_NEAR(h.coord / 32768.0, c.frac, 0.01);
    }
}

TEST_F(Maze, TurnCameraCarriesIntoTheOctant) {
    struct Case {
        uint16_t octant, fine;
        int16_t delta;
        uint16_t octantAfter, fineAfter;
    };
    for (const Case& c : {Case{7, 250, 10, 0, 4}, Case{0, 2, -4, 7, 254}, Case{3, 100, 160, 4, 4},
                          Case{5, 0, -512, 3, 0}, Case{2, 255, 1, 3, 0}}) {
        ViewRecord r;
        r.octant = c.octant, r.fine = c.fine;
        TurnCamera(ds, r, c.delta);
        EXPECT_EQ(r.octant, c.octantAfter) << c.octant << " " << c.fine << " " << c.delta;
        EXPECT_EQ(r.fine, c.fineAfter);
    }
}

// A texture column whose texel r is 20h + r / 8 (group 2, shades rising down
// the column), so that the row a texel came from can be read back.
struct Column : Maze {
    Column() {
        for (int r = 0; r < 128; ++r) texture[r] = uint8_t(r);
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    }
    uint8_t Row(int y) const { return buffer[4 * y + 1]; }
    uint8_t texture[128];
    uint8_t buffer[800];
};

// A wall one cell ahead reaches past both screen edges: the span is clipped
// to rows 0-199 and its first and last texture rows trimmed to match; the
// stretched texels run down the column in order, each row the same texel as
// the one above or the next.
TEST_F(Column, WallOneCellAheadIsClippedAndTrimmed) {
    ds.FogShift = 8;
    StartColumnGroup(ds);
    DrawWallColumn(ds, 256, 1, 1, 1, 0, texture, buffer);
    EXPECT_EQ(ds.GroupTop, 0);
    EXPECT_EQ(ds.GroupBottom, 199);
    const int first = 13 * 128 / 226, last = 127 - 13 * 128 / 226;  // top -13, bottom 213
    EXPECT_EQ(Row(0), first);
    EXPECT_EQ(Row(1), first);  // the first texel covers the first two runs
    EXPECT_EQ(Row(199), last - 1);
    for (int y = 1; y < 200; ++y) {
        EXPECT_LE(Row(y) - Row(y - 1), 1) << y;
        EXPECT_GE(Row(y), Row(y - 1)) << y;
    }
    for (int y = 0; y < 200; ++y) EXPECT_EQ(buffer[4 * y], 0xEE);  // other slots untouched
}

// A far wall: 128 texture rows shrunk into a short span, rising strictly
// down to the texture's end; rows outside the span untouched.
TEST_F(Column, FarWallShrinksTheTexture) {
    ds.FogShift = 10;  // no fog: read the texels themselves
    const int top = 100 - 30000 / 1008, bottom = 100 + 30000 / 1008;
    DrawWallColumn(ds, 1000, 1, 1, 1, 0, texture, buffer);
    EXPECT_EQ(Row(top - 1), 0xEE);
    EXPECT_EQ(Row(bottom + 1), 0xEE);
    for (int y = top + 1; y < bottom; ++y) EXPECT_GT(Row(y), Row(y - 1)) << y;
    EXPECT_EQ(Row(bottom), Row(bottom - 1));  // the last texel is written once more
    EXPECT_GE(Row(bottom), 120);
}

// Every span, stretched or shrunk, shows the rows of the plain error-term
// walk: one texel per row from `first`, the error crossing zero moving on a
// texel, the row after the span repeating the last; fogged, each row is the
// walk's texel with the shade taken off as FogColumnSpan does.  Spans inside
// one texture column (every span a view draws) and spans reaching beyond it.
TEST_F(Maze, EveryScaledSpanFollowsTheErrorTerm) {
    uint8_t texture[512];
    for (int k = 0; k < 512; ++k) texture[k] = uint8_t(k * 37);  // neighbours differ, every shade nibble
    const auto walk = [&](int n, int m, int first, std::vector<uint8_t>& out) {
        size_t row = 1;
        uint8_t texel = texture[first];
        int p = first;
        if (n >= m) {
            for (int i = 0, e = 2 * m - n; i < n; ++i) {
                out[4 * row++] = texel;
                if (e >= 0) texel = texture[p++], e += 2 * m - 2 * n;
                else e += 2 * m;
            }
        } else {
            for (int i = 0, e = 2 * n - m; i < m; ++i) {
                ++p;
                if (e >= 0) texel = texture[p], out[4 * row++] = texel, e += 2 * n - 2 * m;
                else e += 2 * n;
            }
        }
        out[4 * row] = texel;
    };
    std::vector<uint8_t> want(4 * 304), got(4 * 304);
    for (int n = 0; n <= 300; ++n)
        for (int m = 0; m <= 300; ++m)
            for (int first : {0, 5, 100})
                for (uint8_t shade : {0, 2, 14}) {
                    if (shade && first + m > 127 && m % 7) continue;  // beyond a column: a sample of the fogged
                    std::fill(want.begin(), want.end(), 0xEE);
                    std::fill(got.begin(), got.end(), 0xEE);
                    walk(n, m, first, want);
                    if (shade) FogColumnSpan(ds, 0, 1, int16_t(1 + n), shade, want.data());
                    ScaleTextureColumn(ds, texture, 0, 1, int16_t(1 + n), int16_t(first), int16_t(first + m), shade,
                                       got.data());
                    ASSERT_EQ(got, want) << "rows " << n << " texels " << m << " from " << first << " shade "
                                         << int(shade);
                }
}

// Fog takes shades off a colour's shade nibble and stops at shade 1 (black),
// never crossing into shade 0 or another group.
TEST_F(Column, FogKeepsTheGroup) {
    struct Case {
        uint8_t before, shade, after;
    };
    for (const Case& c : {Case{0x35, 3, 0x32}, Case{0x32, 3, 0x31}, Case{0x30, 3, 0x31}, Case{0x3F, 14, 0x31},
                          Case{0xAF, 1, 0xAE}}) {
        buffer[4 * 7 + 1] = c.before;
        FogColumnSpan(ds, 1, 7, 7, c.shade, buffer);
        EXPECT_EQ(Row(7), c.after) << int(c.before);
    }
}

// Over a long span every colour of the slot is fogged by the same rule as a
// single row, for every shade and any first and last row, and the other
// slots and the rows outside the span keep their bytes.
TEST_F(Column, FogOverASpanTakesEachRowAlike) {
    for (int shade = 0; shade <= 16; ++shade)
        for (int top : {0, 1, 3, 6})
            for (int bottom : {top, top + 2, top + 9, 199}) {
                uint8_t want[800], got[800];
                for (int k = 0; k < 800; ++k) want[k] = got[k] = uint8_t(k * 7 + shade);
                for (int y = top; y <= bottom; ++y) {
                    uint8_t& v = want[4 * y + 1];
                    const int s = std::max((v & 0x0F) - shade, 1);
                    v = uint8_t((v & 0xF0) + s);
                }
                FogColumnSpan(ds, 1, int16_t(top), int16_t(bottom), uint8_t(shade), got);
                ASSERT_EQ(std::vector<uint8_t>(got, got + 800), std::vector<uint8_t>(want, want + 800))
                    << "shade " << shade << " rows " << top << "-" << bottom;
            }
}

// The distance shade by fog shift and face: faces met moving along x are
// darker than those met moving along y until both are black, and from index
// 31 on the span is filled with colour 0.
TEST_F(Column, DistanceShadeAndFaces) {
    for (int r = 0; r < 128; ++r) texture[r] = 0x4F;  // group 4, full shade
    struct Case {
        uint8_t fogShift;
        uint16_t distance;
        uint8_t ySide, xSide;  // the colour on a face met along y (side 0) and along x (side 1)
    };
    const Case cases[] = {
        {8, 256, 0x4F, 0x4E},          // index 1 and 7
        {8, 5 * 256, 0x4F, 0x4D},      // index 5 and 11
        {8, 12 * 256, 0x4D, 0x4A},     // index 12 and 18
        {8, 24 * 256, 0x47, 0x41},     // index 24 and 30: shades 8 and 14
        {8, 31 * 256, 0x00, 0x00},     // index 31 on both
        {9, 31 * 256, 0x4C, 0x49},     // a farther fog: index 15 and 21
        {9, 31 * 512, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        ds.FogShift = c.fogShift;
        for (uint8_t side : {0, 1}) {
            std::fill(std::begin(buffer), std::end(buffer), 0xEE);
            DrawWallColumn(ds, c.distance, 1, 1, 1, side, texture, buffer);
            EXPECT_EQ(Row(100), side ? c.xSide : c.ySide) << c.distance << " side " << int(side);
        }
    }
}

// A window cell shows the backdrop's column at the screen column, whatever
// the distance, over the wall's span.
TEST_F(Column, WindowShowsTheBackdropColumn) {
    std::vector<uint8_t> backdrop(64000);
    for (int i = 0; i < 64000; ++i) backdrop[size_t(i)] = uint8_t(16 * ((i / 320 + i % 320) % 16));
    ds.backdrop = backdrop.data();
    for (uint16_t d : {200, 3000}) {
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        StartColumnGroup(ds);
        DrawWallColumn(ds, d, 123, 1, kWindowCell, 1, texture, buffer);
        for (int y = ds.GroupTop; y <= ds.GroupBottom; ++y) EXPECT_EQ(Row(y), backdrop[size_t(320 * y + 123)]);
        if (ds.GroupTop > 0) {
            EXPECT_EQ(Row(ds.GroupTop - 1), 0xEE);
        }
    }
}

// Ceiling and floor: with eye height 100 and fog shift 8 the ceiling takes
// CeilingBase - 1 from row 0 and one shade less at n = 99 - row = 43, 27,
// 20, 16, 13 and 11; the floor mirrors it; rows 99 and 100 stay 0.
TEST_F(Maze, GradientSteps) {
    ds.FogShift = 8;
    BuildGradient(ds);
    uint8_t colour = 0x1B;
    int step = 0;
    const int ns[] = {43, 27, 20, 16, 13, 11};
    for (int row = 0; row <= 98; ++row) {
        if (step < 6 && 99 - row == ns[step]) --colour, ++step;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(ds.GradientColumn[4 * row + i], colour) << row;
        ASSERT_EQ(ds.GradientColumn[4 * (199 - row)], colour - 0x1C + 0x78) << row;
    }
    EXPECT_EQ(ds.GradientColumn[4 * 99], 0);
    EXPECT_EQ(ds.GradientColumn[4 * 100], 0);
}

// The view written to video memory: every screen column from the plane and
// the four-byte slot its group's buffer gives it.  With windows all round the
// camera each column is exactly the backdrop's column.
TEST_F(Maze, ColumnsLandInTheirPlanesAndBytes) {
    std::fill(map.begin(), map.end(), kWindowCell);
    Wall(32, 32, 0);
    std::vector<uint8_t> backdrop(64000);
    for (int i = 0; i < 64000; ++i) backdrop[size_t(i)] = uint8_t(i * 7 + i / 320 * 13);
    ds.backdrop = backdrop.data();
    SetUnchainedMode(m);
    LoadMazePalette(ds);
    SelectMazePage(ds, 1);
    ds.MazeDrawPage = 1;
    ds.camera = At(32.5, 32.5, 300);
    RenderView(ds, ds.camera);
    EXPECT_EQ(ds.camera.fine, 300 - 256);  // the camera keeps its angle
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(Pixel(0x3E80, x, y), backdrop[size_t(320 * y + x)]) << x << "," << y;
}

// A group whose walls span rows 40-160 writes those rows in all four planes
// from the column buffers, and above and below them only the rows whose
// cached colour on the draw page differs; the cache forgets the wall rows.
TEST_F(Maze, GroupWritesChangedGradientRowsOnly) {
    SetUnchainedMode(m);
    LoadMazePalette(ds);
    BuildGradient(ds);
    SelectMazePage(ds, 2);
    ds.MazeDrawPage = 2;
    SelectWritePlanes(m, 0x0F);
    m.fillBlock(FarPtr(kVideoSeg, 0), 0xEE, 0x10000);
    LoadMazePalette(ds);
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < 200; ++y)
            for (int i = 0; i < 4; ++i) ds.ColumnBuffer[p][4 * y + i] = uint8_t(0x40 + 4 * p + i);
    for (int y = 0; y < 200; ++y) ds.RowCache[2][3][y] = y % 2 ? 0 : ds.GradientColumn[4 * y];
    ds.GroupTop = 40;
    ds.GroupBottom = 160;
    WriteColumnGroup(ds, 12, 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 48; x < 64; ++x) {
            const int p = x % 4, i = (x - 48) / 4;
            const uint8_t colour = ds.GradientColumn[4 * y], cached = y % 2 ? 0 : colour;
            uint8_t want = 0xEE;
            if (y >= 40 && y <= 160) want = uint8_t(0x40 + 4 * p + i);
            else if (cached != colour) want = colour;
            ASSERT_EQ(Pixel(0x7D00, x, y), want) << x << "," << y;
        }
        EXPECT_EQ(Pixel(0x7D00, 47, y), 0xEE);
        EXPECT_EQ(Pixel(0x7D00, 64, y), 0xEE);
        EXPECT_EQ(ds.RowCache[2][3][y], y >= 40 && y <= 160 ? 0 : ds.GradientColumn[4 * y]) << y;
    }
}

// Frames go to pages 1, 2, 0, 1, ...: each is shown when drawn, and drawing
// never touches the page on screen.
TEST_F(Maze, PagesRotate) {
    ds.map = MazeMap;
    ds.keyframes = Keyframes();
    ds.keyframeCount = kKeyframeRecords;
    ds.KeyframeCursor = ds.keyframes;
    SetUnchainedMode(m);
    LoadMazePalette(ds);
    SelectWritePlanes(m, 0x0F);
    m.fillBlock(FarPtr(kVideoSeg, 0), 0xEE, 0x10000);
    BuildGradient(ds);
    const uint16_t pages[] = {1, 2, 0, 1, 2};
    uint16_t shown = 0;
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(ds.MazeDrawPage, pages[f]);
        // The page on screen keeps every byte of its four planes while the
        // next frame is drawn.
        std::vector<uint8_t> before(4 * 16000);
        for (int i = 0; i < 4 * 16000; ++i) before[size_t(i)] = pc.vga().plane(i / 16000, uint16_t(ds.PageOffset[shown] + i % 16000));
        RenderFrameAt(ds, uint32_t(200 * f));
        for (int i = 0; i < 4 * 16000; ++i)
            ASSERT_EQ(pc.vga().plane(i / 16000, uint16_t(ds.PageOffset[shown] + i % 16000)), before[size_t(i)])
                << "frame " << f << " plane " << i / 16000 << " row " << i % 16000 / 80;
        shown = pages[f];
        EXPECT_EQ(uint16_t(pc.vga().crtc(0x0C) << 8 | pc.vga().crtc(0x0D)), ds.PageOffset[shown]);
        EXPECT_NE(Pixel(ds.PageOffset[shown], 160, 0), 0xEE);
    }
}

}  // namespace
}  // namespace pel::fx::maze
