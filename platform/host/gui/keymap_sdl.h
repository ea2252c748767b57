#pragma once

#include <SDL.h>

namespace host::gui {

// The platform's raw code of the key (pressed; a release adds 0x80), or -1
// for a key the platform's keyboard does not have.
int RawKeyCode(SDL_Scancode sc);
// True for keys of the numeric keypad, which the platform flags in the qualifier.
bool IsKeypad(SDL_Scancode sc);

}  // namespace host::gui
