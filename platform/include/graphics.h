// graphics.library: bitmaps and the copy of a bitmap into a window.
#pragma once

#include "types.h"

// Both are private to the graphics implementation; programs hold pointers
// and ask GetBitMapAttr about a bitmap.
struct BitMap;
struct RastPort;

// Attributes of GetBitMapAttr.
enum : uint32 {
    BMA_HEIGHT = 0,
    BMA_DEPTH = 4,
    BMA_WIDTH = 8,
};

// Minterm of a plain copy: destination = source.
enum : uint8 { MINTERM_COPY = 0xC0 };

struct GraphicsIFace {
    virtual ~GraphicsIFace() = default;
    // Copies xSize x ySize pixels from (xSrc, ySrc) of the bitmap to (xDest,
    // yDest) of the rastport, clipped to both. Only the copy minterm 0xC0 is
    // carried out; any other leaves the rastport as it is.
    virtual void BltBitMapRastPort(const BitMap* src, int16 xSrc, int16 ySrc, RastPort* destRP, int16 xDest,
                                   int16 yDest, int16 xSize, int16 ySize, uint8 minterm) = 0;
    virtual uint32 GetBitMapAttr(const BitMap* bm, uint32 attribute) = 0;
};

extern GraphicsIFace* IGraphics;
