// The last steps of a picture on the viewer's side: the small stretched
// picture (as stored) turned the way its orientation says, then converted to
// the screen's pixel format.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace host::gui {

// Whether the orientation swaps width and height (5 to 8).
inline bool Transposes(int orientation) { return orientation >= 5 && orientation <= 8; }

// The stored picture (w x h, 3 bytes a pixel) turned as the EXIF
// orientation says, into a new one of *outW x *outH.
std::vector<uint8_t> Orient(std::vector<uint8_t> src, int w, int h, int orientation, int* outW, int* outH);

// An RGB picture in the screen's pixel format; null when SDL cannot.
SDL_Surface* ToScreen(const std::vector<uint8_t>& rgb, int w, int h, Uint32 format);

}  // namespace host::gui
