// intuition on Linux: one SDL window per OpenWindowTags, whose events become
// IntuiMessages at the window's UserPort.
//
// Smart refresh is done here, not by the program: the window surface SDL
// keeps is the window's backing store, and every expose presents it again.
// Wait learns of events through a wait source on the X connection; SDL's own
// event wait is not used, as it would sleep on a timer.
#include <sys/time.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "display_connection.h"
#include "gui_host.h"
#include "host.h"
#include "keymap_sdl.h"
#include "x11_keymap.h"

namespace host::gui {

namespace {

// A window owns what it was given: its SDL window, the signal bits of its
// two ports and the reports still queued at them. Its destructor gives them
// back, whether the window is closed or its opening failed halfway.
struct HostWindow : Window {
    HostWindow() = default;
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow();

    SDL_Window* sdl = nullptr;
    MsgPort userPort{};
    MsgPort replyPort{};  // where replied reports come back to be freed
    int8 userBit = -1, replyBit = -1;  // the ports' signal bits, -1 until allocated
    RastPort rastPort{};
    std::string title;    // ISO-8859-1, as the program gave it
    // Keys that were down when the window got the focus. The X server
    // repeats a held key to whatever window has the focus, and SDL reports
    // the first repeat as a press; such a key is ignored until released.
    std::bitset<SDL_NUM_SCANCODES> heldAtFocus;
};

// The open windows, last opened last.
using WindowList = std::vector<HostWindow*>;

HostWindow* Find(const WindowList& windows, Uint32 sdlId) {
    for (HostWindow* w : windows)
        if (SDL_GetWindowID(w->sdl) == sdlId) return w;
    return nullptr;
}

uint16 Qualifier(Uint16 mod, Uint32 buttons) {
    uint16 q = 0;
    if (mod & KMOD_LSHIFT) q |= IEQUALIFIER_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= IEQUALIFIER_RSHIFT;
    if (mod & KMOD_CAPS) q |= IEQUALIFIER_CAPSLOCK;
    if (mod & KMOD_CTRL) q |= IEQUALIFIER_CONTROL;
    if (mod & KMOD_LALT) q |= IEQUALIFIER_LALT;
    if (mod & KMOD_RALT) q |= IEQUALIFIER_RALT;
    if (mod & KMOD_LGUI) q |= IEQUALIFIER_LCOMMAND;
    if (mod & KMOD_RGUI) q |= IEQUALIFIER_RCOMMAND;
    if (buttons & SDL_BUTTON_LMASK) q |= IEQUALIFIER_LEFTBUTTON;
    if (buttons & SDL_BUTTON_MMASK) q |= IEQUALIFIER_MIDBUTTON;
    if (buttons & SDL_BUTTON_RMASK) q |= IEQUALIFIER_RBUTTON;
    return q;
}

void FreeReplied(HostWindow* w) {
    while (Message* m = IExec->GetMsg(&w->replyPort)) delete reinterpret_cast<IntuiMessage*>(m);
}

HostWindow::~HostWindow() {
    // Reports the program left unreplied go with the window.
    while (Message* m = IExec->GetMsg(&userPort)) delete reinterpret_cast<IntuiMessage*>(m);
    FreeReplied(this);
    if (sdl) SDL_DestroyWindow(sdl);
    if (userBit >= 0) IExec->FreeSignal(userBit);
    if (replyBit >= 0) IExec->FreeSignal(replyBit);
}

void Post(HostWindow* w, uint32 cls, uint16 code, uint16 qualifier) {
    if (!(w->IDCMPFlags & cls)) return;
    auto* msg = new IntuiMessage{};
    msg->ExecMessage.mn_ReplyPort = &w->replyPort;
    msg->ExecMessage.mn_Length = sizeof(IntuiMessage);
    msg->Class = cls;
    msg->Code = code;
    msg->Qualifier = qualifier;
    msg->IDCMPWindow = w;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    msg->MouseX = static_cast<int16>(x + w->BorderLeft);
    msg->MouseY = static_cast<int16>(y + w->BorderTop);
    timeval tv;
    gettimeofday(&tv, nullptr);
    msg->Seconds = static_cast<uint32>(tv.tv_sec);
    msg->Micros = static_cast<uint32>(tv.tv_usec);
    IExec->PutMsg(&w->userPort, &msg->ExecMessage);
}

void NoteHeldKeys(HostWindow* w) {
    for (SDL_Scancode sc : KeysDownAtFocus(w->sdl))
        if (sc > SDL_SCANCODE_UNKNOWN && sc < SDL_NUM_SCANCODES) w->heldAtFocus.set(sc);
}

void Translate(const WindowList& windows, const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: {
            HostWindow* w = Find(windows, e.window.windowID);
            if (!w) return;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: Post(w, IDCMP_CLOSEWINDOW, 0, 0); break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: SDL_UpdateWindowSurface(w->sdl); break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: NoteHeldKeys(w); break;
                case SDL_WINDOWEVENT_FOCUS_LOST: w->heldAtFocus.reset(); break;
                default: break;
            }
            return;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            HostWindow* w = Find(windows, e.key.windowID);
            int code = RawKeyCode(e.key.keysym.scancode);
            if (!w || code < 0) return;
            const SDL_Scancode sc = e.key.keysym.scancode;
            if (sc < SDL_NUM_SCANCODES && w->heldAtFocus.test(sc)) {
                if (e.type == SDL_KEYDOWN) return;  // held since before the focus: no press
                w->heldAtFocus.reset(sc);
            }
            uint16 q = Qualifier(e.key.keysym.mod, SDL_GetMouseState(nullptr, nullptr));
            if (IsKeypad(e.key.keysym.scancode)) q |= IEQUALIFIER_NUMERICPAD;
            if (e.key.repeat) q |= IEQUALIFIER_REPEAT;
            if (e.type == SDL_KEYUP) code |= IECODE_UP_PREFIX;
            Post(w, IDCMP_RAWKEY, static_cast<uint16>(code), q);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            HostWindow* w = Find(windows, e.button.windowID);
            if (!w) return;
            uint16 code;
            switch (e.button.button) {
                case SDL_BUTTON_LEFT: code = SELECTDOWN; break;
                case SDL_BUTTON_RIGHT: code = MENUDOWN; break;
                case SDL_BUTTON_MIDDLE: code = MIDDLEDOWN; break;
                default: return;  // the platform's mice have three buttons
            }
            if (e.type == SDL_MOUSEBUTTONUP) code |= IECODE_UP_PREFIX;
            Post(w, IDCMP_MOUSEBUTTONS, code, Qualifier(SDL_GetModState(), SDL_GetMouseState(nullptr, nullptr)));
            return;
        }
        default:
            return;
    }
}

// Turns what SDL has queued into reports. Presenting a window may itself
// read more events from the X connection, so this goes on until SDL's queue
// stays empty: then nothing waits unseen while poll sleeps on the socket.
void Drain(const WindowList& windows) {
    for (;;) {
        SDL_PumpEvents();
        SDL_Event events[32];
        int n = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) Translate(windows, events[i]);
    }
    for (HostWindow* w : windows) FreeReplied(w);
}

// The display connection of the windows in `windows`, for Wait: watched
// from the first window's opening to the last one's closing.
class EventSource : public host::WaitSource {
public:
    EventSource(const WindowList& windows, int fd) : windows_(windows), fd_(fd) { host::AddWaitSource(this); }
    ~EventSource() override { host::RemoveWaitSource(this); }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    int Fd() override { return fd_; }
    void Ready() override {
        Drain(windows_);
        // A compositor that has gone leaves its socket readable for good.
        // The windows went with it: each gets a close report, and the
        // socket is watched no more.
        if (windows_.empty() || !DisplayConnectionLost(windows_.front()->sdl)) return;
        fd_ = -1;
        for (HostWindow* w : windows_) Post(w, IDCMP_CLOSEWINDOW, 0, 0);
    }
    void Prepare() override { Drain(windows_); }

private:
    const WindowList& windows_;
    int fd_;
};

// Owns the open windows and, while there are any, their event source.
class HostIntuition : public IntuitionIFace {
public:
    ~HostIntuition() override {
        while (!windows_.empty()) CloseWindow(windows_.back());
        if (wait_) SDL_FreeCursor(wait_);
    }

    Window* OpenWindowTagList(const NewWindow*, const TagItem* tags) override {
        int left = 0, top = 0, innerW = 0, innerH = 0, outerW = 0, outerH = 0;
        uint32 idcmp = 0;
        bool activate = false;
        const char* title = nullptr;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t) {
            const int32 v = static_cast<int32>(t->ti_Data);
            switch (t->ti_Tag) {
                case WA_Left: left = v; break;
                case WA_Top: top = v; break;
                case WA_InnerWidth: innerW = v; break;
                case WA_InnerHeight: innerH = v; break;
                case WA_Width: outerW = v; break;
                case WA_Height: outerH = v; break;
                case WA_IDCMP: idcmp = static_cast<uint32>(t->ti_Data); break;
                case WA_Activate: activate = v != 0; break;
                case WA_Title: title = reinterpret_cast<const char*>(t->ti_Data); break;
                default: break;  // drag bar, close gadget, refresh mode: what SDL windows always have
            }
        }
        // The window manager's frame is outside the inner area; before it is
        // known, an outer size counts as the inner one.
        if (innerW <= 0) innerW = outerW;
        if (innerH <= 0) innerH = outerH;
        if (innerW <= 0 || innerH <= 0 || innerW > 16384 || innerH > 16384) return nullptr;

        // Held until the window is complete: on any failure on the way, its
        // destructor gives back what it got so far.
        auto w = std::make_unique<HostWindow>();
        w->title = title ? title : "";
        w->userBit = IExec->AllocSignal(-1);
        w->replyBit = IExec->AllocSignal(-1);
        if (w->userBit < 0 || w->replyBit < 0) return nullptr;
        w->userPort.mp_SigBit = static_cast<uint8>(w->userBit);
        w->replyPort.mp_SigBit = static_cast<uint8>(w->replyBit);
        w->sdl = SDL_CreateWindow(shell::Latin1ToUtf8(w->title).c_str(), left, top, innerW, innerH, SDL_WINDOW_HIDDEN);
        if (!w->sdl) return nullptr;
        SDL_StopTextInput();  // raw keys only: no input method in between
        SDL_ShowWindow(w->sdl);
        // SDL tells an X window manager that the size is fixed; a Wayland
        // compositor learns it only this way, and a tiling one then floats
        // the window at its size instead of stretching it over a tile.
        if (!OnX11()) {
            SDL_SetWindowMinimumSize(w->sdl, innerW, innerH);
            SDL_SetWindowMaximumSize(w->sdl, innerW, innerH);
        }
        PlaceFrame(w.get(), left, top);
        if (activate) {
            // A Wayland compositor activates a new window itself. There
            // SDL's raise asks for an activation token that may come back
            // only after a short-lived window has gone, and sway 1.7 crashes
            // on activating the remains.
            if (OnX11()) {
                SDL_RaiseWindow(w->sdl);
                SDL_SetWindowInputFocus(w->sdl);
            }
            // Asked now as well: the program may load its picture before it
            // looks at its reports, and a key let go meanwhile would have
            // left its repeats in the queue, taken for presses.
            NoteHeldKeys(w.get());
        }
        SDL_Surface* surface = SDL_GetWindowSurface(w->sdl);
        if (!surface) return nullptr;
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        SDL_UpdateWindowSurface(w->sdl);

        w->IDCMPFlags = idcmp;
        w->UserPort = &w->userPort;
        w->rastPort.window = w.get();
        w->RPort = &w->rastPort;
        w->WScreen = IntuitionBase ? IntuitionBase->ActiveScreen : nullptr;
        w->Title = w->title.c_str();
        UpdateGeometry(w.get());
        if (!events_) events_ = std::make_unique<EventSource>(windows_, DisplayConnectionFd(w->sdl));
        windows_.push_back(w.release());
        if (IntuitionBase) IntuitionBase->ActiveWindow = windows_.back();
        return windows_.back();
    }

    void CloseWindow(Window* window) override {
        auto it = std::find(windows_.begin(), windows_.end(), window);
        if (it == windows_.end()) return;
        HostWindow* w = *it;
        windows_.erase(it);
        if (IntuitionBase && IntuitionBase->ActiveWindow == w) IntuitionBase->ActiveWindow = nullptr;
        delete w;
        if (windows_.empty()) events_.reset();
    }

    void SetWindowPointerA(Window* window, const TagItem* tags) override {
        if (!SdlOf(window)) return;
        bool busy = false;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t)
            if (t->ti_Tag == WA_BusyPointer) busy = t->ti_Data != 0;
        if (busy && !wait_) wait_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
        SDL_SetCursor(busy && wait_ ? wait_ : SDL_GetDefaultCursor());
    }

    uint32 IDoMethodA(Object* object, Msg message) override {
        return object && message ? static_cast<uint32>(object->Dispatch(message)) : 0;
    }

    // The SDL window of `window`, if it is one of these.
    SDL_Window* SdlOf(Window* window) const {
        for (HostWindow* w : windows_)
            if (w == window) return w->sdl;
        return nullptr;
    }

private:
    // WA_Left and WA_Top place the outer corner, where the window manager
    // draws its frame. SDL places the inner area, and learns the frame's
    // size only once the window is shown, so the window is moved then.
    static void PlaceFrame(HostWindow* w, int left, int top) {
        int bt = 0, bl = 0, bb = 0, br = 0;
        if (SDL_GetWindowBordersSize(w->sdl, &bt, &bl, &bb, &br) == 0 && (bt || bl)) {
            int x = 0, y = 0;
            SDL_GetWindowPosition(w->sdl, &x, &y);
            if (x != left + bl || y != top + bt) SDL_SetWindowPosition(w->sdl, left + bl, top + bt);
        }
    }

    static void UpdateGeometry(HostWindow* w) {
        int bt = 0, bl = 0, bb = 0, br = 0, x = 0, y = 0, iw = 0, ih = 0;
        SDL_GetWindowBordersSize(w->sdl, &bt, &bl, &bb, &br);
        SDL_GetWindowPosition(w->sdl, &x, &y);
        SDL_GetWindowSize(w->sdl, &iw, &ih);
        w->BorderLeft = static_cast<int8>(std::clamp(bl, 0, 127));
        w->BorderTop = static_cast<int8>(std::clamp(bt, 0, 127));
        w->BorderRight = static_cast<int8>(std::clamp(br, 0, 127));
        w->BorderBottom = static_cast<int8>(std::clamp(bb, 0, 127));
        w->LeftEdge = static_cast<int16>(x - w->BorderLeft);
        w->TopEdge = static_cast<int16>(y - w->BorderTop);
        w->Width = static_cast<int16>(iw + w->BorderLeft + w->BorderRight);
        w->Height = static_cast<int16>(ih + w->BorderTop + w->BorderBottom);
    }

    WindowList windows_;
    std::unique_ptr<EventSource> events_;
    SDL_Cursor* wait_ = nullptr;
};

}  // namespace

std::vector<SDL_Scancode> (*KeysDownAtFocus)(SDL_Window* window) = KeysDownOnServer;

IntuitionIFace* MakeIntuition() { return new HostIntuition; }

SDL_Window* SdlWindowOf(Window* window) {
    // The windows are the open Intuition's, which IIntuition names.
    const auto* intuition = dynamic_cast<const HostIntuition*>(IIntuition);
    return intuition ? intuition->SdlOf(window) : nullptr;
}

}  // namespace host::gui
