// AVIF through libavif, which reads the file through an avifIO of ours over
// the PictureFile. The header (the boxes in front of the coded data) gives
// the size and the transforms without decoding; the decode gives the whole
// picture at once (its cells put together when it is a grid), converted to
// RGB by the library. libavif leaves the rotation and mirror (irot, imir) to
// its caller: they become the picture's orientation, which the viewer
// applies as it does a photo's EXIF orientation. The EXIF block itself is
// not read: the file's own transforms are what its writer meant. The
// picture only comes whole, so it is refused before it is decoded when what
// the library would hold does not fit.
#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

constexpr int kThreads = 4;
// The fewest bytes a pixel of a decoded picture costs (4:0:0 planes and
// RGB): the most pixels the library is let decode at all.
constexpr uint32_t kMaxPixels = uint32_t(kWholeBudget / 4);

// The file as libavif reads it: a range at a time, each valid until the
// next. A small range is handed out of the cursor's window in place.
struct Input {
    explicit Input(const PictureFile& file) : cursor(file) {
        io.read = Read;
        io.sizeHint = file.Size();
        io.persistent = AVIF_FALSE;
        io.data = this;
    }

    static avifResult Read(avifIO* io, uint32_t flags, uint64_t offset, size_t size, avifROData* out) {
        auto* in = static_cast<Input*>(io->data);
        const uint64_t end = in->cursor.File().Size();
        if (flags != 0 || offset > end) return AVIF_RESULT_IO_ERROR;
        const size_t n = size_t(std::min<uint64_t>(size, end - offset));
        in->cursor.Seek(offset);
        static const uint8_t kNothing = 0;
        const uint8_t* bytes = &kNothing;  // none at the end of the file
        if (n > 0 && n <= FileCursor::kWindow) {
            if (!in->cursor.Take(n, &bytes)) return AVIF_RESULT_IO_ERROR;
        } else if (n > FileCursor::kWindow) {
            // The library copies what it keeps: one buffer serves every read.
            if (n > in->capacity) {
                in->buffer.reset(new (std::nothrow) uint8_t[n]);
                in->capacity = in->buffer ? n : 0;
                if (!in->buffer) return AVIF_RESULT_OUT_OF_MEMORY;
            }
            if (!in->cursor.ReadExact(in->buffer.get(), n)) return AVIF_RESULT_IO_ERROR;
            bytes = in->buffer.get();
        }
        out->data = bytes;
        out->size = n;
        return AVIF_RESULT_OK;
    }

    avifIO io{};
    FileCursor cursor;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
};

// The file parsed as far as its picture's header.
class Avif {
public:
    explicit Avif(const PictureFile& file) : input_(file) {
        decoder_ = avifDecoderCreate();
        if (!decoder_) return;
        decoder_->maxThreads = kThreads;
        decoder_->imageSizeLimit = kMaxPixels;
        decoder_->ignoreExif = AVIF_TRUE;
        decoder_->ignoreXMP = AVIF_TRUE;
        avifDecoderSetIO(decoder_, &input_.io);
        parsed_ = avifDecoderParse(decoder_) == AVIF_RESULT_OK && decoder_->image;
    }
    ~Avif() {
        if (decoder_) avifDecoderDestroy(decoder_);
    }
    Avif(const Avif&) = delete;
    Avif& operator=(const Avif&) = delete;

    const avifImage* Image() const { return decoder_->image; }
    bool Alpha() const { return decoder_->alphaPresent; }

    // The size as stored, when the reader takes it.
    bool Size(int* w, int* h) const {
        if (!parsed_) return false;
        const avifImage* im = Image();
        if (im->width < 1 || im->height < 1 || im->width > 65535 || im->height > 65535) return false;
        *w = int(im->width);
        *h = int(im->height);
        return true;
    }

    // The rotation (irot: a quarter turn anti-clockwise, times angle), then
    // the mirror (imir: mode 0 exchanges top and bottom, 1 left and
    // right), as one orientation of EXIF's.
    int Orientation() const {
        const avifImage* im = Image();
        const int angle = (im->transformFlags & AVIF_TRANSFORM_IROT) ? im->irot.angle & 3 : 0;
        const int mirror = (im->transformFlags & AVIF_TRANSFORM_IMIR) ? 1 + (im->imir.mode ? 0 : 1) : 0;
        // By angle, then: no mirror, left and right exchanged, top and bottom.
        static const int kOrientation[4][3] = {{1, 2, 4}, {8, 7, 5}, {3, 4, 2}, {6, 5, 7}};
        return kOrientation[angle][mirror];
    }

    // What the decode holds, by the header: the decoded planes (the codec's,
    // and the library's where it puts a grid together or keeps a copy), of
    // the samples' size, and the RGB they become; and the coded picture,
    // read and copied, each at most the file.
    uint64_t DecodeBytes(uint64_t fileSize) const {
        const avifImage* im = Image();
        uint64_t halves = 2;  // of a byte a pixel and sample, for luma
        switch (im->yuvFormat) {
            case AVIF_PIXEL_FORMAT_YUV444: halves += 4; break;
            case AVIF_PIXEL_FORMAT_YUV422: halves += 2; break;
            case AVIF_PIXEL_FORMAT_YUV420: halves += 1; break;
            default: break;
        }
        if (Alpha()) halves += 2;
        const uint64_t sample = im->depth > 8 ? 2 : 1;
        const uint64_t area = uint64_t(im->width) * im->height;
        return area * halves * sample + area * (Alpha() ? 4 : 3) + 2 * fileSize;
    }

    bool Next() { return decoder_->imageCount >= 1 && avifDecoderNextImage(decoder_) == AVIF_RESULT_OK; }

private:
    Input input_;
    avifDecoder* decoder_ = nullptr;
    bool parsed_ = false;
};

bool Sniff(const uint8_t* head, size_t n) { return IsoPictureOf(head, n) == IsoPicture::Avif; }

bool Probe(const PictureFile& file, PictureInfo* info) {
    Avif avif(file);
    int w = 0, h = 0;
    if (!avif.Size(&w, &h)) return false;
    info->width = w;
    info->height = h;
    info->orientation = avif.Orientation();
    return true;
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Avif avif(file);
    int w = 0, h = 0;
    if (!avif.Size(&w, &h) || sink.Cancelled()) return false;
    if (avif.DecodeBytes(file.Size()) > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    if (!avif.Next()) return false;
    // The coded picture must be the one the header announced.
    const avifImage* im = avif.Image();
    if (int(im->width) != w || int(im->height) != h || !im->yuvPlanes[AVIF_CHAN_Y]) return false;

    const bool alpha = avif.Alpha() && im->alphaPlane;
    const unsigned channels = alpha ? 4 : 3;
    const size_t rowBytes = size_t(w) * channels;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[rowBytes * size_t(h)]);
    if (!pixels) return false;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, im);
    rgb.depth = 8;
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    // Colour that comes multiplied by its alpha is over black already.
    rgb.alphaPremultiplied = im->alphaPremultiplied;
    rgb.pixels = pixels.get();
    rgb.rowBytes = uint32_t(rowBytes);
    if (avifImageYUVToRGB(im, &rgb) != AVIF_RESULT_OK) return false;

    const bool multiply = alpha && !im->alphaPremultiplied;
    std::vector<uint8_t> row(size_t(w) * 3);
    if (!sink.Begin(w, h)) return false;
    return PushRows(sink, h, [&](int y) {
        ToRgb(&pixels[size_t(y) * rowBytes], size_t(w), channels, multiply, row.data());
        return row.data();
    });
}

}  // namespace

const PictureReader kAvifReader{"avif", Sniff, Probe, Decode};

}  // namespace host::gui
