// One job a process, so that /usr/bin/time sees its peak alone:
//   tiff_reader_bench write strips|tiles|onestrip W H FILE   a photo-like RGB LZW TIFF
//   tiff_reader_bench ours FILE      the streaming reader into a 160 x 125 thumbnail
//   tiff_reader_bench pixbuf FILE    gdk-pixbuf's whole decode, then its scaler
//   tiff_reader_bench floor FILE     libtiff decoding every strip or tile, one after the other, on one
//                                    thread, and nothing else: what no reader of the file can go below alone
// `ours` and `floor` print the seconds their decode took.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture_stream.h"
#include "row_scaler.h"

namespace {

// Writes synthetic TIFF files and runs one of three ways of decoding them, chosen by the first
// argument. Write builds the picture from Row as strips or tiles. Ours streams a file through
// Thumbnail into a RowScaler and drops the result, Pixbuf loads the whole picture and then scales
// it, and Floor decodes block by block with libtiff and keeps nothing. Each job reports failure
// through the exit status, so a printed time counts only when that is 0.
constexpr int kW = 160, kH = 125;

// Smooth gradients with a little noise: compresses about as a photo does.
void Row(uint32_t w, uint32_t y, uint8_t* out) {
    // The noise is seeded from y alone, so a row has the same pixels whichever layout it is
    // written in, and in whatever order.
    uint32_t seed = y * 2654435761u;
    for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top three bits give 0 to 7, so the noise runs from -4 to 3.
        const int noise = int(seed >> 29) - 4;
        for (uint32_t c = 0; c < 3; ++c) {
            // Each channel climbs at its own slope and wraps at 256: at x = 400, y = 0 red is 10,
            // green 20 and blue 30, before noise. The noise can leave the byte range at either
            // end, hence the clamp below.
            const int v = int((x * (c + 1) + y * (3 - c)) / 40 % 256) + noise;
            out[x * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

int Write(const std::string& kind, uint32_t w, uint32_t h, const char* path) {
    TIFF* tif = TIFFOpen(path, "w");
    if (!tif) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor tag belongs to the LZW codec, so it can be set only once the compression is.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    std::vector<uint8_t> line(size_t(w) * 3);
    bool ok = true;
    if (kind == "tiles") {
        const uint32_t t = 256;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
        // band holds 256 full-width rows, so each row is made once and then cut into all the tiles
        // across it.
        std::vector<uint8_t> band(size_t(w) * 3 * t), tile(size_t(t) * t * 3);
        for (uint32_t ty = 0; ty < h && ok; ty += t) {
            // In the last band, rows past h are not made afresh. What they hold lands in the
            // tiles' padding, outside the picture.
            for (uint32_t r = 0; r < t; ++r)
                if (ty + r < h) Row(w, ty + r, &band[size_t(r) * w * 3]);
            for (uint32_t tx = 0; tx < w && ok; tx += t) {
                std::fill(tile.begin(), tile.end(), 0);
                // The last tile across may be partly filled: with w = 6000 it starts at 5888 and
                // takes 112 pixels, 336 bytes. The rest of each tile row stays zero from the fill
                // above.
                const size_t n = size_t(std::min(t, w - tx)) * 3;
                for (uint32_t r = 0; r < t; ++r)
                    std::memcpy(&tile[size_t(r) * t * 3], &band[(size_t(r) * w + tx) * 3], n);
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else {
        // libtiff works out its default strip height from the size of a row, so width, bits and
        // samples must be set before this. A kind other than tiles or onestrip gets that default
        // too.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kind == "onestrip" ? h : TIFFDefaultStripSize(tif, 0));
        for (uint32_t y = 0; y < h && ok; ++y) {
            Row(w, y, line.data());
            ok = TIFFWriteScanline(tif, line.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok ? 0 : 1;
}

// Scales as the viewer would but throws the finished rows away, so only decoding and scaling are
// measured. Done is false if Begin was never called.
class Thumbnail : public host::gui::RowSink {
public:
    bool Begin(int w, int h) override {
        scaler_ = std::make_unique<host::gui::RowScaler>(w, h, kW, kH, true, [](int, const uint8_t*) {});
        return true;
    }
    bool Wants() const override { return scaler_->Wants(); }
    void Push(const uint8_t* rgb) override { scaler_->Push(rgb); }
    void PushSame(const uint8_t* rgb) override { scaler_->PushSame(rgb); }
    void Skip() override { scaler_->Skip(); }
    bool Cancelled() const override { return false; }
    bool Done() const { return scaler_ && scaler_->Done(); }

private:
    std::unique_ptr<host::gui::RowScaler> scaler_;
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls the TIFF reader directly, with no search for a reader and no probe; the time includes
// opening and closing the file.
int Ours(const char* path) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    host::gui::PictureFile file(fd);
    Thumbnail sink;
    // Decode's own result is not enough: the scaler must also have finished the thumbnail.
    const bool ok = host::gui::kTiffReader.Decode(file, kW, kH, sink) && sink.Done();
    close(fd);
    std::printf("%.4f\n", Since(start));
    return ok ? 0 : 1;
}

// The buffer holds one strip or tile and is reused for each, so for a onestrip file it is as big
// as the whole picture.
int Floor(const char* path) {
    const auto start = std::chrono::steady_clock::now();
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif) return 1;
    const bool tiled = TIFFIsTiled(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Keeps the buffer from being empty when libtiff gives a size of 0; ok is then false and the
    // loop does not run.
    std::vector<uint8_t> buffer(size_t(std::max<tmsize_t>(size, 1)));
    bool ok = size > 0;
    // The last strip may decode to fewer bytes than size, so any positive count passes.
    for (uint32_t i = 0; i < n && ok; ++i)
        ok = (tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                    : TIFFReadEncodedStrip(tif, i, buffer.data(), size)) > 0;
    TIFFClose(tif);
    std::printf("%.4f\n", Since(start));
    return ok ? 0 : 1;
}

// The full picture and the thumbnail exist together until the scaling is done, which is what the
// peak shows. No time is printed.
int Pixbuf(const char* path) {
    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path, &error);
    if (!whole) return 1;
    GdkPixbuf* small = gdk_pixbuf_scale_simple(whole, kW, kH, GDK_INTERP_BILINEAR);
    g_object_unref(whole);
    if (!small) return 1;
    g_object_unref(small);
    return 0;
}

}  // namespace

// A job with the wrong number of arguments falls through to the usage text and returns 2, while a
// job that ran and failed returns 1.
int main(int argc, char** argv) {
    const std::string job = argc > 1 ? argv[1] : "";
    if (job == "write" && argc == 6)
        return Write(argv[2], uint32_t(std::stoul(argv[3])), uint32_t(std::stoul(argv[4])), argv[5]);
    if (job == "ours" && argc == 3) return Ours(argv[2]);
    if (job == "pixbuf" && argc == 3) return Pixbuf(argv[2]);
    if (job == "floor" && argc == 3) return Floor(argv[2]);
    std::fprintf(stderr, "usage: %s write strips|tiles|onestrip W H FILE | ours FILE | pixbuf FILE | floor FILE\n",
                 argv[0]);
    return 2;
}
