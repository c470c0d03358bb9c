#include "ray_caster.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame_output.hpp"

namespace pel::fx::maze {

// The octant's major axis is the one the ray moves along faster. Octant 0 steps +1 in x as major
// and +64, one map row, in y as minor; octant 1 swaps the two.
const Octant OctantTable[8] = {
    {+64, +1, 3, 0, 0}, {+1, +64, 0, 3, 0}, {-1, +64, 0, 1, 1}, {+64, -1, 1, 0, 2},
    {-64, -1, 1, 2, 3}, {-1, -64, 2, 1, 3}, {+1, -64, 2, 3, 2}, {-64, +1, 3, 2, 1},
};

const uint8_t TextureTable[25][4] = {
    {0, 0, 0, 0},                                                                  // (empty)
    {0, 0, 0, 0},                                                                  // 1
    {10, 0, 0, 0},   {10, 0, 0, 0},   {10, 0, 0, 0},   {10, 0, 0, 0}, {10, 0, 0, 0},  // 2-6
    {0, 1, 0, 0},                                                                  // 7
    {1, 1, 1, 1},    {1, 1, 1, 1},                                                 // 8, 9
    {0, 0, 0, 0},                                                                  // 10: the backdrop
    {2, 2, 2, 2},    {3, 3, 3, 3},    {1, 4, 1, 1},    {1, 1, 5, 1},                 // 11-14
    {6, 6, 6, 6},    {7, 7, 7, 7},    {8, 8, 8, 8},    {9, 9, 9, 9},                 // 15-18
    {10, 10, 10, 10}, {10, 10, 10, 10},                                            // 19, 20
    {11, 11, 11, 11}, {12, 12, 12, 12}, {13, 13, 13, 13}, {4, 1, 1, 1},             // 21-24
};

const uint8_t ShadeTable[32] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2,  3,  3,  3,
                                4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
// (8000h - (v OR 1)) AND 7FFFh: the rest of a cell from a fraction.
constexpr uint16_t Remainder(uint16_t v) { return uint16_t((0x8000 - (v | 1)) & 0x7FFF); }

// The largest row count a column is scaled over in closed form.
constexpr int kClosedFormSpan = 400;

// ceil(2^32 / 2n) for each row count n of the closed form.
constexpr auto HalfReciprocals = [] {
    std::array<uint32_t, kClosedFormSpan + 1> table{};
    for (uint64_t n = 1; n <= kClosedFormSpan; ++n) table[n] = uint32_t(((uint64_t(1) << 32) + 2 * n - 1) / (2 * n));
    return table;
}();

// A colour with `shade` taken off its shade nibble, for shades 0-15: it keeps
// its group and ends at black (shade 1), never at shade 0.
constexpr auto FogTable = [] {
    std::array<std::array<uint8_t, 256>, 16> table{};
    for (int shade = 0; shade < 16; ++shade)
        for (int v = 0; v < 256; ++v) {
            int s = (v & 0x0F) - shade;
            if (s <= 0) s = 1;
            table[size_t(shade)][size_t(v)] = uint8_t((v & 0xF0) + s);
        }
    return table;
}();
}  // namespace

void SetProjection(MazeData& ds, uint16_t screenHeight, uint32_t projScale, uint16_t eyeHeight,
                   uint16_t wallHeight) {
    ds.ScreenHeight = screenHeight;
    ds.ProjScale = projScale;
    ds.WallHeight = wallHeight;
    ds.Horizon = screenHeight / 2;
    // Comes last because the numerators need WallHeight and ProjScale. With 200, 300, 100, 200
    // both numerators are 30000.
    SetEyeHeight(ds, eyeHeight);
}

void SetEyeHeight(MazeData& ds, uint16_t h) {
    ds.EyeHeight = h;
    ds.TopNumerator = uint32_t(ds.WallHeight - h) * ds.ProjScale;
    ds.BottomNumerator = uint32_t(h) * ds.ProjScale;
}

RayHit CastRay(MazeData& ds, const ViewRecord& ray, ViewRecord& result) {
    const Octant& o = OctantTable[ray.octant & 7];
    const bool minorNeg = o.flags & 1, majorNeg = o.flags & 2;
    const bool yMajor = o.majorStep == 64 || o.majorStep == -64;

    result.distance = ray.distance;
    // Odd octants are mirrored so that the angle is measured from the major axis. Fine 0 becomes
    // 256, which is why the table needs 257 pairs.
    const uint16_t a = (ray.octant & 1) ? uint16_t(256 - ray.fine) : ray.fine;
    const uint16_t sec = ds.secTan[2 * a], tan = ds.secTan[2 * a + 1];

    const uint16_t majF = yMajor ? ray.fracY : ray.fracX;
    const uint16_t minF = yMajor ? ray.fracX : ray.fracY;
    const uint16_t dMaj = majorNeg ? majF : Remainder(majF);
    // Minor movement up to the first major grid line; the halved product is doubled again to
    // return to 15-bit units.
    const uint16_t first = uint16_t(2 * ((uint32_t(tan) * dMaj) >> 16));
    uint16_t pos = minorNeg ? uint16_t(minF - first) : uint16_t(minF + first);
    const uint16_t change = minorNeg ? uint16_t(-tan) : tan;

    int cell = 64 * ray.cellY + ray.cellX;
    uint16_t steps = 1;
    bool minorHit = false;
    for (;;) {
        // Bit 15 is set by a carry above the cell and by a borrow below it alike, so one test
        // finds a minor crossing in both directions. That cell is entered before the next major
        // one and must be tested first.
        if (pos & 0x8000) {
            pos &= 0x7FFF;
            cell = (cell + o.minorStep) & 0xFFF;
            if (ds.map[cell]) {
                minorHit = true;
                break;
            }
        }
        // The mask wraps the index within the map's 4,096 cells. Only a nonzero cell ends the
        // loop, so every ray must meet one.
        cell = (cell + o.majorStep) & 0xFFF;
        if (ds.map[cell]) break;
        pos = uint16_t(pos + change);
        ++steps;
    }

    RayHit hit;
    hit.cell = ds.map[cell];
    uint16_t hitMaj;
    if (!minorHit) {
        hitMaj = majorNeg ? 0x8000 : 0;
        hit.coord = pos;
        hit.side = o.majorSide;
    } else {
        hit.side = o.minorSide;
        // The ray overshot the minor line by this much at the next major line; dividing by the
        // slope gives the way back along the major axis. With tan 4000h, over 1000h gives back
        // 2000h, and moving positively the hit lies at 5FFFh.
        const uint16_t over = minorNeg ? Remainder(pos) : pos;
        // A minor hit needs a crossing, so tan is never 0 here.
        const uint16_t back = uint16_t((uint32_t(over) * 32768) / tan);
        hitMaj = majorNeg ? back : Remainder(back);
        // The major line counted last lies beyond the hit.
        --steps;
        hit.coord = hitMaj;
    }
    const int16_t along = majorNeg ? int16_t(majF - hitMaj) : int16_t(hitMaj - majF);
    // Distance along the major axis in 1/256 cell: starting at fraction 4000h and hitting the
    // first major line moving positively, 256 - 128 = 128, half a cell. The secant then makes it
    // the length along the ray.
    const uint16_t d = uint16_t(256 * steps + (along >> 7));
    result.distance = uint16_t(result.distance + (uint32_t(d) * sec) / 32768);
    // Sides 2 and 3 run the coordinate the other way: 1000h becomes 6FFFh, so column 16 becomes
    // 111.
    if (hit.side & 2) hit.coord = Remainder(hit.coord);
    return hit;
}

void DrawWallColumn(MazeData& ds, uint16_t distance, uint16_t screenX, uint16_t slot, uint8_t cell,
                    uint8_t side, const uint8_t* textureColumn, uint8_t* buffer) {
    const uint32_t d8 = uint32_t(distance) + 8;
    int16_t top = int16_t(ds.Horizon - ds.TopNumerator / d8);
    int16_t bottom = int16_t(ds.Horizon + ds.BottomNumerator / d8);
    const int h = bottom - top;
    int16_t first = 0, last = 127;
    if (top < 0) {
        first = int16_t((-top * 128) / h);
        top = 0;
    }
    if (bottom >= int16_t(ds.ScreenHeight)) {
        last = int16_t(127 - ((bottom - ds.ScreenHeight) * 128) / h);
        bottom = int16_t(ds.ScreenHeight - 1);
    }
    if (cell == kWindowCell) {
        BackdropColumn(ds, screenX, slot, top, bottom, buffer);
    } else {
        unsigned index = unsigned(distance >> ds.FogShift) + ((side & 1) ? 6 : 0);
        if (index > 31) index = 31;
        const uint8_t shade = ShadeTable[index];
        if (shade >= 15) {
            FillColumnSpan(ds, slot, top, bottom, 0, buffer);
        } else {
            ScaleTextureColumn(ds, textureColumn, slot, top, bottom, first, last, shade, buffer);
        }
    }
    TrackWallSpan(ds, top, bottom);
}

namespace {
// The texels from..to-1 of a column (whole 16-byte chunks of it) into the
// same places of `out`, taken `shade` shades off (0: as they are).
void CopyFogged(const uint8_t* t, int from, int to, uint8_t shade, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x0F), high = _mm_set1_epi8(char(0xF0)), one = _mm_set1_epi8(1);
    const __m128i by = _mm_set1_epi8(char(shade));
    for (int k = from; k < to; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        if (shade) {
            // The shade nibble less `shade`, at least 1 (black): the fog table's rule.
            const __m128i s = _mm_max_epu8(_mm_subs_epu8(_mm_and_si128(v, low), by), one);
            v = _mm_or_si128(_mm_and_si128(v, high), s);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(out + k), v);
    }
#else
    const uint8_t* fogged = FogTable[shade < 15 ? shade : 15].data();
    for (int k = from; k < to; ++k) out[k] = shade ? fogged[t[k]] : t[k];
#endif
}

// `count` rows of one slot, row i the texel p[floor(acc_i / 2^32)] with
// acc_i = acc + i * step.
void SpreadTexels(uint8_t* row, const uint8_t* p, uint64_t acc, uint64_t step, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4, row += 16) {
        row[0] = p[acc >> 32];
        acc += step;
        row[4] = p[acc >> 32];
        acc += step;
        row[8] = p[acc >> 32];
        acc += step;
        row[12] = p[acc >> 32];
        acc += step;
    }
    for (; i < count; ++i, row += 4, acc += step) *row = p[acc >> 32];
}
}  // namespace

void ScaleTextureColumn(MazeData& ds, const uint8_t* t, uint16_t slot, int16_t top, int16_t bottom, int16_t first,
                        int16_t last, uint8_t shade, uint8_t* buffer) {
    const int16_t n = int16_t(bottom - top), m = int16_t(last - first);
    uint8_t* row = buffer + slot + 4 * top;
    if (n > 0 && n <= kClosedFormSpan && first >= 0 && first <= last && last < kTextureSize) {
        // The error term's walk in closed form: stretching, row i shows
        // texel a - 1 (texel 0 while a is 0 or 1), a = floor((2mi + n) / 2n),
        // the last row i = n too; shrinking, row j < n shows texel
        // floor((2mj + m + 2n - 1) / 2n) and row n repeats row n - 1.  The
        // quotients come from one multiplication by ceil(2^32 / 2n): within
        // these spans its error stays below the gap 1/2n to the next integer.
        // The texels are read from a fogged copy of the column, texel k at
        // column[k]; stretching, column[first - 1] holds texel 0 of the span
        // too, so that a = 0 and a = 1 both read it.
        alignas(16) uint8_t copy[16 + kTextureSize];
        uint8_t* column = copy + 16;
        CopyFogged(t, first & ~15, (last | 15) + 1, shade, column);
        const uint64_t q = HalfReciprocals[size_t(n)];
        const uint64_t step = uint64_t(2 * m) * q;
        if (n >= m) {
            column[first - 1] = column[first];
            SpreadTexels(row, column + first - 1, uint64_t(n) * q, step, n + 1);
        } else {
            SpreadTexels(row, column + first, uint64_t(m + 2 * n - 1) * q, step, n);
            row[4 * n] = row[4 * (n - 1)];
        }
        return;
    }
    // Any other span (a single row, or one no view of the maze produces) by
    // the error term itself, then fogged.
    uint8_t texel = t[first];
    int16_t p = first;
    if (n >= m) {  // stretching: one texel over several rows
        int16_t e = int16_t(2 * m - n);
        for (int16_t i = 0; i < n; ++i) {
            *row = texel;
            row += 4;
            if (e >= 0) {
                texel = t[p++];
                e = int16_t(e + 2 * m - 2 * n);
            } else {
                e = int16_t(e + 2 * m);
            }
        }
    } else {  // shrinking: texels skipped
        int16_t e = int16_t(2 * n - m);
        for (int16_t i = 0; i < m; ++i) {
            ++p;
            if (e >= 0) {
                texel = t[p];
                *row = texel;
                row += 4;
                e = int16_t(e + 2 * n - 2 * m);
            } else {
                e = int16_t(e + 2 * n);
            }
        }
    }
    *row = texel;
    if (shade) FogColumnSpan(ds, slot, top, bottom, shade, buffer);
}

void FillColumnSpan(MazeData&, uint16_t slot, int16_t top, int16_t bottom, uint8_t colour, uint8_t* buffer) {
    for (int y = top; y <= bottom; ++y) buffer[slot + 4 * y] = colour;
}

void BackdropColumn(MazeData& ds, uint16_t screenX, uint16_t slot, int16_t top, int16_t bottom, uint8_t* buffer) {
    if (ds.BackdropColumnsOf != ds.backdrop) {
        ds.BackdropColumns.resize(size_t(kBackdropWidth) * kBackdropHeight);
        for (int x = 0; x < kBackdropWidth; ++x)
            for (int y = 0; y < kBackdropHeight; ++y)
                ds.BackdropColumns[size_t(kBackdropHeight * x + y)] = ds.backdrop[kBackdropWidth * y + x];
        ds.BackdropColumnsOf = ds.backdrop;
    }
    const uint8_t* column = ds.BackdropColumns.data() + kBackdropHeight * screenX;
    for (int y = top; y <= bottom; ++y) buffer[slot + 4 * y] = column[y];
}

void FogColumnSpan(MazeData&, uint16_t slot, int16_t top, int16_t bottom, uint8_t shade, uint8_t* buffer) {
    const uint8_t* fogged = FogTable[shade < 15 ? shade : 15].data();  // from 15 on every colour ends at black
    for (int y = top; y <= bottom; ++y) {
        uint8_t& v = buffer[slot + 4 * y];
        v = fogged[v];
    }
}

void BuildGradient(MazeData& ds) {
    // Picks one of eight threshold blocks, so the fog shift must lie in 3 to 10.
    const int s = ds.FogShift - 3;
    auto fill = [&](int row, uint8_t colour) {
        for (int i = 0; i < 4; ++i) ds.GradientColumn[4 * row + i] = colour;
    };
    const uint8_t* thresholds = ds.gradientTable + 64 * (ds.WallHeight - ds.EyeHeight) + 8 * s;
    int k = 0;
    uint8_t colour = ds.CeilingBase;
    for (int row = 0; row <= 98; ++row) {
        // At most one shade is dropped per row, going from the screen edge toward the horizon. The
        // floor loop does the same upward; rows 99 and 100 are not filled.
        if (99 - row <= thresholds[k]) --colour, ++k;
        fill(row, colour);
    }
    thresholds = ds.gradientTable + 64 * ds.EyeHeight + 8 * s;
    k = 0;
    colour = ds.FloorBase;
    for (int row = 199; row >= 101; --row) {
        if (row - 100 <= thresholds[k]) --colour, ++k;
        fill(row, colour);
    }
}

}  // namespace pel::fx::maze
