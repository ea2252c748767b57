// The picture datatype on Linux: gdk-pixbuf's loaders, plus IFF ILBM through
// our own reader (ilbm_layout.h).
//
// A new object only recognises the file and reads its header. The pixels
// are decoded at layout, when the size they are wanted at is known: a JPEG
// is then shrunk while it is read (DCT scaling), everything is turned the
// way the photo's orientation says, stretched to the wanted size, laid over
// black where it is transparent, and converted to the screen's pixel format.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gui_host.h"
#include "ilbm_layout.h"
#include "picture_headers.h"

namespace host::gui {

namespace {

enum class Source { Pixbuf, Ilbm };

// Frees a GObject reference when it goes out of scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { if (p) g_object_unref(p); }
    void Reset(T* q) { if (p) g_object_unref(p); p = q; }
};

bool Transposes(GdkPixbuf* pixbuf) {
    const char* o = gdk_pixbuf_get_option(pixbuf, "orientation");
    return o && o[0] >= '5' && o[0] <= '8' && o[1] == 0;
}

GdkInterpType Interp(uint32 quality) {
    // gdk-pixbuf's bilinear filter averages over the source area when it
    // shrinks; its "hyper" filter is no better, so bilinear is the best it has.
    return quality == 0 ? GDK_INTERP_NEAREST : GDK_INTERP_BILINEAR;
}

// The JPEG DCT scale 1/d (d = 1, 2, 4 or 8) that still gives at least
// `atLeast` pixels both ways, so that the stretch only ever shrinks what the
// decoder gives, in either orientation.
int JpegDenominator(int w, int h, int atLeast) {
    int d = 8;
    while (d > 1 && ((w + d - 1) / d < atLeast || (h + d - 1) / d < atLeast)) d /= 2;
    return d;
}

struct SizeRequest {
    int width = 0, height = 0;  // 0: the picture's own size
};

struct Decoding {
    int width, height;   // the size the decode was budgeted for
    SizeRequest request;
    bool refused = false;  // the loader announced a size other than that
};

void OnSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* d = static_cast<Decoding*>(data);
    if (w != d->width || h != d->height) {
        // Not the size the header gave (the file changed since, or a loader
        // reads its header differently twice): a size of 0 makes the loader
        // stop before it allocates anything.
        d->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const SizeRequest& r = d->request;
    if (r.width > 0 && r.height > 0 && (r.width != w || r.height != h))
        gdk_pixbuf_loader_set_size(loader, r.width, r.height);
}

// Decodes the file through the loader of its format, at the given size. A
// picture that is not whole gives null: the loader's own error on a write or
// on close, or a file that ends before its structure says (EndCheck), since
// some loaders leave what is missing as it was allocated. Progress reports
// are no guide: they count rows allocated as well as rows decoded.
GdkPixbuf* DecodePixbuf(const std::string& path, const char* format, int w, int h, SizeRequest request) {
    GError* error = nullptr;
    Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format, &error));
    g_clear_error(&error);
    if (!loader.p) return nullptr;
    Decoding decoding{w, h, request};
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(OnSizePrepared), &decoding);
    EndCheck end(format);
    FILE* f = std::fopen(path.c_str(), "rb");
    bool ok = f != nullptr;
    static unsigned char buffer[256 * 1024];
    while (ok && !decoding.refused) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) {
            ok = !std::ferror(f);
            break;
        }
        end.Feed(buffer, n);
        ok = gdk_pixbuf_loader_write(loader.p, buffer, n, &error);
        g_clear_error(&error);
    }
    if (f) std::fclose(f);
    // A loader must always be closed; a loader that found the picture cut
    // short or broken says so here.
    ok = gdk_pixbuf_loader_close(loader.p, &error) && ok && !decoding.refused && end.Complete();
    g_clear_error(&error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.p) : nullptr;
    return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// The most memory a loader holds at once while it decodes a picture of
// w x h pixels out of a file of `fileBytes`: its output, the canvases it
// keeps beside it, and what it keeps of the file. Measured, with room.
uint64_t DecodeCost(const std::string& format, uint64_t w, uint64_t h, uint64_t fileBytes) {
    const uint64_t pixels = w * h * 4;  // RGBA, the most a loader gives
    // These read the file as it comes and keep only rows of it.
    if (format == "jpeg" || format == "png" || format == "bmp" || format == "pnm" || format == "tga") return pixels;
    // libwebp's lossless and animation decoders keep whole canvases of their
    // own; the WebP loader keeps the file for an animation.
    if (format == "webp") return fileBytes + 3 * pixels;
    // GIF: a canvas and the frames' colour indices beside the output and
    // the file (a frame larger than the screen is clipped as it is read);
    // TIFF: the whole file, as libtiff reads it in any order, and its strip
    // buffers; the others are counted as generously.
    return fileBytes + 2 * pixels;
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// What stretching a w x h pixbuf to tw x th and bringing it to the screen
// costs: gdk-pixbuf's filter weights, whose size grows with the shrink
// factor, and three pictures of the wanted size (the stretched one, the one
// turned as the photo says, the screen's copy).
uint64_t ScaleCost(uint64_t w, uint64_t h, uint64_t tw, uint64_t th) {
    const uint64_t weights = 16 * 16 * sizeof(int) * (w / tw + 2) * (h / th + 2);
    return weights + 3 * tw * th * 4;
}

// The pixbuf over black, in the screen's pixel format.
SDL_Surface* Remap(GdkPixbuf* pixbuf, Uint32 format) {
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
        gdk_pixbuf_get_pixels(pixbuf), w, h, alpha ? 32 : 24, gdk_pixbuf_get_rowstride(pixbuf),
        alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
    if (!src) return nullptr;
    SDL_Surface* dest = SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format);
    if (dest) {
        SDL_FillRect(dest, nullptr, SDL_MapRGBA(dest->format, 0, 0, 0, 255));
        SDL_SetSurfaceBlendMode(src, alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
        if (SDL_BlitSurface(src, nullptr, dest, nullptr) != 0) {
            SDL_FreeSurface(dest);
            dest = nullptr;
        }
    }
    SDL_FreeSurface(src);
    return dest;
}

class Picture : public Object {
public:
    Picture(std::string path, Source source, std::string format, const BitMapHeader& bmh, HostScreen* screen,
            uint32 quality)
        : path_(std::move(path)), source_(source), format_(std::move(format)), bmh_(bmh), screen_(screen),
          quality_(quality) {}
    ~Picture() override { Drop(); }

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
            bytes > kMaxDecodeBytes)
            return 0;
        width_ = static_cast<int>(m->ps_NewWidth);
        height_ = static_cast<int>(m->ps_NewHeight);
        return 1;
    }

    IPTR Layout() {
        Drop();
        const int w = bmh_.bmh_Width, h = bmh_.bmh_Height;
        if (w == 0 || h == 0) return 0;
        const int tw = width_ ? width_ : w, th = height_ ? height_ : h;
        if (source_ == Source::Ilbm) {
            // Decoded a row at a time straight into the destination, so the
            // picture's own size costs no memory.
            dest_.surface = LayoutIlbm(path_, tw, th, quality_, screen_ ? screen_->format : Uint32(SDL_PIXELFORMAT_RGB888));
            return dest_.surface != nullptr;
        }

        // The decoder's size: a JPEG shrinks while it is read, the others
        // come at their own size. Every path is counted at its peak, before
        // anything is decoded.
        SizeRequest request;
        uint64_t need = 0;
        if (format_ == "jpeg") {
            const int d = JpegDenominator(w, h, std::max(tw, th));
            request.width = (w + d - 1) / d;
            request.height = (h + d - 1) / d;
            need = JpegCoefficientBytes(path_) + DecodeCost(format_, request.width, request.height, 0);
        } else {
            need = DecodeCost(format_, w, h, FileBytes(path_));
        }
        const int decodedW = request.width ? request.width : w, decodedH = request.height ? request.height : h;
        need += ScaleCost(decodedW, decodedH, tw, th);
        if (need > kMaxDecodeBytes) return 0;
        if (request.width == w && request.height == h) request = SizeRequest{};

        Ref<GdkPixbuf> pixbuf(DecodePixbuf(path_, format_.c_str(), w, h, request));
        if (!pixbuf.p) return 0;
        // Stretched first, then turned: the large picture is never copied.
        const bool turn = Transposes(pixbuf.p);
        // Without a scale the picture keeps its own size, turned as it is shown.
        const int outW = width_ ? width_ : (turn ? h : w);
        const int outH = height_ ? height_ : (turn ? w : h);
        const int scaleW = turn ? outH : outW, scaleH = turn ? outW : outH;
        if (gdk_pixbuf_get_width(pixbuf.p) != scaleW || gdk_pixbuf_get_height(pixbuf.p) != scaleH) {
            Ref<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(pixbuf.p, scaleW, scaleH, Interp(quality_)));
            if (!scaled.p) return 0;
            gdk_pixbuf_copy_options(pixbuf.p, scaled.p);  // the orientation goes with it
            std::swap(pixbuf.p, scaled.p);
        }
        pixbuf.Reset(gdk_pixbuf_apply_embedded_orientation(pixbuf.p));
        if (!pixbuf.p) return 0;
        dest_.surface = Remap(pixbuf.p, screen_ ? screen_->format : Uint32(SDL_PIXELFORMAT_RGB888));
        return dest_.surface != nullptr;
    }

    void Drop() {
        if (dest_.surface) SDL_FreeSurface(dest_.surface);
        dest_.surface = nullptr;
    }

    std::string path_;
    Source source_;
    std::string format_;  // gdk-pixbuf's name of the format
    BitMapHeader bmh_;
    HostScreen* screen_;
    uint32 quality_;
    int width_ = 0, height_ = 0;  // the scale asked for; 0: none
    BitMap dest_{nullptr};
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
        const std::string path = name;

        BitMapHeader bmh{};
        if (ReadIlbmHeader(path, &bmh)) return new Picture(path, Source::Ilbm, "ilbm", bmh, screen, quality);

        int w = 0, h = 0;
        std::string fname;
        uint32_t tw = 0, th = 0;
        if (FileBytes(path) > kMaxDecodeBytes && ReadTiffSize(path, &tw, &th)) {
            // The TIFF loader learns the size only once it holds the whole
            // file in memory; a file larger than any picture may cost is
            // measured by its own header instead, and refused at layout.
            fname = "tiff";
            w = tw > 65535 ? 0 : static_cast<int>(tw);
            h = th > 65535 ? 0 : static_cast<int>(th);
        } else {
            GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
            if (!format) return nullptr;
            gchar* formatName = gdk_pixbuf_format_get_name(format);
            fname = formatName ? formatName : "";
            g_free(formatName);
        }
        if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return nullptr;
        bmh.bmh_Width = static_cast<uint16>(w);
        bmh.bmh_Height = static_cast<uint16>(h);
        bmh.bmh_Depth = 24;
        bmh.bmh_XAspect = bmh.bmh_YAspect = 1;
        bmh.bmh_PageWidth = static_cast<int16>(w > 32767 ? 32767 : w);
        bmh.bmh_PageHeight = static_cast<int16>(h > 32767 ? 32767 : h);
        return new Picture(path, Source::Pixbuf, fname, bmh, screen, quality);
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
    HostScreen* screen_;
};

}  // namespace

DataTypesIFace* MakeDataTypes(HostScreen* defaultScreen) { return new HostDataTypes(defaultScreen); }

}  // namespace host::gui
