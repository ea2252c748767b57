#include "reader_pixbuf.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <memory>
#include <string>
#include <vector>

#include "decode_reply.h"
#include "decode_failure.h"
#include "end_check.h"
#include "gui_host.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

std::string g_name;
const PictureReader* g_first = nullptr;

// Frees a GObject reference when it goes out of scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { if (p) g_object_unref(p); }
    void Reset(T* q = nullptr) {
        if (p) g_object_unref(p);
        p = q;
    }
};

// The most memory a loader holds at once while it decodes a picture of
// w x h pixels out of a file of `fileBytes`: its output, the canvases it
// keeps beside it, and what it keeps of the file. Measured, with room.
uint64_t DecodeCost(const std::string& format, uint64_t w, uint64_t h, uint64_t fileBytes) {
    const uint64_t pixels = w * h * 4;  // RGBA, the most a loader gives
    // These read the file as it comes and keep only rows of it.
    if (format == "bmp" || format == "pnm" || format == "tga") return pixels;
    // The others are counted as generously: a canvas beside the output, and
    // the file.
    return fileBytes + 2 * pixels;
}

// One file decoded by a loader: what it said and what it gave.
struct Decoded {
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;
    std::string format;
    int width = 0, height = 0;  // as the loader announced it
    uint64_t fileBytes = 0;
    bool refused = false;       // over the budget
    Ref<GdkPixbuf> pixbuf;      // null: no whole picture
    int orientation = 1;
    DecodeReason reason = DecodeReason::kNone;
};

// The last file decoded: its probe's picture is what its decode serves.
std::unique_ptr<Decoded> g_last;

std::string FormatOf(GdkPixbufLoader* loader) {
    std::string name;
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader)) {
        gchar* n = gdk_pixbuf_format_get_name(format);
        if (n) name = n;
        g_free(n);
    }
    return name;
}

void OnSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* d = static_cast<Decoded*>(data);
    if (d->width == 0) {
        d->width = w;
        d->height = h;
        if (d->format.empty()) d->format = FormatOf(loader);
    }
    // Checked before the loader allocates anything: a size that changes (an
    // icon whose largest entry is not its first) or one that the budget
    // cannot hold. A size of 0 makes the loader stop.
    if (w != d->width || h != d->height || w <= 0 || h <= 0 ||
        DecodeCost(d->format, uint64_t(w), uint64_t(h), d->fileBytes) > kMaxDecodeBytes) {
        d->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// gdk-pixbuf's name of the format that has the MIME type, or "".
std::string FormatOfMime(const char* mime) {
    std::string found;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f && found.empty(); f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar** types = gdk_pixbuf_format_get_mime_types(format);
        for (gchar** t = types; t && *t && found.empty(); ++t) {
            if (std::strcmp(*t, mime) != 0) continue;
            gchar* name = gdk_pixbuf_format_get_name(format);
            if (name) found = name;
            g_free(name);
        }
        g_strfreev(types);
    }
    g_slist_free(formats);
    return found;
}

// A loader for the file's type as its name and first bytes tell it (as
// gdk-pixbuf itself guesses for a file it opens: some formats, XBM among
// them, are known by their name), else one that goes by the bytes alone.
GdkPixbufLoader* NewLoader(const unsigned char* head, size_t n, bool byName, std::string* format) {
    GdkPixbufLoader* loader = nullptr;
    if (byName && !g_name.empty()) {
        gchar* type = g_content_type_guess(g_name.c_str(), head, n, nullptr);
        gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
        if (mime) loader = gdk_pixbuf_loader_new_with_mime_type(mime, nullptr);
        // Known even when its loader cannot start (one that would keep a
        // temporary file): LoadWhole takes it then.
        if (mime) *format = FormatOfMime(mime);
        g_free(mime);
        g_free(type);
    }
    return loader ? loader : gdk_pixbuf_loader_new();
}

// Feeds the whole file to a loader. A picture that is not whole gives no
// pixbuf: the loader's own error on a write or on close, or a file that
// ends before its structure says (EndCheck), since some loaders leave what
// is missing as it was allocated.
void DecodeAs(const PictureFile& file, bool byName, Decoded* d) {
    std::vector<unsigned char> buffer(64 * 1024);
    const long first = file.ReadAt(0, buffer.data(), 4096);
    if (first <= 0) {
        d->reason = DecodeReason::kUnsupported;
        return;
    }
    Ref<GdkPixbufLoader> loader(NewLoader(buffer.data(), size_t(first), byName, &d->format));
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(OnSizePrepared), d);
    std::unique_ptr<EndCheck> end;
    GError* error = nullptr;
    bool ok = true, cut = false;
    uint64_t at = 0;
    while (ok && !d->refused) {
        const long n = file.ReadAt(at, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = gdk_pixbuf_loader_write(loader.p, buffer.data(), size_t(n), &error);
        if (error && g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) d->refused = true;
        g_clear_error(&error);
        // The end check follows the bytes from the moment the loader has
        // chosen its format, from the start of the file.
        if (!end && d->format.empty()) d->format = FormatOf(loader.p);
        if (!end && !d->format.empty()) {
            end = std::make_unique<EndCheck>(d->format);
            std::vector<unsigned char> again(64 * 1024);
            for (uint64_t from = 0; from < at;) {
                const long m = file.ReadAt(from, again.data(), size_t(std::min<uint64_t>(again.size(), at - from)));
                if (m <= 0) break;
                end->Feed(again.data(), size_t(m));
                from += uint64_t(m);
            }
        }
        if (end) end->Feed(buffer.data(), size_t(n));
        at += uint64_t(n);
    }
    // A loader must always be closed; one that found the picture cut short
    // or broken says so here.
    const bool closed = gdk_pixbuf_loader_close(loader.p, &error);
    if (error && g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) d->refused = true;
    g_clear_error(&error);
    if (d->format.empty()) d->format = FormatOf(loader.p);
    if (!end && !d->format.empty()) {
        EndCheck check(d->format);
        for (uint64_t from = 0; from < at;) {
            const long m = file.ReadAt(from, buffer.data(), buffer.size());
            if (m <= 0) break;
            check.Feed(buffer.data(), size_t(m));
            from += uint64_t(m);
        }
        cut = !check.Complete();
    } else if (end) {
        cut = !end->Complete();
    }
    ok = ok && closed && !d->refused && !cut;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.p) : nullptr;
    if (pixbuf && (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
                   gdk_pixbuf_get_n_channels(pixbuf) < (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3) ||
                   gdk_pixbuf_get_width(pixbuf) != d->width || gdk_pixbuf_get_height(pixbuf) != d->height))
        pixbuf = nullptr;
    if (pixbuf) {
        d->pixbuf.Reset(GDK_PIXBUF(g_object_ref(pixbuf)));
        // The loader tells the orientation only once it has decoded.
        const char* o = gdk_pixbuf_get_option(pixbuf, "orientation");
        d->orientation = o && o[0] >= '1' && o[0] <= '8' && !o[1] ? o[0] - '0' : 1;
        d->reason = DecodeReason::kNone;
    } else {
        d->reason = d->refused ? DecodeReason::kOverBudget : cut ? DecodeReason::kCutShort : DecodeReason::kBroken;
    }
}

// The module file of a format, as the loaders' list names it.
std::string ModulePath(const std::string& format) {
    const char* listed = std::getenv("GDK_PIXBUF_MODULE_FILE");
    std::ifstream cache(listed && *listed ? listed : PIXBUF_CACHE_FILE);
    std::string line, module;
    while (std::getline(cache, line)) {
        if (line.size() > 2 && line[0] == '"' && line[1] == '/') {
            module = line.substr(1, line.find('"', 1) - 1);
        } else if (!module.empty() && line.rfind("\"" + format + "\" ", 0) == 0) {
            return module;
        } else if (line.empty()) {
            module.clear();
        }
    }
    return {};
}

// The formats whose loaders, fed a piece at a time, keep the pieces in a
// file of their own in /tmp, which the decode process may not write: their
// module reads the whole file at once instead.
bool KeepsATempFile(const std::string& format) { return format == "xpm" || format == "xbm"; }

void LoadWhole(const PictureFile& file, Decoded* d) {
    const std::string path = ModulePath(d->format);
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto fill = module ? reinterpret_cast<void (*)(GdkPixbufModule*)>(::dlsym(module, "fill_vtable")) : nullptr;
    if (!fill) return;
    GdkPixbufModule vtable{};
    fill(&vtable);
    const int copy = ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);
    std::FILE* f = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!f) {
        if (copy >= 0) ::close(copy);
        return;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = vtable.load && std::fseek(f, 0, SEEK_SET) == 0 ? vtable.load(f, &error) : nullptr;
    g_clear_error(&error);
    std::fclose(f);
    if (!pixbuf) return;
    d->width = gdk_pixbuf_get_width(pixbuf);
    d->height = gdk_pixbuf_get_height(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_n_channels(pixbuf) >= (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3)) {
        d->pixbuf.Reset(pixbuf);
        d->reason = DecodeReason::kNone;
    } else {
        g_object_unref(pixbuf);
    }
}

bool Same(const Decoded& d, const PictureFile& file) {
    struct stat st {};
    return ::fstat(file.Fd(), &st) == 0 && d.fd == file.Fd() && d.dev == st.st_dev && d.ino == st.st_ino;
}

bool Sniff(const uint8_t*, size_t n) { return n > 0; }

// The format and size, by the name and the bytes first, then by the bytes
// alone (a file whose name says another type than it holds). The size is
// what the loader announced: a picture whose decode then failed (cut short,
// over the budget) has a header all the same, and fails at its layout.
bool Probe(const PictureFile& file, PictureInfo* info) {
    g_last.reset();
    bool refused = false;
    for (const bool byName : {true, false}) {
        auto d = std::make_unique<Decoded>();
        struct stat st {};
        if (::fstat(file.Fd(), &st) == 0) {
            d->dev = st.st_dev;
            d->ino = st.st_ino;
        }
        d->fd = file.Fd();
        d->fileBytes = file.Size();
        DecodeAs(file, byName, d.get());
        if (!d->pixbuf.p && KeepsATempFile(d->format)) LoadWhole(file, d.get());
        if (d->width > 0 && d->height > 0 && !d->format.empty()) {
            info->width = d->width;
            info->height = d->height;
            info->orientation = d->orientation;
            g_last = std::move(d);
            return true;
        }
        refused = refused || d->refused;
    }
    // A loader that ran out of memory (under the process's cap) before it
    // told the size is no file that no loader knows.
    NoteDecodeFailure(refused ? DecodeReason::kOverBudget : DecodeReason::kUnsupported);
    return false;
}

// The probe's picture, laid over black, into the sink.
bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    if (!g_last || !Same(*g_last, file)) {
        PictureInfo info;
        if (!Probe(file, &info)) return false;
    }
    GdkPixbuf* pixbuf = g_last->pixbuf.p;
    if (!pixbuf) {
        NoteDecodeFailure(g_last->reason);
        return false;
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!sink.Begin(w, h)) return false;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        if (sink.Cancelled()) return false;
        if (!sink.Wants()) {
            sink.Skip();
            continue;
        }
        const guint8* p = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x, p += channels)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] = alpha ? OverBlack(p[c], p[3]) : p[c];
        sink.Push(row.data());
    }
    return true;
}

}  // namespace

const PictureReader kPixbufReader{"gdk-pixbuf", Sniff, Probe, Decode};

void SetPixbufName(const std::string& name) { g_name = name; }

void SetFirstReader(const PictureReader* reader) { g_first = reader; }

const PictureReader* FindAnyReader(const PictureFile& file) {
    uint8_t head[32] = {};
    const long n = file.ReadAt(0, head, sizeof head);
    if (n <= 0) return nullptr;
    if (g_first && g_first->Sniff(head, size_t(n))) return g_first;
    if (const PictureReader* r = FindReader(file)) return r;
    return &kPixbufReader;
}

}  // namespace host::gui
