// The scroll font: capitals rasterised with FreeType into 36 x 32 cells, for
// a 4:3 screen (1.2 times wider than on square pixels; the widest letters
// narrowed to fit), and shaded with the text's blend pairs.  Colour
// 28 + 6i + j shows base colour i in one frame and j in the next, so a shade
// "level" L (0-10) is the pair i = ceil(L / 2), j = floor(L / 2): the two
// frames never differ by more than one base colour and the text does not
// flicker.
#include <algorithm>
#include <cmath>

#include "genlib.hpp"
#include "plasmagen.hpp"

namespace pel::plasmagen {

namespace {

uint8_t LevelColour(int level) {
    level = std::clamp(level, 0, 10);
    const int i = (level + 1) / 2, j = level / 2;
    return uint8_t(kBlendFirst + 6 * i + j);
}

// Coverage 0-1 at (x, y) of a canvas, 0 outside.
float At(const std::vector<float>& c, int w, int h, int x, int y) {
    return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : c[size_t(y * w + x)];
}

}  // namespace

uint8_t FontPixel(const ScrollFontData& f, int g, int x, int y) {
    const int column = x / 4, plane = x % 4;
    return f.block[size_t(f.offsets[size_t(g)]) + size_t(column * 128 + plane * 32 + y)];
}

ScrollFontData MakeScrollFont(const Settings& s) {
    ScrollFontData out;
    out.glyphs = s.get("glyphs");
    if (out.glyphs.size() != kGlyphs - 1) gen::Fail("font.txt: glyphs needs 49 characters");
    const int size = int(s.numbers("size").at(0));
    const int space = int(s.numbers("space").at(0));
    const int gap = int(s.numbers("gap").at(0));
    gen::Font font(gen::DejaVuFont(s.get("font")), size, gen::kPixelAspect);
    if (!font.ok()) gen::Fail("cannot open the scroll font");

    // Capitals sit on one baseline; the cap height is centred in the cell.
    const gen::Glyph cap = font.Render(U'H');
    const int baseline = (kCellHeight - cap.height) / 2 + cap.top - 1;

    out.block.assign(size_t(kGlyphs) * kCellColumns * 128, uint8_t(kBlendFirst));
    for (int g = 0; g < kGlyphs; ++g) {
        out.offsets.push_back(uint16_t(g * kCellColumns * 128));
        if (g == kGlyphs - 1) {
            out.widths.push_back(uint8_t(space));
            continue;
        }
        // Room for the rim on the left and for the rim and the shadow on the right.
        const gen::Glyph gl = font.RenderWithin(char32_t(uint8_t(out.glyphs[size_t(g)])), kCellWidth - 4);
        // Ink, a dark rim one pixel around it and a shadow below right.
        const int w = kCellWidth, h = kCellHeight;
        std::vector<float> ink(size_t(w * h), 0.0f);
        const int left = 1;  // room for the rim
        for (int y = 0; y < gl.height; ++y)
            for (int x = 0; x < gl.width; ++x) {
                const int px = left + x, py = baseline - gl.top + y;
                if (px >= 0 && py >= 0 && px < w && py < h)
                    ink[size_t(py * w + px)] = gl.coverage[size_t(y * gl.width + x)] / 255.0f;
            }
        int used = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float a = At(ink, w, h, x, y);
                float rim = 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) rim = std::max(rim, At(ink, w, h, x + dx, y + dy));
                const float shadow = std::max(At(ink, w, h, x - 2, y - 2), At(ink, w, h, x - 1, y - 2));
                // The face runs from white at the top to mid blue at the
                // bottom, with a bright band just above the middle.
                const float t = float(y - (baseline - cap.height)) / float(cap.height);
                float face = 10.0f - 4.5f * std::clamp(t, 0.0f, 1.0f);
                face += 1.5f * std::exp(-std::pow((t - 0.35f) / 0.12f, 2.0f));
                float level = shadow * 1.0f;
                level = level + (std::max(rim, shadow) > 0.0f ? (rim * (2.0f - level)) : 0.0f);
                level = level + a * (face - level);
                const uint8_t colour = LevelColour(int(std::lround(level)));
                if (colour != kBlendFirst) used = std::max(used, x + 1);
                const int column = x / 4, plane = x % 4;
                out.block[size_t(out.offsets.back()) + size_t(column * 128 + plane * 32 + y)] = colour;
            }
        out.widths.push_back(uint8_t(std::clamp((used + 4 * gap + 3) / 4, 1, kCellColumns)));
    }
    return out;
}

}  // namespace pel::plasmagen
