// The layout of an IFF ILBM picture: decoded by our own reader straight into
// a destination bitmap in the screen's pixel format, a row at a time.
#pragma once

#include <SDL.h>

#include <cstdio>

#include "types.h"

namespace host::gui {

// The picture in the stream's file (read by offset, from its start)
// stretched to width x height (0 x 0: its own size), at the scale quality
// given (as the row scaler takes it). Null when the file is no picture this
// reader decodes whole, or the bitmap would not fit the budget.
SDL_Surface* LayoutIlbm(std::FILE* file, int width, int height, uint32 quality, Uint32 format);

}  // namespace host::gui
