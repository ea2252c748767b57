// HEIF and HEIC (phones' photos) through libheif, which reads the file
// through a reader of ours over the PictureFile. The header (the boxes in
// front of the coded data) gives the size without decoding; the decode
// gives the whole picture at once, in RGB, its tiles put together when it is
// a grid, and turned and mirrored as its irot and imir boxes say (libheif
// applies them, and the size the header gives is the turned one). An EXIF
// orientation in the file is not applied on top: the file's own transforms
// are what its writer meant. The picture only comes whole, so it is refused
// before it is decoded when what the library would hold does not fit.
#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

// libheif's own limit on each side. It is what holds a grid picture whose
// grid says a larger size than its header: libheif allocates the grid's
// size, which the budget check (on the header's size) never sees. At 16384
// the largest picture it can then allocate, 16384 x 16384 RGB, stays below
// 1 GiB; anything that large is over the budget anyway.
constexpr int kMaxSide = 16384;
// Tiles of a grid picture decoded side by side.
constexpr int kThreads = 4;

// The file as libheif reads it, through a cursor. While it parses the
// header, libheif reads every top-level box whole, the coded pictures'
// 'mdat' too, only to keep it unused: it reads a picture's data again by
// its location when it decodes it. So that the header does not cost the
// whole file, that one read of an 'mdat' (all of its payload at once, while
// the header is parsed) is answered without reading; libheif's copy holds
// whatever its buffer held. Only a big one: the few bytes of a small item
// that the parse might want are always read.
class Input {
public:
    explicit Input(const PictureFile& file) : cursor_(file) {
        // The top-level boxes: a 32-bit size (1: a 64-bit one follows; 0:
        // to the end of the file) and the type. A walk that goes wrong, or
        // goes on beyond the few boxes a picture has, only leaves the rest
        // of the file to be read.
        const uint64_t end = file.Size();
        for (uint64_t at = 0, boxes = 0; at + 8 <= end && boxes < 256; ++boxes) {
            uint8_t h[16];
            if (!file.ReadExact(at, h, 8)) break;
            uint64_t size = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
            uint64_t header = 8;
            if (size == 1) {
                if (!file.ReadExact(at + 8, h + 8, 8)) break;
                size = 0;
                for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            if (size < header || size > end - at) break;
            if (std::memcmp(h + 4, "mdat", 4) == 0) mdat_.push_back({at + header, size - header});
            at += size;
        }
    }

    // The header is parsed: from now on every byte is read.
    void Parsed() { parsing_ = false; }

    static int64_t Position(void* user) { return int64_t(static_cast<Input*>(user)->cursor_.Offset()); }

    static int Read(void* data, size_t size, void* user) {
        auto* in = static_cast<Input*>(user);
        const uint64_t at = in->cursor_.Offset();
        if (in->parsing_)
            for (const Span& m : in->mdat_)
                if (at == m.at && size == m.size && size > FileCursor::kWindow) {
                    in->cursor_.Seek(at + size);
                    return 0;
                }
        return in->cursor_.ReadExact(data, size) ? 0 : -1;
    }

    static int Seek(int64_t position, void* user) {
        FileCursor& cursor = static_cast<Input*>(user)->cursor_;
        if (position < 0 || uint64_t(position) > cursor.File().Size()) return -1;
        cursor.Seek(uint64_t(position));
        return 0;
    }

    static heif_reader_grow_status WaitForSize(int64_t size, void* user) {
        // The file does not grow: what it lacks now it will always lack.
        const PictureFile& file = static_cast<Input*>(user)->cursor_.File();
        if (size >= 0 && uint64_t(size) <= file.Size()) return heif_reader_grow_status_size_reached;
        file.NotePastEnd();
        return heif_reader_grow_status_size_beyond_eof;
    }

private:
    struct Span {
        uint64_t at, size;
    };
    FileCursor cursor_;
    std::vector<Span> mdat_;  // the payloads of the top-level 'mdat' boxes
    bool parsing_ = true;
};

const heif_reader kReader{1, Input::Position, Input::Read, Input::Seek, Input::WaitForSize};

// The file read as far as its primary picture's header; the library's
// state goes with the object.
class Heif {
public:
    explicit Heif(const PictureFile& file) : input_(file) {
        ctx_ = heif_context_alloc();
        if (!ctx_) return;
        heif_context_set_maximum_image_size_limit(ctx_, kMaxSide);
        heif_context_set_max_decoding_threads(ctx_, kThreads);
        const bool read = heif_context_read_from_reader(ctx_, &kReader, &input_, nullptr).code == heif_error_Ok;
        input_.Parsed();
        if (!read) return;
        if (heif_context_get_primary_image_handle(ctx_, &handle_).code != heif_error_Ok) handle_ = nullptr;
    }
    ~Heif() {
        if (image_) heif_image_release(image_);
        if (handle_) heif_image_handle_release(handle_);
        if (ctx_) heif_context_free(ctx_);
    }
    Heif(const Heif&) = delete;
    Heif& operator=(const Heif&) = delete;

    // The size as shown (turned as the file says), when the reader takes it.
    bool Size(int* w, int* h) const {
        if (!handle_) return false;
        *w = heif_image_handle_get_width(handle_);
        *h = heif_image_handle_get_height(handle_);
        return *w >= 1 && *h >= 1 && *w <= 65535 && *h <= 65535;
    }
    bool Alpha() const { return heif_image_handle_has_alpha_channel(handle_) != 0; }
    bool Premultiplied() const { return heif_image_handle_is_premultiplied_alpha(handle_) != 0; }

    // What the decode holds, by the header, at the most: the decoded planes
    // (three full ones, as 4:4:4 needs, and alpha) of the samples' size,
    // once more while they are turned, and the RGB they become (by way of
    // 16-bit RGB for more than 8 bits); and libheif's copy of the 'mdat'
    // and the coded picture, each at most the file.
    uint64_t DecodeBytes(int w, int h, uint64_t fileSize) const {
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle_);
        const uint64_t sample = bits > 8 ? 2 : 1, channels = Alpha() ? 4 : 3;
        const uint64_t perPixel = 2 * channels * sample + channels + (bits > 8 ? 2 * channels : 0);
        return uint64_t(w) * uint64_t(h) * perPixel + 2 * fileSize;
    }

    // The whole picture as 8-bit RGB or RGBA, in stored order but turned.
    const uint8_t* Decode(int* stride) {
        heif_decoding_options* options = heif_decoding_options_alloc();
        if (!options) return nullptr;
        options->convert_hdr_to_8bit = 1;
        // A tile or a picture that cannot be decoded fails the decode,
        // rather than leave grey where it was.
        options->strict_decoding = 1;
        const heif_error e = heif_decode_image(handle_, &image_, heif_colorspace_RGB,
                                               Alpha() ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                               options);
        heif_decoding_options_free(options);
        if (e.code != heif_error_Ok || !image_) return nullptr;
        if (heif_image_get_bits_per_pixel_range(image_, heif_channel_interleaved) != 8) return nullptr;
        return heif_image_get_plane_readonly(image_, heif_channel_interleaved, stride);
    }
    int DecodedWidth() const { return heif_image_get_width(image_, heif_channel_interleaved); }
    int DecodedHeight() const { return heif_image_get_height(image_, heif_channel_interleaved); }

private:
    Input input_;
    heif_context* ctx_ = nullptr;
    heif_image_handle* handle_ = nullptr;
    heif_image* image_ = nullptr;
};

bool Sniff(const uint8_t* head, size_t n) { return IsoPictureOf(head, n) == IsoPicture::Heif; }

bool Probe(const PictureFile& file, PictureInfo* info) {
    Heif heif(file);
    int w = 0, h = 0;
    if (!heif.Size(&w, &h)) return false;
    info->width = w;
    info->height = h;
    info->orientation = 1;
    return true;
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Heif heif(file);
    int w = 0, h = 0;
    if (!heif.Size(&w, &h) || sink.Cancelled()) return false;
    if (heif.DecodeBytes(w, h, file.Size()) > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    int stride = 0;
    const uint8_t* pixels = heif.Decode(&stride);
    if (!pixels || heif.DecodedWidth() != w || heif.DecodedHeight() != h || stride < 1) return false;
    const bool alpha = heif.Alpha();
    const unsigned channels = alpha ? 4 : 3;
    if (size_t(stride) < size_t(w) * channels) return false;
    // Colour that comes multiplied by its alpha is over black already.
    const bool multiply = alpha && !heif.Premultiplied();
    std::vector<uint8_t> row(size_t(w) * 3);
    if (!sink.Begin(w, h)) return false;
    return PushRows(sink, h, [&](int y) {
        ToRgb(pixels + size_t(y) * size_t(stride), size_t(w), channels, multiply, row.data());
        return row.data();
    });
}

}  // namespace

const PictureReader kHeifReader{"heif", Sniff, Probe, Decode};

}  // namespace host::gui
