/*
 * Turns a packed RGB picture to its orientation and copies it into a new SDL surface. Orient walks
 * the output pixels and fetches each from its stored place, so every output pixel is written
 * exactly once. ToScreen takes the turned size, which Orient reports through outW and outH, not
 * the stored one.
 */
#include "picture_screen.h"

#include <cstring>
#include <utility>

namespace host::gui {

std::vector<uint8_t> Orient(std::vector<uint8_t> src, int w, int h, int orientation, int* outW, int* outH) {
    const bool transpose = Transposes(orientation);
    const int dw = transpose ? h : w, dh = transpose ? w : h;
    *outW = dw;
    *outH = dh;
    // The sizes are already set by now, so an orientation outside 2 to 8 gives the picture back
    // unchanged with valid sizes.
    if (orientation <= 1 || orientation > 8) return src;
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                  // mirrored
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;  // upside down
                case 4: sy = h - 1 - y; break;                  // mirrored upside down
                case 5: sx = y; sy = x; break;                  // mirrored along the diagonal
                // With a stored 3 x 2 picture the output is 2 x 3, and its top left pixel comes
                // from sx = 0, sy = 1, the stored bottom left.
                case 6: sx = y; sy = h - 1 - x; break;          // turned a quarter clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // along the other diagonal
                case 8: sx = w - 1 - y; sy = x; break;          // a quarter anticlockwise
                default: break;
            }
            std::memcpy(&out[(size_t(y) * size_t(dw) + size_t(x)) * 3], &src[(size_t(sy) * size_t(w) + size_t(sx)) * 3],
                        3);
        }
    }
    return out;
}

// The caller owns the surface and frees it.
SDL_Surface* ToScreen(const std::vector<uint8_t>& rgb, int w, int h, Uint32 format) {
    SDL_Surface* dest = SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format);
    if (dest && SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3, format, dest->pixels, dest->pitch) != 0) {
        SDL_FreeSurface(dest);
        dest = nullptr;
    }
    return dest;
}

}  // namespace host::gui
