// The picture readers, one table of records: each format's own library (or
// our own ILBM reader) decodes the file a row at a time straight into a
// RowSink (which stretches the rows to the wanted size as they come,
// row_scaler.h), shrinking while it reads where the format can (JPEG's DCT
// scaling, WebP's own scaler). A picture's own size then costs rows, not its
// area; the formats that only come whole (HEIF, AVIF, a progressive JPEG, an
// interlaced PNG) are refused before they decode when they do not fit.
//
//   PictureFile file(fd);                 // an open regular file
//   const PictureReader* r = FindReader(file);
//   PictureInfo info;
//   if (r && r->Probe(file, &info)) ... info.width, info.height, info.orientation
//   ok = r->Decode(file, wantW, wantH, sink);
//
// A reader reads only through the PictureFile (by offset, so no reader
// depends on a file position; a FileCursor reads ahead for the libraries
// that read a little at a time), allocates only what its budget allows, and
// hands out rows only of a picture that is whole: a file that ends early or
// is broken makes Decode return false (rows already pushed are then no
// picture; the caller throws them away).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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
    // The bytes from `offset` on, `size` of them (as far as `outer` holds
    // them), as a file of their own: a picture kept inside another file (a
    // camera's preview in its RAW file), read in place.
    PictureFile(const PictureFile& outer, uint64_t offset, uint64_t size);
    PictureFile(const PictureFile& other) { *this = other; }
    PictureFile& operator=(const PictureFile& other);
    int Fd() const { return fd_; }
    uint64_t Size() const { return size_; }
    // Up to n bytes from offset: how many were read (0 at the end), or -1
    // on a read error.
    long ReadAt(uint64_t offset, void* buffer, size_t n) const;
    // Exactly n bytes from offset, or false.
    bool ReadExact(uint64_t offset, void* buffer, size_t n) const;
    // Whether a reader has asked for bytes that the file ends before (an
    // exact read, a Take or a further block that it did not get): what tells
    // a picture cut short from one that is broken, once its reader fails.
    // The note may be made in any of the threads a reader decodes in.
    bool WantedPastEnd() const { return pastEnd_.load(std::memory_order_relaxed); }
    void NotePastEnd() const { pastEnd_.store(true, std::memory_order_relaxed); }
    // How many reads this file has asked of the system so far: what tells a
    // reader that goes to it a few bytes at a time from one that buffers.
    // Counted atomically: readers may read one file from several threads.
    uint64_t Reads() const { return reads_.load(std::memory_order_relaxed); }

private:
    int fd_;
    mutable std::atomic<bool> pastEnd_{false};
    mutable std::atomic<uint64_t> reads_{0};
    uint64_t base_ = 0;  // where offset 0 is in the descriptor's file
    uint64_t size_;
};

// A cursor on a PictureFile that reads ahead a window at a time, for the
// libraries that ask for their input a few bytes or a block at a time, in
// order, with a jump now and then. Reads as large as the window go straight
// to the file; the window itself is allocated only when a read needs it.
class FileCursor {
public:
    static constexpr size_t kWindow = 64 * 1024;  // the most one Take or Next hands out

    explicit FileCursor(const PictureFile& file, uint64_t offset = 0) : file_(&file), base_(offset) {}
    // Another cursor on the same file, at the same offset, with a window of
    // its own: the two may be read in turn.
    FileCursor(const FileCursor& other) : FileCursor(*other.file_, other.Offset()) {}
    FileCursor& operator=(const FileCursor&) = delete;

    const PictureFile& File() const { return *file_; }
    // The offset of the next byte.
    uint64_t Offset() const { return base_ + pos_; }
    // Goes to an absolute offset; beyond the end of the file, reads give
    // nothing.
    void Seek(uint64_t offset);
    // Up to n bytes, fewer only at the end of the file: how many, or -1 on
    // a read error.
    long Read(void* out, size_t n);
    // Exactly n bytes, or false.
    bool ReadExact(void* out, size_t n) {
        const long got = Read(out, n);
        if (got >= 0 && got < static_cast<long>(n)) file_->NotePastEnd();
        return got == static_cast<long>(n);
    }
    // The next n bytes (n <= kWindow), valid until the next call; false when
    // the file does not hold them.
    bool Take(size_t n, const uint8_t** bytes);
    // The bytes from the offset on, as many as the window holds (read anew
    // when it has none left), for a library that takes its input a block at
    // a time: the cursor moves past them. Valid until the next call; 0 at
    // the end of the file, -1 on a read error.
    long Next(const uint8_t** bytes);

private:
    // Moves what is left of the window to its front and reads behind it
    // until it holds at least n bytes (n <= kWindow), or the file ends.
    bool Fill(size_t n);

    const PictureFile* file_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t base_;  // the file offset of window_[0]
    size_t pos_ = 0, len_ = 0;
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
    // Push for a row whose pixels are those of the row pushed just before
    // it: a sink may reuse that row's work. A reader whose file can say
    // "the same again" for any number of rows in a few bytes (an RLE's end
    // of picture) pushes those rows so, lest a tiny file cost the work of
    // a picture of its full size.
    virtual void PushSame(const uint8_t* rgb) { Push(rgb); }
    virtual void Skip() = 0;
    // True once the rows are no longer wanted (a decode begun ahead whose
    // rows the load will not use): the reader stops as soon as it can and
    // returns false. Cheap: call it once a row.
    virtual bool Cancelled() const = 0;
    // For a reader that must choose its shrink before the work of the whole
    // picture (a progressive JPEG decodes every scan before its first row):
    // the least size it may shrink to, given the one it was asked for. A
    // sink whose want is yet to come may wait for it here.
    virtual void Settle(int* wantW, int* wantH) {
        (void)wantW;
        (void)wantH;
    }
};

// Hands `rows` rows to the sink, one after the other: for each, stops
// (false) once the sink is cancelled, has `read(y)` do the row's work (which
// every row needs, also one the sink skips; false: the picture is broken),
// then pushes the row `make(y)` gives if the sink wants it, else skips it.
template <class Read, class Make>
bool PushRows(RowSink& sink, int rows, Read&& read, Make&& make) {
    for (int y = 0; y < rows; ++y) {
        if (sink.Cancelled() || !read(y)) return false;
        if (sink.Wants())
            sink.Push(make(y));
        else
            sink.Skip();
    }
    return true;
}
// The same for rows that need no work but their own.
template <class Make>
bool PushRows(RowSink& sink, int rows, Make&& make) {
    return PushRows(sink, rows, [](int) { return true; }, make);
}

// Hands rows to a sink one at a time, as PushRows does, for a reader that
// knows when a row repeats the one before it: such a row goes as PushSame
// when the row before was pushed (not skipped), and its pixels are not
// made again.
class RowFeed {
public:
    explicit RowFeed(RowSink& sink) : sink_(sink) {}
    // The next row, whose pixels `make()` gives when the sink wants them.
    // With `sameAsBefore` the bytes `make()` gave for the row before must
    // still hold them.
    template <class Make>
    void Give(bool sameAsBefore, Make&& make) {
        if (!sink_.Wants()) {
            sink_.Skip();
            last_ = nullptr;
        } else if (sameAsBefore && last_) {
            sink_.PushSame(last_);
        } else {
            last_ = make();
            sink_.Push(last_);
        }
    }

private:
    RowSink& sink_;
    const uint8_t* last_ = nullptr;
};

struct PictureReader {
    const char* name;  // "jpeg", "png", "raw", "tiff", "gif", "webp", "heif", "avif", "ilbm", "bmp", "tga"
    // Whether the file's first bytes are of this format (n may be small).
    bool (*Sniff)(const uint8_t* head, size_t n);
    // The header: false when it cannot be read or gives a size of 0.
    bool (*Probe)(const PictureFile& file, PictureInfo* info);
    // Decodes the whole picture into the sink, shrunk while reading only as
    // far as it stays at least wantW x wantH (as stored; ShrinkFloor gives
    // it for a stretch). True when every row of a whole picture went to the
    // sink.
    bool (*Decode)(const PictureFile& file, int wantW, int wantH, RowSink& sink);
};

// The least size, as stored, that a reader may shrink a picture of `width`
// x `height` to while it reads (JPEG's DCT scaling, libwebp's scaler), for a
// stretch to wantW x wantH at the scale quality `quality` (row_scaler.h).
// Those shrinks average the values as stored, before the stretch sees them:
//  - 0, nearest neighbour: no shrink, so that the window shows pixels of
//    the picture itself;
//  - 1, the plain average: as far as the wanted size;
//  - 2 and above, the filter in linear light: no further than twice the
//    wanted size each way, so that the filter has room; and no shrink at all
//    for a picture of at most kSharpWholeArea pixels, so that a fine pattern
//    keeps its brightness (any shrink of the decoder averages it as
//    stored), where decoding it whole costs little: so little that the
//    viewer shows it within about 1.5 times its time at quality 1 (the
//    whole decode and the filter cost some 6 ns a pixel more than a shrunk
//    one, under half of the viewer's start and window, some 30 ms, for 2
//    megapixels). A larger picture decoded whole would cost more than that
//    (a 24-megapixel JPEG 1.9 times its time at quality 1).
struct ShrinkSize {
    int width, height;
};
constexpr uint64_t kSharpWholeArea = uint64_t(2) << 20;
ShrinkSize ShrinkFloor(int width, int height, int wantW, int wantH, uint32_t quality);

// The reader of the file's format, or null (the file goes to gdk-pixbuf).
const PictureReader* FindReader(const PictureFile& file);

// The orientation in an EXIF block, read with the project's own decoder:
// `data` is either a JPEG APP1 payload ("Exif" 00 00, then TIFF) or a bare
// TIFF structure (PNG's eXIf chunk, most WebP EXIF chunks). 1 when it says
// nothing or something outside 1 to 8.
int ExifOrientation(const uint8_t* data, size_t n);

// What an ISO media file's ftyp box says its picture is, by its brands: the
// major brand first, then the compatible ones (as far as `head` holds
// them). HEIF's own brands (HEVC and its kin) or only the generic image
// brands (mif1, msf1): HEIF; AVIF's: AVIF.
enum class IsoPicture { None, Heif, Avif };
IsoPicture IsoPictureOf(const uint8_t* head, size_t n);

// Whether a file that starts as a TIFF does is a camera's RAW file (NEF,
// ARW, DNG, PEF, SRW and their kin) that libraw reads, rather than a
// picture for the TIFF reader.
bool IsTiffCameraRaw(const PictureFile& file);

extern const PictureReader kJpegReader, kPngReader, kRawReader, kTiffReader, kGifReader, kWebpReader, kHeifReader,
    kAvifReader, kIlbmReader;
extern const PictureReader kBmpReader, kTgaReader;  // of our own

}  // namespace host::gui
