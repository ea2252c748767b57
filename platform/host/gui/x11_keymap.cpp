/*
 * Asks the X server which keys are down and carries them over to SDL scancodes by key name.
 */
#include "x11_keymap.h"

#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/XKBlib.h>
#endif

namespace host::gui {

std::vector<SDL_Scancode> KeysDownOnServer(SDL_Window* window) {
    std::vector<SDL_Scancode> down;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return down;
    Display* display = info.info.x11.display;
    char keys[32];
    XQueryKeymap(display, keys);
    // X keycodes start at 8; code 38 is bit 6 of keys[4].
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        // Group 0, level 0: the unshifted symbol, whatever modifiers are held.
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
        const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        const SDL_Scancode sc = name ? SDL_GetScancodeFromName(name) : SDL_SCANCODE_UNKNOWN;
        // Keys named differently, such as X's Control_L and SDL's Left Ctrl, drop out here.
        if (sc != SDL_SCANCODE_UNKNOWN) down.push_back(sc);
    }
#else
    (void)window;
#endif
    return down;
}

}  // namespace host::gui
