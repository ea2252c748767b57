// The X server's keymap: which keys are down. Kept apart from the windows
// because X11's headers name types Window and Screen too.
#pragma once

#include <SDL.h>

#include <vector>

namespace host::gui {

// The keys that are down on the window system's keyboard right now, as SDL
// scancodes. Known on X11 (the server's keymap) for the keys that X and SDL
// name alike (Escape, Return, letters, F1...); empty elsewhere.
std::vector<SDL_Scancode> KeysDownOnServer(SDL_Window* window);

}  // namespace host::gui
