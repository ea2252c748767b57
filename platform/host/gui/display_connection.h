// The connection to the window system under SDL (X11 or Wayland). Kept
// apart from the windows because X11's headers name types Window and Screen
// too.
#pragma once

#include <SDL.h>

namespace host::gui {

// The descriptor of the window system's connection that SDL reads its
// events from (X11 or Wayland); -1 when there is none to watch (SDL's
// dummy driver).
int DisplayConnectionFd(SDL_Window* window);

// Whether the connection to the window system has failed for good (a
// Wayland compositor that ended). Xlib ends the program itself when it loses
// its X server, so on X11 this is always false.
bool DisplayConnectionLost(SDL_Window* window);

}  // namespace host::gui
