// PNG through libpng, read a row at a time. libpng turns every colour kind
// and bit depth into 8-bit RGB or RGBA; alpha is laid over black here. A
// non-interlaced picture costs one row; an interlaced one (Adam7) only
// becomes whole after its last pass, so it is held whole within the budget
// for such pictures.
//
// libpng reports errors by longjmp back into the function that set the jump
// buffer, so the state that outlives a jump (the library's handles, the
// picture buffer) lives in a Png object of the caller, and nothing that needs
// destroying is made in the function that sets it.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <new>

#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

constexpr png_uint_32 kMaxSide = 65535;
// Ancillary chunks the library keeps in memory (eXIf, and any it
// decompresses) are not a picture's pixels: a few megabytes are plenty.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(8) << 20;

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// The library's own memory. Its rows come to well under a megabyte at the
// largest width; the only allocation that grows with the file is the one
// for an eXIf chunk, which the library makes as large as the chunk says
// (the chunk limit above only warns for it). Refused beyond the limit, the
// chunk is passed over as one the library has no memory for, and the
// picture shows as stored.
png_voidp LibraryAlloc(png_structp, png_alloc_size_t bytes) {
    return bytes <= kMaxChunkBytes ? std::malloc(bytes) : nullptr;
}
void LibraryFree(png_structp, png_voidp p) { std::free(p); }

// The file read front to back, through the cursor's window: the library
// asks for a chunk's header and CRC a few bytes at a time, and for some
// chunks' bodies (eXIf) a byte at a time.
void ReadInput(png_structp png, png_bytep data, size_t n) {
    if (!static_cast<FileCursor*>(png_get_io_ptr(png))->ReadExact(data, n)) png_error(png, "file ends early");
}

struct Png {
    explicit Png(const PictureFile& file) : input(file) {
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, nullptr, LibraryAlloc,
                                       LibraryFree);
        if (png) info = png_create_info_struct(png);
    }
    ~Png() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;

    FileCursor input;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<uint8_t[]> pixels;  // one row, or an interlaced picture whole
};

// Limits and input; every ancillary chunk but `keep` (tRNS is never
// dropped) is passed over without being looked into, so a broken one (a bad
// CRC, say) costs nothing but itself. Call with the jump buffer set.
void Setup(Png& p, const char* keep) {
    png_set_read_fn(p.png, &p.input, ReadInput);
    png_set_user_limits(p.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(p.png, kMaxChunkBytes);
    png_set_keep_unknown_chunks(p.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    if (keep)
        png_set_keep_unknown_chunks(p.png, PNG_HANDLE_CHUNK_AS_DEFAULT, reinterpret_cast<png_const_bytep>(keep),
                                    1);
}

// Uninitialised: libpng writes every byte before it is read.
bool Allocate(std::unique_ptr<uint8_t[]>& buffer, size_t bytes) {
    buffer.reset(new (std::nothrow) uint8_t[bytes]);
    return buffer != nullptr;
}

bool Sniff(const uint8_t* head, size_t n) { return n >= 8 && png_sig_cmp(head, 0, 8) == 0; }

bool ProbeWith(Png& p, PictureInfo* info) {
    if (setjmp(png_jmpbuf(p.png))) return false;
    Setup(p, "eXIf");
    // Reads up to the first IDAT: an eXIf chunk after the pixels is not seen.
    png_read_info(p.png, p.info);
    info->width = int(png_get_image_width(p.png, p.info));
    info->height = int(png_get_image_height(p.png, p.info));
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    info->orientation = png_get_eXIf_1(p.png, p.info, &exifBytes, &exif) ? ExifOrientation(exif, exifBytes) : 1;
    return info->width > 0 && info->height > 0;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    Png p(file);
    PictureInfo got;
    if (!p.info || !ProbeWith(p, &got)) return false;
    *info = got;
    return true;
}

// A row of the picture as the sink takes it: laid over black in place if it
// has alpha.
uint8_t* Rgb(uint8_t* row, size_t width, bool alpha) {
    if (alpha) ToRgb(row, width, 4, true, row);
    return row;
}

bool DecodeWith(Png& p, RowSink& sink) {
    if (setjmp(png_jmpbuf(p.png))) return false;
    Setup(p, nullptr);
    // Every IDAT's CRC already covers the compressed bytes: zlib's own
    // checksum over the inflated ones costs time for no more safety.
    png_set_option(p.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(p.png, p.info);
    png_set_expand(p.png);  // palette to RGB, grey to 8 bits, tRNS to alpha
    png_set_scale_16(p.png);
    png_set_gray_to_rgb(p.png);
    const bool interlaced = png_get_interlace_type(p.png, p.info) != PNG_INTERLACE_NONE;
    const int passes = interlaced ? png_set_interlace_handling(p.png) : 1;
    png_read_update_info(p.png, p.info);

    const png_uint_32 width = png_get_image_width(p.png, p.info);
    const png_uint_32 height = png_get_image_height(p.png, p.info);
    const unsigned channels = png_get_channels(p.png, p.info);
    const size_t rowBytes = png_get_rowbytes(p.png, p.info);
    if (png_get_bit_depth(p.png, p.info) != 8 || (channels != 3 && channels != 4) || rowBytes != width * channels)
        return false;
    const bool alpha = channels == 4;

    if (!interlaced) {
        if (!Allocate(p.pixels, rowBytes) || !sink.Begin(int(width), int(height))) return false;
        uint8_t* row = p.pixels.get();
        const bool whole = PushRows(
            sink, int(height),
            [&](int) {
                png_read_row(p.png, row, nullptr);
                return true;
            },
            [&](int) { return Rgb(row, width, alpha); });
        if (!whole) return false;
        // The rest of the file up to IEND, so that a file cut short fails.
        png_read_end(p.png, nullptr);
    } else {
        // Every pass adds pixels to rows all over the picture.
        if (uint64_t(height) * rowBytes > kWholeBudget) return Refused(DecodeReason::kOverBudget);
        if (!Allocate(p.pixels, size_t(height) * rowBytes) || !sink.Begin(int(width), int(height))) return false;
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) {
                if (sink.Cancelled()) return false;
                png_read_row(p.png, &p.pixels[y * rowBytes], nullptr);
            }
        png_read_end(p.png, nullptr);
        if (!PushRows(sink, int(height), [&](int y) { return Rgb(&p.pixels[size_t(y) * rowBytes], width, alpha); }))
            return false;
    }
    return true;
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Png p(file);
    return p.info && DecodeWith(p, sink);
}

}  // namespace

const PictureReader kPngReader{"png", Sniff, Probe, Decode};

}  // namespace host::gui
