// The picture datatype on Linux.
//
// A new object opens the file once, without blocking, and takes it only
// when it is a regular file (a FIFO or a device would hang the program or
// never end); probe and load then read that same open file. It reads the
// header only. The pixels are decoded at layout, when the size they are
// wanted at is known, and always flow as rows into the row scaler, so that
// a picture's own size costs rows rather than its area:
//   - JPEG, PNG, TIFF, GIF and WebP through their own libraries, shrunk
//     while they are read where the format can (picture_stream.h);
//   - IFF ILBM through our own reader (ilbm_layout.h);
//   - every other format through its gdk-pixbuf loader, whose announced
//     size is held against the budget before it allocates the picture.
// The stretched picture is then turned the way its orientation says (on the
// small destination, never on the source), laid over black where it is
// transparent, and converted to the screen's pixel format.
//
// The decode runs on a thread of its own while the program's task waits for
// it together with the break signals: a Ctrl-C during a long load ends the
// program at once, as a Ctrl-C while the picture is shown does.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "end_check.h"
#include "gui_host.h"
#include "host.h"
#include "ilbm_layout.h"
#include "picture_headers.h"
#include "picture_stream.h"
#include "row_scaler.h"
#include "shell_dos.h"

namespace host::gui {

namespace {

enum class Source { Stream, Ilbm, Pixbuf };

// Frees a GObject reference when it goes out of scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { if (p) g_object_unref(p); }
};

bool Transposes(int orientation) { return orientation >= 5 && orientation <= 8; }

// Opens a picture file for reading: -1 unless it is a regular file. The
// open does not block (a FIFO without a writer would wait for one forever),
// and the file is then read with blocking reads as usual.
int OpenRegular(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The open file as a stdio stream of its own, read from the start.
std::FILE* StreamOf(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* f = ::fdopen(copy, "rb");
    if (!f) {
        ::close(copy);
        return nullptr;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Rows of any reader stretched to the wanted size as they come, into a
// picture of that size (as stored: before it is turned).
class LayoutSink : public RowSink {
public:
    LayoutSink(int width, int height, uint32 quality) : width_(width), height_(height), quality_(quality) {}

    bool Begin(int width, int height) override {
        if (width < 1 || height < 1 || scaler_) return false;
        rgb.assign(size_t(width_) * size_t(height_) * 3, 0);
        scaler_ = std::make_unique<RowScaler>(width, height, width_, height_, uint32_t(quality_),
                                              [this](int y, const uint8_t* row) {
                                                  std::memcpy(&rgb[size_t(y) * size_t(width_) * 3], row,
                                                              size_t(width_) * 3);
                                              });
        return true;
    }
    bool Wants() const override { return scaler_ && scaler_->Wants(); }
    void Push(const uint8_t* row) override {
        if (scaler_) scaler_->Push(row);
    }
    void Skip() override {
        if (scaler_) scaler_->Skip();
    }
    // A load is never asked to stop: a break during it ends the program.
    bool Cancelled() const override { return false; }
    bool Complete() const { return scaler_ && scaler_->Done(); }

    std::vector<uint8_t> rgb;

private:
    int width_, height_;
    uint32 quality_;
    std::unique_ptr<RowScaler> scaler_;
};

// The stored picture (w x h, 3 bytes a pixel) turned as the EXIF
// orientation says, into a new one.
std::vector<uint8_t> Orient(std::vector<uint8_t> src, int w, int h, int orientation, int* outW, int* outH) {
    const bool transpose = Transposes(orientation);
    const int dw = transpose ? h : w, dh = transpose ? w : h;
    *outW = dw;
    *outH = dh;
    if (orientation <= 1 || orientation > 8) return src;
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                  // mirrored
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;  // upside down
                case 4: sy = h - 1 - y; break;                  // mirrored upside down
                case 5: sx = y; sy = x; break;                  // mirrored along the diagonal
                case 6: sx = y; sy = h - 1 - x; break;          // turned a quarter clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // along the other diagonal
                case 8: sx = w - 1 - y; sy = x; break;          // a quarter anticlockwise
                default: break;
            }
            std::memcpy(&out[(size_t(y) * size_t(dw) + size_t(x)) * 3], &src[(size_t(sy) * size_t(w) + size_t(sx)) * 3],
                        3);
        }
    }
    return out;
}

// An RGB picture in the screen's pixel format.
SDL_Surface* ToScreen(const std::vector<uint8_t>& rgb, int w, int h, Uint32 format) {
    SDL_Surface* dest = SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format);
    if (dest && SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3, format, dest->pixels, dest->pitch) != 0) {
        SDL_FreeSurface(dest);
        dest = nullptr;
    }
    return dest;
}

// A decode on a thread of its own, named so that a look at the process
// tells it is loading.
class Worker {
public:
    explicit Worker(std::function<void()> work) : done_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this, work = std::move(work)] {
            pthread_setname_np(pthread_self(), "korvane-load");
            work();
            const uint64_t one = 1;
            while (done_ >= 0 && ::write(done_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        });
    }
    ~Worker() {
        if (thread_.joinable()) thread_.join();
        if (done_ >= 0) ::close(done_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Waits for the work together with the break signals. A Ctrl-C
    // meanwhile ends the program right away, with the return code of any
    // break; the window goes with the process. A Ctrl-C from before stays
    // pending, as always: the picture is shown, and the program's first
    // wait then ends it.
    void Join() {
        shell::BreakWatch* breaks = Breaks();
        const bool before = breaks && breaks->Fd() >= 0 && breaks->CtrlCPending();
        while (!before && done_ >= 0 && breaks && breaks->Fd() >= 0) {
            pollfd fds[2] = {{done_, POLLIN, 0}, {breaks->Fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            if (fds[1].revents && breaks->CtrlCPending()) {
                SDL_Quit();
                std::_Exit(0);
            }
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    int done_;
    std::thread thread_;
};

// Runs a decode on the load's thread while the program's task waits for it
// and for the breaks.
template <class Work>
auto WhileBreaksEndUs(Work work) -> decltype(work()) {
    decltype(work()) result{};
    Worker worker([&] { result = work(); });
    worker.Join();
    return result;
}

// What tells one file from another, and a file from what it was before.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    static FileId Of(int fd) {
        FileId id;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            id.dev = st.st_dev;
            id.ino = st.st_ino;
            id.size = st.st_size;
            id.mtime = st.st_mtim;
        }
        return id;
    }
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Keeps every row of a decode, if the whole of it is small, and tells as
// soon as the reader has said at which size it decodes.
class KeepSink : public RowSink {
public:
    static constexpr uint64_t kMaxBytes = uint64_t(16) << 20;
    // Rows of a decode smaller than this both ways are of no use to a load
    // (a reader that scales straight to the size it is asked for gives a
    // 1 x 1 picture here): such a decode stops at once, so that it does not
    // take time from the load's own.
    static constexpr int kMinSide = 64;
    explicit KeepSink(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    bool Begin(int w, int h) override {
        const bool kept = (w >= kMinSide || h >= kMinSide) && w >= 1 && h >= 1 &&
                          uint64_t(w) * uint64_t(h) * 3 <= kMaxBytes;
        if (kept) rgb.reserve(size_t(w) * size_t(h) * 3);
        std::lock_guard<std::mutex> lock(mutex_);
        width = kept ? w : 0;
        height = kept ? h : 0;
        Settle();
        return kept;
    }
    bool Wants() const override { return true; }
    void Push(const uint8_t* row) override { rgb.insert(rgb.end(), row, row + size_t(width) * 3); }
    void Skip() override {}
    bool Cancelled() const override { return cancel_.load(std::memory_order_relaxed); }
    bool Complete() const { return width > 0 && rgb.size() == size_t(width) * size_t(height) * 3; }

    // The decode has ended without a Begin.
    void Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        Settle();
    }
    // Waits until the size is known (0 x 0: nothing is kept) or the decode
    // has ended.
    void WaitForSize(int* w, int* h) {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_cv_.wait(lock, [this] { return settled_; });
        *w = width;
        *h = height;
    }

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

private:
    void Settle() {
        settled_ = true;
        settled_cv_.notify_all();
    }
    const std::atomic<bool>& cancel_;
    std::mutex mutex_;
    std::condition_variable settled_cv_;
    bool settled_ = false;
};

// A decode begun when the picture is first recognised (the program's probe,
// before it opens its window), at the smallest size the reader shrinks to
// while it reads: a photo's DCT-scaled eighth, say. The load then takes its
// rows instead of decoding again, if they are of this same file and at
// least the size it wants; so the window maps while the picture decodes.
// A reader that would decode smaller than the load wants (one that scales
// straight to the size it is asked for) is stopped as soon as it says so.
class Prefetch {
public:
    Prefetch(int fd, const PictureReader* reader) : fd_(fd), id_(FileId::Of(fd)), sink_(cancel_) {
        worker_ = std::make_unique<Worker>([this, reader] {
            const PictureFile file(fd_);
            ok_ = reader->Decode(file, 1, 1, sink_) && sink_.Complete();
            sink_.Ended();
        });
    }
    ~Prefetch() {
        cancel_.store(true);
        worker_.reset();
        ::close(fd_);
    }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    const FileId& Id() const { return id_; }
    // Its rows, once they are all there; null unless they are at least
    // w x h pixels. Called on the load's thread, whose own wait looks after
    // the breaks.
    const KeepSink* Rows(int w, int h) {
        int kw = 0, kh = 0;
        sink_.WaitForSize(&kw, &kh);
        if (kw < w || kh < h) cancel_.store(true);  // of no use: the load decodes itself
        worker_.reset();
        return ok_ && !cancel_.load() && sink_.width >= w && sink_.height >= h ? &sink_ : nullptr;
    }

private:
    int fd_;
    FileId id_;
    std::atomic<bool> cancel_{false};
    KeepSink sink_;
    bool ok_ = false;
    std::unique_ptr<Worker> worker_;
};

// At most one, of the file recognised last.
std::shared_ptr<Prefetch> g_prefetch;

// The decode of the open file, begun now unless it already runs.
std::shared_ptr<Prefetch> PrefetchOf(int fd, const PictureReader* reader) {
    if (g_prefetch && g_prefetch->Id() == FileId::Of(fd)) return g_prefetch;
    g_prefetch.reset();
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) g_prefetch = std::make_shared<Prefetch>(copy, reader);
    return g_prefetch;
}

// ---- gdk-pixbuf, for the formats without a reader of ours ----

// The format and size of a file as the first of gdk-pixbuf's loaders that
// recognises it says, read from the open file.
struct PixbufProbe {
    std::string format;
    int width = 0, height = 0;
};

void OnProbeSize(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* p = static_cast<PixbufProbe*>(data);
    p->width = w;
    p->height = h;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // enough: nothing is decoded
}

// A loader for the file's type as its name and first bytes tell it (as
// gdk-pixbuf itself guesses for a file it opens: some formats, XBM among
// them, are known by their name), else one that goes by the bytes alone.
GdkPixbufLoader* NewLoader(const std::string& name, const unsigned char* head, size_t n, bool byName) {
    GdkPixbufLoader* loader = nullptr;
    if (byName) {
        gchar* type = g_content_type_guess(name.c_str(), head, n, nullptr);
        gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
        if (mime) loader = gdk_pixbuf_loader_new_with_mime_type(mime, nullptr);
        g_free(mime);
        g_free(type);
    }
    return loader ? loader : gdk_pixbuf_loader_new();
}

bool ProbePixbufAs(const std::string& name, const PictureFile& file, bool byName, PixbufProbe* probe) {
    unsigned char buffer[4096];
    const long first = file.ReadAt(0, buffer, sizeof buffer);
    if (first <= 0) return false;
    Ref<GdkPixbufLoader> loader(NewLoader(name, buffer, size_t(first), byName));
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(OnProbeSize), probe);
    uint64_t at = 0;
    GError* error = nullptr;
    // Until the loader has told the size; a header that needs more than
    // 1 MiB to tell it is no header.
    while (probe->width == 0 && at < (uint64_t(1) << 20)) {
        const long n = file.ReadAt(at, buffer, sizeof buffer);
        if (n <= 0) break;
        at += uint64_t(n);
        if (!gdk_pixbuf_loader_write(loader.p, buffer, size_t(n), &error)) break;
    }
    g_clear_error(&error);
    // A loader chooses its module only once it holds the first 4 KiB, or at
    // the close of a shorter file.
    gdk_pixbuf_loader_close(loader.p, nullptr);
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.p)) {
        gchar* formatName = gdk_pixbuf_format_get_name(format);
        probe->format = formatName ? formatName : "";
        g_free(formatName);
    }
    return !probe->format.empty() && probe->width > 0 && probe->height > 0;
}

// The format and size, by the name and the bytes first, then by the bytes
// alone (a file whose name says another type than it holds).
bool ProbePixbuf(const std::string& name, const PictureFile& file, PixbufProbe* probe) {
    *probe = PixbufProbe{};
    if (ProbePixbufAs(name, file, true, probe)) return true;
    *probe = PixbufProbe{};
    return ProbePixbufAs(name, file, false, probe);
}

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

struct PixbufDecoding {
    int width, height;  // the size the probe read
    uint64_t fileBytes;
    std::string format;
    bool refused = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* d = static_cast<PixbufDecoding*>(data);
    // Checked before the loader allocates anything: a size other than the
    // probe's (a header that reads differently twice, an icon whose largest
    // entry is not its first) or one that the budget cannot hold. A size of
    // 0 makes the loader stop.
    if (w != d->width || h != d->height || w <= 0 || h <= 0 ||
        DecodeCost(d->format, uint64_t(w), uint64_t(h), d->fileBytes) > kMaxDecodeBytes) {
        d->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// Holds the process's address space to what it has now plus `budget` while
// it lives, and puts the old limit back after. A loader learns some sizes
// only from data it reads after the size it announces (an icon's entries,
// say) and may then ask for gigabytes: under the cap such a request fails
// like any failed allocation, and the loader reports an error instead.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(uint64_t budget) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        unsigned long long pages = 0;
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        const bool known = f && std::fscanf(f, "%llu", &pages) == 1;
        if (f) std::fclose(f);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (!known || pageSize <= 0 || ::getrlimit(RLIMIT_AS, &old_) != 0) return;
        const rlim_t cap = rlim_t(pages * uint64_t(pageSize) + budget);
        if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur <= cap) return;  // tighter already
        rlimit now = old_;
        now.rlim_cur = cap;
        set_ = ::setrlimit(RLIMIT_AS, &now) == 0;
#else
        (void)budget;  // the sanitizers' shadow memory does not fit under a cap
#endif
    }
    ~AddressSpaceCap() {
        if (set_) ::setrlimit(RLIMIT_AS, &old_);
    }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

private:
    rlimit old_{};
    bool set_ = false;
};

// Decodes the file through the loader of its format, at its own size. A
// picture that is not whole gives null: the loader's own error on a write or
// on close, or a file that ends before its structure says (EndCheck), since
// some loaders leave what is missing as it was allocated. Progress reports
// are no guide: they count rows allocated as well as rows decoded.
GdkPixbuf* DecodePixbuf(const PictureFile& file, const PixbufProbe& probe) {
    GError* error = nullptr;
    Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(probe.format.c_str(), &error));
    g_clear_error(&error);
    if (!loader.p) return nullptr;
    PixbufDecoding decoding{probe.width, probe.height, file.Size(), probe.format};
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(OnSizePrepared), &decoding);
    EndCheck end(probe.format);
    const AddressSpaceCap cap(kMaxDecodeBytes);
    std::vector<unsigned char> buffer(64 * 1024);
    bool ok = true;
    for (uint64_t at = 0; ok && !decoding.refused;) {
        const long n = file.ReadAt(at, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        at += uint64_t(n);
        end.Feed(buffer.data(), size_t(n));
        ok = gdk_pixbuf_loader_write(loader.p, buffer.data(), size_t(n), &error);
        g_clear_error(&error);
    }
    // A loader must always be closed; a loader that found the picture cut
    // short or broken says so here.
    ok = gdk_pixbuf_loader_close(loader.p, &error) && ok && !decoding.refused && end.Complete();
    g_clear_error(&error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.p) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_n_channels(pixbuf) < (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3))
        return nullptr;
    return GDK_PIXBUF(g_object_ref(pixbuf));
}

// The orientation a loader read from the picture's EXIF (1 when none).
int PixbufOrientation(GdkPixbuf* pixbuf) {
    const char* o = gdk_pixbuf_get_option(pixbuf, "orientation");
    return o && o[0] >= '1' && o[0] <= '8' && !o[1] ? o[0] - '0' : 1;
}

// A decoded pixbuf's rows, laid over black, into the sink.
bool PushPixbuf(GdkPixbuf* pixbuf, RowSink& sink) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!sink.Begin(w, h)) return false;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        if (!sink.Wants()) {
            sink.Skip();
            continue;
        }
        const guint8* p = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x, p += channels)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + size_t(c)] = alpha ? OverBlack(p[c], p[3]) : p[c];
        sink.Push(row.data());
    }
    return true;
}

class Picture : public Object {
public:
    Picture(int fd, Source source, const PictureReader* reader, std::string format, const BitMapHeader& bmh,
            int orientation, HostScreen* screen, uint32 quality)
        : fd_(fd), source_(source), reader_(reader), format_(std::move(format)), bmh_(bmh), orientation_(orientation),
          screen_(screen), quality_(quality) {}
    ~Picture() override {
        Drop();
        ::close(fd_);
    }

    IPTR Dispatch(Msg message) override {
        switch (message->MethodID) {
            case DTM_FRAMEBOX: return FrameBox(reinterpret_cast<dtFrameBox*>(message));
            case PDTM_SCALE: return Scale(reinterpret_cast<pdtScale*>(message));
            case DTM_PROCLAYOUT: return Layout();
            default: return 0;
        }
    }

    const BitMapHeader* Header() const { return &bmh_; }
    BitMap* Dest() { return dest_.surface ? &dest_ : nullptr; }

private:
    IPTR FrameBox(dtFrameBox* m) {
        if (!m->dtf_FrameInfo || !screen_) return 0;
        FrameInfo fri{};
        SDL_PixelFormat* pf = SDL_AllocFormat(screen_->format);
        if (pf) {
            fri.fri_RedBits = static_cast<uint8>(8 - pf->Rloss);
            fri.fri_GreenBits = static_cast<uint8>(8 - pf->Gloss);
            fri.fri_BlueBits = static_cast<uint8>(8 - pf->Bloss);
            SDL_FreeFormat(pf);
        }
        fri.fri_Resolution = {1, 1};
        fri.fri_Dimensions.Width = static_cast<uint32>(screen_->Width);
        fri.fri_Dimensions.Height = static_cast<uint32>(screen_->Height);
        fri.fri_Dimensions.Depth = static_cast<uint32>(screen_->depth);
        fri.fri_Screen = screen_;
        // Only as much as the caller's record holds.
        std::memcpy(m->dtf_FrameInfo, &fri, std::min<size_t>(m->dtf_SizeFrameInfo, sizeof fri));
        return 1;
    }

    IPTR Scale(const pdtScale* m) {
        const uint64_t bytes = uint64_t(m->ps_NewWidth) * m->ps_NewHeight * 4;
        if (m->ps_NewWidth == 0 || m->ps_NewHeight == 0 || m->ps_NewWidth > 32767 || m->ps_NewHeight > 32767 ||
            bytes > kMaxDecodeBytes / 4)
            return 0;
        width_ = static_cast<int>(m->ps_NewWidth);
        height_ = static_cast<int>(m->ps_NewHeight);
        return 1;
    }

    Uint32 ScreenFormat() const { return screen_ ? screen_->format : Uint32(SDL_PIXELFORMAT_RGB888); }

    IPTR Layout() {
        Drop();
        const int w = bmh_.bmh_Width, h = bmh_.bmh_Height;
        if (w == 0 || h == 0) return 0;
        if (source_ == Source::Ilbm) {
            // Decoded a row at a time straight into the destination, so the
            // picture's own size costs no memory.
            const int tw = width_ ? width_ : w, th = height_ ? height_ : h;
            dest_.surface = WhileBreaksEndUs([&]() -> SDL_Surface* {
                std::FILE* f = StreamOf(fd_);
                if (!f) return nullptr;
                SDL_Surface* s = LayoutIlbm(f, tw, th, quality_, ScreenFormat());
                std::fclose(f);
                return s;
            });
            return dest_.surface != nullptr;
        }
        dest_.surface = WhileBreaksEndUs([&] { return Decode(); });
        return dest_.surface != nullptr;
    }

    // The whole way from the file to the screen's bitmap, on the load's thread.
    SDL_Surface* Decode() {
        const PictureFile file(fd_);
        const int w = bmh_.bmh_Width, h = bmh_.bmh_Height;
        int orientation = orientation_;
        Ref<GdkPixbuf> pixbuf;
        if (source_ == Source::Pixbuf) {
            // The loader tells the orientation only once it has decoded.
            pixbuf.p = DecodePixbuf(file, PixbufProbe{format_, w, h});
            if (!pixbuf.p) return nullptr;
            orientation = PixbufOrientation(pixbuf.p);
        }
        const bool turn = Transposes(orientation);
        const int tw = width_ ? width_ : (turn ? h : w), th = height_ ? height_ : (turn ? w : h);
        // As stored: turned, it gives the wanted size.
        const int sw = turn ? th : tw, sh = turn ? tw : th;
        LayoutSink sink(sw, sh, quality_);
        bool whole = false;
        if (pixbuf.p) {
            whole = PushPixbuf(pixbuf.p, sink);
        } else if (const KeepSink* rows = prefetch_ ? prefetch_->Rows(sw, sh) : nullptr) {
            whole = sink.Begin(rows->width, rows->height);
            for (int y = 0; whole && y < rows->height; ++y) {
                if (sink.Wants()) sink.Push(&rows->rgb[size_t(y) * size_t(rows->width) * 3]);
                else sink.Skip();
            }
        } else {
            whole = reader_->Decode(file, sw, sh, sink);
        }
        if (!whole || !sink.Complete()) return nullptr;
        int ow = 0, oh = 0;
        const std::vector<uint8_t> shown = Orient(std::move(sink.rgb), sw, sh, orientation, &ow, &oh);
        return ToScreen(shown, ow, oh, ScreenFormat());
    }

    void Drop() {
        if (dest_.surface) SDL_FreeSurface(dest_.surface);
        dest_.surface = nullptr;
    }

    int fd_;  // the open file, owned
    Source source_;
    const PictureReader* reader_;  // Source::Stream
    std::string format_;           // gdk-pixbuf's name of the format (Source::Pixbuf)
    BitMapHeader bmh_;
    int orientation_;
    HostScreen* screen_;
    uint32 quality_;
    int width_ = 0, height_ = 0;  // the scale asked for; 0: none
    BitMap dest_{nullptr};

public:
    std::shared_ptr<Prefetch> prefetch_;  // Source::Stream: the decode begun at the probe
};

class HostDataTypes : public DataTypesIFace {
public:
    explicit HostDataTypes(HostScreen* screen) : screen_(screen) {}

    Object* NewDTObjectA(CONST_STRPTR name, const TagItem* tags) override {
        uint32 sourceType = DTST_FILE, group = 0, quality = 1;
        HostScreen* screen = screen_;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t) {
            switch (t->ti_Tag) {
                case DTA_SourceType: sourceType = static_cast<uint32>(t->ti_Data); break;
                case DTA_GroupID: group = static_cast<uint32>(t->ti_Data); break;
                case PDTA_ScaleQuality: quality = static_cast<uint32>(t->ti_Data); break;
                case PDTA_Screen:
                    // Every screen there is here is one of ours.
                    if (t->ti_Data) screen = reinterpret_cast<HostScreen*>(t->ti_Data);
                    break;
                default: break;  // remapping and the V43 mode are what the host always does
            }
        }
        if (!name || sourceType != DTST_FILE || (group != 0 && group != GID_PICTURE)) return nullptr;
        const int fd = OpenRegular(name);
        if (fd < 0) return nullptr;
        Object* object = Recognise(name, fd, screen, quality);
        if (!object) ::close(fd);
        return object;
    }

    uint32 GetDTAttrsA(Object* object, const TagItem* tags) override {
        auto* pic = dynamic_cast<Picture*>(object);
        if (!pic) return 0;
        uint32 count = 0;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t) {
            if (!t->ti_Data) continue;  // nowhere to store it
            switch (t->ti_Tag) {
                case PDTA_BitMapHeader:
                    *reinterpret_cast<const BitMapHeader**>(t->ti_Data) = pic->Header();
                    ++count;
                    break;
                case PDTA_DestBitMap:
                    *reinterpret_cast<BitMap**>(t->ti_Data) = pic->Dest();
                    ++count;
                    break;
                default: break;
            }
        }
        return count;
    }

    void DisposeDTObject(Object* object) override { delete object; }

private:
    // The picture in the open file, by its first bytes: a format of our own
    // readers, IFF ILBM, or whatever gdk-pixbuf's loaders recognise.
    Object* Recognise(const std::string& name, int fd, HostScreen* screen, uint32 quality) {
        const PictureFile file(fd);
        BitMapHeader bmh{};
        if (const PictureReader* reader = FindReader(file)) {
            PictureInfo info;
            if (!reader->Probe(file, &info) || !Fits(info.width, info.height, &bmh)) return nullptr;
            auto* picture = new Picture(fd, Source::Stream, reader, reader->name, bmh, info.orientation, screen, quality);
            picture->prefetch_ = PrefetchOf(fd, reader);
            return picture;
        }
        if (std::FILE* f = StreamOf(fd)) {
            const bool ilbm = ReadIlbmHeader(f, &bmh);
            std::fclose(f);
            if (ilbm) return new Picture(fd, Source::Ilbm, nullptr, "ilbm", bmh, 1, screen, quality);
        }
        PixbufProbe probe;
        if (!ProbePixbuf(name, file, &probe) || !Fits(probe.width, probe.height, &bmh)) return nullptr;
        return new Picture(fd, Source::Pixbuf, nullptr, probe.format, bmh, 1, screen, quality);
    }

    // The header of a picture of w x h pixels, if the platform's header can
    // hold its size.
    static bool Fits(int w, int h, BitMapHeader* bmh) {
        if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
        *bmh = BitMapHeader{};
        bmh->bmh_Width = static_cast<uint16>(w);
        bmh->bmh_Height = static_cast<uint16>(h);
        bmh->bmh_Depth = 24;
        bmh->bmh_XAspect = bmh->bmh_YAspect = 1;
        bmh->bmh_PageWidth = static_cast<int16>(w > 32767 ? 32767 : w);
        bmh->bmh_PageHeight = static_cast<int16>(h > 32767 ? 32767 : h);
        return true;
    }

    HostScreen* screen_;
};

}  // namespace

DataTypesIFace* MakeDataTypes(HostScreen* defaultScreen) { return new HostDataTypes(defaultScreen); }

}  // namespace host::gui
