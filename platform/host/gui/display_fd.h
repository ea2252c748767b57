#pragma once

#include <SDL.h>

namespace host::gui {

// The descriptor of the window system's connection that SDL reads its
// events from (X11 or Wayland); -1 when there is none to watch (SDL's
// dummy driver).
// Kept apart because X11's headers name types Window and Screen too.
int DisplayConnectionFd(SDL_Window* window);

}  // namespace host::gui
