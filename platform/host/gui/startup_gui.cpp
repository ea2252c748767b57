// Start-up of the programs with windows: the display and the picture loaders
// are opened after exec (so that SDL's threads, if any, inherit the blocked
// break signals), before the program runs, and closed after it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode_process.h"
#include "gui_host.h"
#include "host.h"
#include "unique_fd.h"

namespace host::gui {

namespace {

// Sets an environment variable and puts back what was there when it goes.
class EnvDuringInit {
public:
    EnvDuringInit(const char* name, const char* value, bool replace) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (!had_ || replace) {
            ::setenv(name, value, 1);
            set_ = true;
        }
    }
    ~EnvDuringInit() {
        if (!set_) return;
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvDuringInit(const EnvDuringInit&) = delete;
    EnvDuringInit& operator=(const EnvDuringInit&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false, set_ = false;
};

// The loaders and GLib report what they stumble on (a zero-size GIF, a cut
// animation) on stderr; the user's console gets Korvane's own lines only.
// KORVANE_LIBRARY_LOG=1 lets their messages through again, for debugging.
bool LibraryLogWanted() {
    const char* v = std::getenv("KORVANE_LIBRARY_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
}

GLogWriterOutput QuietLogWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    // A fatal message ends the program; the reason is worth its line.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) return g_log_writer_default(level, fields, n, nullptr);
    return G_LOG_WRITER_HANDLED;
}

void QuietSdlLog(void*, int, SDL_LogPriority, const char*) {}

void QuietLibraries() {
    if (LibraryLogWanted()) return;
    g_log_set_writer_func(QuietLogWriter, nullptr, nullptr);
    SDL_LogSetOutputFunction(QuietSdlLog, nullptr);
}

bool HaveLoaders() {
    GSList* formats = gdk_pixbuf_get_formats();
    const bool any = formats != nullptr;
    g_slist_free(formats);
    return any;
}

// The open display: the screen, IntuitionBase and the graphics, intuition
// and datatypes interfaces, which it sets for the program and takes back in
// reverse when it closes.
class Windows final : public OpenService {
public:
    Windows();
    ~Windows() override;
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

private:
    std::unique_ptr<HostScreen> screen_;
    struct IntuitionBase base_{};
    std::unique_ptr<GraphicsIFace> graphics_;
    std::unique_ptr<IntuitionIFace> intuition_;
    std::unique_ptr<DataTypesIFace> datatypes_;
};

Windows::Windows() {
    // Before the display: the picture decodes meanwhile.
    Decoder* decoder = Decoder::Opened();
    DecodeAhead(decoder, CommandWords(), CommandTemplate());
    QuietLibraries();
    // Break signals are exec's: SDL must not turn SIGINT into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Like the platform's own windows, the viewer's do not keep the screen
    // from blanking.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Windows take raw keys only, never composed text: Xlib's input method
    // would otherwise parse the locale's whole compose table at start (about
    // 10 ms). Without a session bus, D-Bus would start one just so SDL can
    // ask about input methods. Both only for the time SDL opens its display.
    EnvDuringInit compose("XCOMPOSEFILE", "/dev/null", true);
    EnvDuringInit bus("DBUS_SESSION_BUS_ADDRESS", "disabled:", false);
    // The backends SDL tries in turn may each complain on stderr; without a
    // display the user gets one line, ours.
    const UniqueFd err(::fcntl(2, F_DUPFD_CLOEXEC, 0));
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (err && null) ::dup2(null.Get(), 2);
    const int video = SDL_InitSubSystem(SDL_INIT_VIDEO);
    if (err) ::dup2(err.Get(), 2);
    if (video != 0) StartupFailed("Keine Anzeige verf\xfc" "gbar");
    // Under X11 a plain X image as window surface: no GL context for a
    // 160 x 125 picture. Wayland has no such surface: there SDL's window
    // surface is a texture, drawn with GL (in software when need be).
    if (OnX11()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Without a display SDL falls back to drawing off screen, where no one
    // would see the window: that counts as no display, unless asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "offscreen") == 0 && !(wanted && SDL_strcasecmp(wanted, "offscreen") == 0))
        StartupFailed("Keine Anzeige verf\xfc" "gbar");
    if (!HaveLoaders()) StartupFailed("Keine Bildlader verf\xfc" "gbar");
    screen_.reset(MakeScreen());
    if (!screen_) StartupFailed("Keine Anzeige verf\xfc" "gbar");
    base_.ActiveScreen = screen_.get();
    base_.FirstScreen = screen_.get();
    IntuitionBase = &base_;
    graphics_.reset(MakeGraphics());
    IGraphics = graphics_.get();
    intuition_.reset(MakeIntuition());
    IIntuition = intuition_.get();
    datatypes_.reset(MakeDataTypes(screen_.get(), decoder));
    IDataTypes = datatypes_.get();
}

Windows::~Windows() {
    datatypes_.reset();
    IDataTypes = nullptr;
    intuition_.reset();  // closes what windows are left
    IIntuition = nullptr;
    graphics_.reset();
    IGraphics = nullptr;
    IntuitionBase = nullptr;
    screen_.reset();
    SDL_Quit();
}

}  // namespace

HostScreen* MakeScreen() {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return nullptr;
    auto* s = new HostScreen{};
    s->Width = static_cast<int16>(mode.w);
    s->Height = static_cast<int16>(mode.h);
    s->Title = "Workbench";
    // An indexed or unknown format is no format to remap for: true colour then.
    s->format = SDL_ISPIXELFORMAT_INDEXED(mode.format) || mode.format == SDL_PIXELFORMAT_UNKNOWN
                    ? Uint32(SDL_PIXELFORMAT_RGB888)
                    : mode.format;
    s->depth = SDL_BITSPERPIXEL(s->format);
    return s;
}

}  // namespace host::gui

const host::Service host::kWindows = {"windows", [] {
    return std::unique_ptr<host::OpenService>(std::make_unique<host::gui::Windows>());
}};
