// The false-colour maps: most run piecewise linearly through their colours at levels 0, 64,
// 128, 192 and 255; maps 3 and 5 are bands of ramps; map 0 is the gray ramp.
#include "pixel/image/MCBitmap.h"

namespace {

struct Stop
{
    BYTE r, g, b;
};

constexpr int kLevels[5] = {0, 64, 128, 192, 255};

constexpr Stop kStops[11][5] = {
    {{0, 0, 0}, {192, 0, 0}, {255, 129, 0}, {255, 255, 66}, {255, 255, 255}},  // black to white through red
    {{72, 192, 0}, {0, 68, 255}, {99, 0, 165}, {235, 104, 0}, {71, 191, 0}},   // hue circle from green
    {{0, 0, 0}, {0, 65, 0}, {130, 130, 0}, {195, 0, 0}, {255, 255, 255}},      // bands
    {{32, 200, 255}, {16, 19, 252}, {3, 0, 0}, {255, 5, 0}, {255, 255, 255}},  // blue, black, red, white
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}},             // ramps from black
    {{0, 0, 0}, {1, 126, 128}, {129, 1, 252}, {255, 129, 3}, {255, 255, 255}}, // teal, violet, orange
    {{0, 0, 0}, {0, 64, 255}, {0, 255, 128}, {192, 255, 0}, {255, 255, 255}},  // spectrum to white
    {{0, 0, 0}, {127, 0, 0}, {255, 0, 0}, {255, 128, 3}, {255, 255, 255}},     // red, orange, white
    {{0, 0, 0}, {0, 5, 255}, {7, 255, 5}, {255, 110, 0}, {171, 0, 0}},         // black to dark red
    {{255, 0, 255}, {0, 65, 255}, {0, 255, 125}, {195, 255, 0}, {255, 0, 0}},  // magenta to red
    {{0, 0, 8}, {0, 255, 252}, {8, 255, 0}, {255, 126, 0}, {255, 0, 0}},       // dark blue to red
};

// The channels each band of maps 3 and 5 lights.
constexpr BYTE kBandChannels3[5][3] = {{0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 1}};
constexpr BYTE kBandChannels5[4][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};

constexpr BYTE Blend(BYTE a, BYTE b, int pos, int span)
{
    // Rounded to the nearest integer; all terms are non-negative.
    return static_cast<BYTE>((a * (span - pos) + b * pos + span / 2) / span);
}

constexpr ColorMapTable BuildColorMaps()
{
    ColorMapTable maps{};
    for (int v = 0; v < 256; ++v)
        maps[0][static_cast<std::size_t>(v)] = {static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v), 0};
    for (int m = 0; m < 11; ++m) {
        for (int s = 0; s < 4; ++s) {
            const int from = kLevels[s];
            const int to = kLevels[s + 1];
            const Stop& a = kStops[m][s];
            const Stop& b = kStops[m][s + 1];
            for (int v = from; v <= to; ++v) {
                const int pos = v - from;
                const int span = to - from;
                maps[static_cast<std::size_t>(m + 1)][static_cast<std::size_t>(v)] = {
                    Blend(a.r, b.r, pos, span), Blend(a.g, b.g, pos, span), Blend(a.b, b.b, pos, span), 0};
            }
        }
    }
    // Map 3: blue, green, yellow, red and gray bands, each channel of a band following the
    // level (stretched by 65/64 so that the top band reaches white).
    for (int v = 0; v < 256; ++v) {
        const BYTE f = static_cast<BYTE>(v * 65 / 64 > 255 ? 255 : v * 65 / 64);
        const int band = v <= 55 ? 0 : v <= 103 ? 1 : v <= 159 ? 2 : v <= 207 ? 3 : 4;
        const BYTE* c = kBandChannels3[band];
        maps[3][static_cast<std::size_t>(v)] = {static_cast<BYTE>(c[0] * f), static_cast<BYTE>(c[1] * f),
                                                static_cast<BYTE>(c[2] * f), 0};
    }
    // Map 5: four bands of 64 levels, cyan, magenta, yellow and gray, each a ramp from black
    // to its full colour.
    for (int v = 0; v < 256; ++v) {
        const BYTE f = static_cast<BYTE>((v % 64) * 255 / 63);
        const BYTE* c = kBandChannels5[v / 64];
        maps[5][static_cast<std::size_t>(v)] = {static_cast<BYTE>(c[0] * f), static_cast<BYTE>(c[1] * f),
                                                static_cast<BYTE>(c[2] * f), 0};
    }
    return maps;
}

} // namespace

constinit const ColorMapTable g_ColorMaps = BuildColorMaps();
