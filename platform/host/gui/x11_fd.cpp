/*
 * Gets the descriptor of the X connection under an SDL window; -1 on other backends or when SDL's
 * query fails.
 */
#include "x11_fd.h"

#include <SDL_syswm.h>

namespace host::gui {

int ConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
#endif
    (void)window;
    return -1;
}

}  // namespace host::gui
