// Streaming picture readers: each format's own library decodes the file a
// row at a time straight into a RowSink (which stretches the rows to the
// wanted size as they come, row_scaler.h), shrinking while it reads where
// the format can (JPEG's DCT scaling, WebP's own scaler). A picture's own
// size then costs rows, not its area.
//
//   PictureFile file(fd);                 // an open regular file
//   const PictureReader* r = FindReader(file);
//   PictureInfo info;
//   if (r && r->Probe(file, &info)) ... info.width, info.height, info.orientation
//   ok = r->Decode(file, wantW, wantH, sink);
//
// A reader reads only through the PictureFile (by offset, so no reader
// depends on a file position), allocates only what its budget allows, and
// hands out rows only of a picture that is whole: a file that ends early or
// is broken makes Decode return false (rows already pushed are then no
// picture; the caller throws them away).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::gui {

// What a reader may hold for a picture it streams (rows, strips, tiles, the
// library's own state), whatever the picture's size up to 65535 x 65535.
constexpr uint64_t kStreamBudget = uint64_t(64) << 20;
// What a reader may hold for a picture that can only be decoded whole (a
// progressive JPEG's coefficients, an interlaced PNG, an animation's
// canvas): within the process's 512 MiB, beside everything else.
constexpr uint64_t kWholeBudget = uint64_t(400) << 20;

// An open file, read by offset. It does not own the descriptor.
class PictureFile {
public:
    explicit PictureFile(int fd);
    int Fd() const { return fd_; }
    uint64_t Size() const { return size_; }
    // Up to n bytes from offset: how many were read (0 at the end), or -1
    // on a read error.
    long ReadAt(uint64_t offset, void* buffer, size_t n) const;
    // Exactly n bytes from offset, or false.
    bool ReadExact(uint64_t offset, void* buffer, size_t n) const;

private:
    int fd_;
    uint64_t size_;
};

// What a picture's header says, before any pixel is decoded.
struct PictureInfo {
    int width = 0, height = 0;  // as stored, before the orientation is applied
    int orientation = 1;        // EXIF orientation, 1 to 8 (1: as stored)
};

// Where a reader's rows go: top to bottom, as stored, 3 bytes a pixel (red,
// green, blue; transparency already laid over black).
class RowSink {
public:
    virtual ~RowSink() = default;
    // Once, before the first row: the size the reader decodes at (after any
    // shrink while reading). False: stop, the picture is not wanted.
    virtual bool Begin(int width, int height) = 0;
    // Whether the next row is needed; a reader that can skip the work of a
    // row that is not (nearest neighbour) calls Skip() for it instead.
    virtual bool Wants() const = 0;
    virtual void Push(const uint8_t* rgb) = 0;
    virtual void Skip() = 0;
    // True once the rows are no longer wanted (a decode begun ahead whose
    // rows the load will not use): the reader stops as soon as it can and
    // returns false. Cheap: call it once a row.
    virtual bool Cancelled() const = 0;
};

struct PictureReader {
    const char* name;  // "jpeg", "png", "tiff", "gif", "webp"
    // Whether the file's first bytes are of this format (n may be small).
    bool (*Sniff)(const uint8_t* head, size_t n);
    // The header: false when it cannot be read or gives a size of 0.
    bool (*Probe)(const PictureFile& file, PictureInfo* info);
    // Decodes the whole picture into the sink, shrunk while reading only as
    // far as it stays at least wantW x wantH (as stored). True when every row
    // of a whole picture went to the sink.
    bool (*Decode)(const PictureFile& file, int wantW, int wantH, RowSink& sink);
};

// The reader of the file's format, or null (the file goes to gdk-pixbuf).
const PictureReader* FindReader(const PictureFile& file);

// The orientation in an EXIF block, read with the project's own decoder:
// `data` is either a JPEG APP1 payload ("Exif" 00 00, then TIFF) or a bare
// TIFF structure (PNG's eXIf chunk, most WebP EXIF chunks). 1 when it says
// nothing or something outside 1 to 8.
int ExifOrientation(const uint8_t* data, size_t n);

extern const PictureReader kJpegReader, kPngReader, kTiffReader, kGifReader, kWebpReader;
extern const PictureReader kBmpReader, kTgaReader;  // of our own

}  // namespace host::gui
