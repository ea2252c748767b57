// WebP on libwebp. A still picture goes through the incremental decoder,
// fed the file 64 KiB at a time, and its rows go out as they become final;
// a picture larger than the window both ways is shrunk by libwebp's own
// scaler straight to the window size. An animation shows its first frame
// on the canvas, through the animation decoder, which needs the file and
// the canvas whole. Transparency comes premultiplied, that is laid over
// black already.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "byte_order.h"
#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint8_t kAnimationFlag = 0x02;

bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool Sniff(const uint8_t* head, size_t n) { return n >= 12 && Is(head, "RIFF") && Is(head + 8, "WEBP"); }

// What the RIFF chunks say before any pixel is decoded.
struct Layout {
    uint64_t end = 0;         // of the RIFF, within the file
    bool animated = false;    // VP8X's animation flag
    bool lossless = false;    // the picture is VP8L
    bool alphaPlane = false;  // a lossy picture with an ALPH chunk
    uint64_t exifAt = 0, exifSize = 0;
};

// Walks the chunks by offset: each an 8-byte header (id, little-endian
// size), its payload, and a pad byte after an odd size; a chunk that does
// not fit in the RIFF (or the file) ends the walk, but still says what kind
// of picture a cut-off file claims to hold.
bool ReadLayout(const PictureFile& file, Layout* l) {
    uint8_t h[12];
    if (!file.ReadExact(0, h, sizeof h) || !Sniff(h, sizeof h)) return false;
    l->end = std::min(file.Size(), uint64_t(Le32(h + 4)) + 8);
    bool picture = false;
    for (uint64_t at = 12; at + 8 <= l->end;) {
        uint8_t c[9];
        if (!file.ReadExact(at, c, 8)) return false;
        const uint64_t payload = at + 8, size = Le32(c + 4);
        if (Is(c, "ALPH")) {
            l->alphaPlane = true;
        } else if ((Is(c, "VP8 ") || Is(c, "VP8L")) && !picture) {
            picture = true;
            l->lossless = Is(c, "VP8L");
        }
        if (payload + size > l->end) break;
        if (Is(c, "VP8X") && size >= 10) {
            if (!file.ReadExact(payload, c + 8, 1)) return false;
            l->animated = (c[8] & kAnimationFlag) != 0;
        } else if (Is(c, "EXIF") && l->exifAt == 0) {
            l->exifAt = payload;
            l->exifSize = size;
        }
        at = payload + size + (size & 1);
    }
    return true;
}

// The canvas size from the first bytes.
bool Features(const PictureFile& file, WebPBitstreamFeatures* f) {
    uint8_t head[64];
    const long n = file.ReadAt(0, head, sizeof head);
    if (n < 12 || !Sniff(head, size_t(n)) || WebPGetFeatures(head, size_t(n), f) != VP8_STATUS_OK) return false;
    return f->width >= 1 && f->height >= 1 && f->width <= 65535 && f->height <= 65535;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    WebPBitstreamFeatures f;
    Layout l;
    if (!Features(file, &f) || !ReadLayout(file, &l)) return false;
    info->width = f.width;
    info->height = f.height;
    info->orientation = 1;
    if (l.exifSize > 0) {
        // The orientation sits in the first directory, near the start.
        std::vector<uint8_t> exif(std::min<uint64_t>(l.exifSize, 64 * 1024));
        if (file.ReadExact(l.exifAt, exif.data(), exif.size()))
            info->orientation = ExifOrientation(exif.data(), exif.size());
    }
    return true;
}

// The file's bytes up to the end of the RIFF, read a chunk (of `step`
// bytes) at a time: into one buffer for the whole file, or (`whole` false)
// each chunk into the same place.
class Data {
public:
    bool Allocate(uint64_t size, bool whole, uint64_t step = kChunk) {
        step_ = std::min(size, step);
        bytes_.reset(new (std::nothrow) uint8_t[whole ? size : step_]);
        size_ = size;
        whole_ = whole;
        return bytes_ != nullptr;
    }
    // The next chunk; false at the end or on a read error.
    bool More(FileCursor& file) {
        if (filled_ == size_) return false;
        chunk_ = bytes_.get() + (whole_ ? filled_ : 0);
        const long got = file.Read(chunk_, size_t(std::min(step_, size_ - filled_)));
        if (got <= 0) return false;
        chunkSize_ = size_t(got);
        filled_ += uint64_t(got);
        return true;
    }
    const uint8_t* Chunk() const { return chunk_; }
    size_t ChunkSize() const { return chunkSize_; }
    // The whole file's bytes read so far.
    const uint8_t* Bytes() const { return bytes_.get(); }
    size_t Filled() const { return size_t(filled_); }
    bool Complete() const { return filled_ == size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint64_t size_ = 0, filled_ = 0, step_ = 0;
    bool whole_ = false;
    uint8_t* chunk_ = nullptr;
    size_t chunkSize_ = 0;
};

struct AnimDecoder {
    WebPAnimDecoder* p = nullptr;
    ~AnimDecoder() { WebPAnimDecoderDelete(p); }
};

// The first frame on the canvas, at the canvas size.
bool DecodeAnimation(const PictureFile& file, const Layout& l, const WebPBitstreamFeatures& f, RowSink& sink) {
    // The file, the canvas and the one the decoder keeps for disposal, and
    // what decoding a frame holds (a lossless one a plane as large).
    const uint64_t canvas = uint64_t(f.width) * uint64_t(f.height) * 4;
    if (l.end + 3 * canvas > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    Data data;
    FileCursor input(file);
    if (!data.Allocate(l.end, true)) return false;
    while (data.More(input))
        if (sink.Cancelled()) return false;
    if (!data.Complete()) return false;

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_rgbA;
    options.use_threads = 0;
    const WebPData whole{data.Bytes(), data.Filled()};
    AnimDecoder dec;
    dec.p = WebPAnimDecoderNew(&whole, &options);
    WebPAnimInfo info;
    if (!dec.p || !WebPAnimDecoderGetInfo(dec.p, &info)) return false;
    if (int(info.canvas_width) != f.width || int(info.canvas_height) != f.height) return false;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.p, &frame, &timestamp)) return false;

    if (!sink.Begin(f.width, f.height)) return false;
    // Premultiplied: the alpha is only dropped.
    std::vector<uint8_t> row(size_t(f.width) * 3);
    return PushRows(sink, f.height, [&](int y) {
        ToRgb(frame + size_t(y) * size_t(f.width) * 4, size_t(f.width), 4, false, row.data());
        return row.data();
    });
}

struct IncrementalDecoder {
    WebPDecoderConfig config;
    WebPIDecoder* p = nullptr;
    ~IncrementalDecoder() {
        WebPIDelete(p);
        WebPFreeDecBuffer(&config.output);
    }
};

bool Decode(const PictureFile& file, int wantW, int wantH, RowSink& sink) {
    WebPBitstreamFeatures f;
    Layout l;
    if (!Features(file, &f) || !ReadLayout(file, &l)) return false;
    if (l.animated || f.has_animation) return DecodeAnimation(file, l, f, sink);

    // libwebp's scaler gives exactly the size it is asked for; it only
    // shrinks here.
    bool scale = f.width > wantW && f.height > wantH && wantW >= 1 && wantH >= 1;
    int outW = scale ? wantW : f.width, outH = scale ? wantH : f.height;
    const bool alpha = f.has_alpha || l.alphaPlane;
    // What libwebp holds: its output at the decoded size, a few dozen bytes
    // of rows and caches per column, and a whole plane where it keeps one:
    // the ARGB picture of a lossless one, the alpha plane (and its own
    // decode) of a lossy one with alpha. And of the file: a lossy picture is
    // appended a chunk at a time, and the decoder keeps only what it has not
    // yet decoded (with the data of several partitions up to the whole
    // file); a lossless one keeps it all, so it is read into one buffer
    // that the decoder reads in place (appending would copy it over and
    // over as it grows). The lossless decoder, short of data, goes back to
    // the start of its last block of rows: it is given the data of some 128
    // rows at a time, not to decode much of it twice.
    const uint64_t area = uint64_t(f.width) * uint64_t(f.height);
    const uint64_t plane = l.lossless ? area * 4 : l.alphaPlane ? area * 2 : 0;
    const auto held = [&](int w, int h) {
        return uint64_t(w) * uint64_t(h) * (alpha ? 4 : 3) + uint64_t(f.width) * 64 + plane;
    };
    const uint64_t limit = plane ? kWholeBudget : kStreamBudget;
    // Asked for at its own size (nearest neighbour's, or a small picture's
    // for the filter in linear light), a picture whose output would not fit
    // is shrunk all the same, by the least whole factor that makes it fit.
    const bool atOwnSize = !scale;
    for (int k = 2; atOwnSize && held(outW, outH) > limit && outW > 1 && outH > 1 && held(1, 1) <= limit; ++k) {
        scale = true;
        outW = (f.width + k - 1) / k;
        outH = (f.height + k - 1) / k;
    }
    if (held(outW, outH) > limit || held(outW, outH) + l.end > kWholeBudget) return Refused(DecodeReason::kOverBudget);

    Data data;
    FileCursor input(file);
    if (!data.Allocate(l.end, l.lossless, std::max<uint64_t>(kChunk, l.end / uint64_t(f.height) * 128)))
        return false;
    IncrementalDecoder dec;
    if (!WebPInitDecoderConfig(&dec.config)) return false;
    dec.config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    dec.config.options.use_scaling = scale;
    dec.config.options.scaled_width = outW;
    dec.config.options.scaled_height = outH;
    dec.p = WebPIDecode(nullptr, 0, &dec.config);
    if (!dec.p || !sink.Begin(outW, outH)) return false;
    std::vector<uint8_t> row(alpha ? size_t(outW) * 3 : 0);
    int pushed = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED) {
        if (sink.Cancelled() || !data.More(input)) return false;
        status = l.lossless ? WebPIUpdate(dec.p, data.Bytes(), data.Filled())
                            : WebPIAppend(dec.p, data.Chunk(), data.ChunkSize());
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return false;
        int lastY = 0, w = 0, h = 0, stride = 0;
        const uint8_t* out = WebPIDecGetRGB(dec.p, &lastY, &w, &h, &stride);
        if (!out) continue;
        if (w != outW || h != outH) return false;
        // The rows that became final since the last chunk; premultiplied
        // alpha is only dropped.
        const bool handed = PushRows(sink, lastY - pushed, [&](int i) {
            const uint8_t* p = out + size_t(pushed + i) * size_t(stride);
            if (!alpha) return p;
            ToRgb(p, size_t(outW), 4, false, row.data());
            return static_cast<const uint8_t*>(row.data());
        });
        if (!handed) return false;
        pushed = std::max(pushed, lastY);
    }
    return pushed == outH;
}

}  // namespace

const PictureReader kWebpReader{"webp", Sniff, Probe, Decode};

}  // namespace host::gui
