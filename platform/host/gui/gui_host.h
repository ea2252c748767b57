// What the window, graphics and picture parts of the Linux host share (never
// included by the programs).
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "datatypes.h"
#include "graphics.h"
#include "intuition.h"

// A bitmap is an SDL surface in some pixel format; the host's bitmaps are
// always in the screen's format, so a copy into a window needs no convert.
struct BitMap {
    SDL_Surface* surface;
};

// The drawing target of a window: its whole area, borders included.
struct RastPort {
    Window* window;
};

// Objects dispatch their methods themselves.
struct Object {
    virtual ~Object() = default;
    virtual IPTR Dispatch(Msg message) = 0;
};

namespace host::gui {

// The screen SDL reports at start: the pixel format pictures are remapped for.
struct HostScreen : Screen {
    Uint32 format;  // SDL_PixelFormatEnum
    int depth;      // bits per pixel of the format
};

class Decoder;

// Made by the GUI start-up before the program runs.
HostScreen* MakeScreen();
IntuitionIFace* MakeIntuition();
GraphicsIFace* MakeGraphics();
// Pictures decode through `decoder`; with none, no picture loads.
DataTypesIFace* MakeDataTypes(HostScreen* defaultScreen, Decoder* decoder);
// Begins the decode of the picture that the command line's words name, as
// the program's template `templ` reads them (its first item; the second, a
// number, is the scale quality), for the datatype object that the program
// may then make of it: a viewer is given its picture on the command line,
// and so the picture decodes while the display and the window are opened.
// A guess that misses costs a decode process that the next object's ends.
void DecodeAhead(Decoder* decoder, const std::vector<std::string>& words, const char* templ);

// Whether SDL talks to an X server. Some settings help only there, and some
// window requests are only meant for it (a Wayland client cannot place or
// raise its own window).
inline bool OnX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "x11") == 0;
}

// The SDL window behind a window of ours (null if it is none of ours).
SDL_Window* SdlWindowOf(Window* window);

// Asked when a window gets the keyboard focus: the keys that are down at
// that moment. Such a key is no press for the window until it has been
// released. Set to the window system's own answer; tests put theirs.
extern std::vector<SDL_Scancode> (*KeysDownAtFocus)(SDL_Window* window);

// Korvane's peak resident memory stays under 512 MiB for every picture. The
// process itself (SDL, Xlib, GLib and the loaders' code) takes about 15 MiB
// of it; what a picture may cost at layout, counted at the real peak of its
// path (decoder, stretched copy, screen copy), is the rest, with room. A
// picture that needs more and cannot be shrunk while it is read is refused.
constexpr size_t kMaxDecodeBytes = size_t(480) << 20;

}  // namespace host::gui
