// graphics on Linux: bitmaps are SDL surfaces, a window's rastport is its
// SDL window surface.
#include <algorithm>

#include "gui_host.h"

namespace host::gui {

namespace {

class HostGraphics : public GraphicsIFace {
public:
    void BltBitMapRastPort(const BitMap* src, int16 xSrc, int16 ySrc, RastPort* destRP, int16 xDest, int16 yDest,
                           int16 xSize, int16 ySize, uint8 minterm) override {
        if (!src || !src->surface || !destRP || !destRP->window || minterm != MINTERM_COPY) return;
        if (xSize <= 0 || ySize <= 0) return;
        Window* win = destRP->window;
        SDL_Window* sdl = SdlWindowOf(win);
        SDL_Surface* surface = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
        if (!surface) return;
        // The rastport covers the whole window; SDL's surface only the inner area.
        SDL_Rect from = {xSrc, ySrc, xSize, ySize};
        SDL_Rect to = {xDest - win->BorderLeft, yDest - win->BorderTop, xSize, ySize};
        SDL_SetSurfaceBlendMode(src->surface, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(src->surface, &from, surface, &to);  // clips to both
        SDL_UpdateWindowSurface(sdl);
    }

    uint32 GetBitMapAttr(const BitMap* bm, uint32 attribute) override {
        if (!bm || !bm->surface) return 0;
        switch (attribute) {
            case BMA_WIDTH: return static_cast<uint32>(bm->surface->w);
            case BMA_HEIGHT: return static_cast<uint32>(bm->surface->h);
            case BMA_DEPTH: return bm->surface->format->BitsPerPixel;
            default: return 0;
        }
    }
};

}  // namespace

GraphicsIFace* MakeGraphics() { return new HostGraphics; }

}  // namespace host::gui
