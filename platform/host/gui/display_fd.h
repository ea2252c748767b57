#pragma once

#include <SDL.h>

#include <vector>

namespace host::gui {

// The descriptor of the window system's connection that SDL reads its
// events from (X11 or Wayland); -1 when there is none to watch (SDL's
// dummy driver).
// Kept apart because X11's headers name types Window and Screen too.
int DisplayConnectionFd(SDL_Window* window);

// Whether the connection to the window system has failed for good (a
// Wayland compositor that ended). Xlib ends the program itself when it loses
// its X server, so on X11 this is always false.
bool DisplayConnectionLost(SDL_Window* window);

// The keys that are down on the window system's keyboard right now, as SDL
// scancodes. Known on X11 (the server's keymap) for the keys that X and SDL
// name alike (Escape, Return, letters, F1...); empty elsewhere.
std::vector<SDL_Scancode> KeysDownOnServer(SDL_Window* window);

}  // namespace host::gui
