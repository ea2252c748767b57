// Cameras' RAW files (CR2, CR3, NEF, ARW, DNG, ORF, RW2, PEF, RAF, SRW and
// their kin) through libraw, which reads the file through a stream of ours
// over the PictureFile. What is shown is the camera's own preview where the
// file has one as a JPEG: it is read in place by the JPEG reader, with its
// shrink while it reads, so a RAW costs what its preview costs. A file
// without one is developed by libraw at half size (a pixel from each 2 x 2
// block of the sensor, no demosaicing), which comes whole and is refused
// before it is unpacked when libraw's buffers would not fit the budget.
// Either way the picture comes as the sensor has it, and the orientation is
// the RAW file's own.
#include <libraw/libraw.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

// The file as libraw reads it: a stdio-like stream over a cursor.
class Stream : public LibRaw_abstract_datastream {
public:
    explicit Stream(const PictureFile& file) : cursor_(file) {}

    int valid() override { return 1; }
    int read(void* out, size_t size, size_t count) override {
        if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
        const long got = cursor_.Read(out, size * count);
        return got <= 0 ? 0 : int(size_t(got) / size);
    }
    int seek(INT64 offset, int whence) override {
        INT64 base = 0;
        if (whence == SEEK_CUR)
            base = INT64(cursor_.Offset());
        else if (whence == SEEK_END)
            base = size();
        else if (whence != SEEK_SET)
            return -1;
        // libraw's own streams stop at the ends rather than fail.
        INT64 to = offset > 0 && base > INT64_MAX - offset ? size() : base + offset;
        if (to < 0) to = 0;
        if (to > size()) to = size();
        cursor_.Seek(uint64_t(to));
        return 0;
    }
    INT64 tell() override { return INT64(cursor_.Offset()); }
    INT64 size() override { return INT64(cursor_.File().Size()); }
    int get_char() override {
        uint8_t c = 0;
        return cursor_.Read(&c, 1) == 1 ? c : -1;
    }
    char* gets(char* s, int n) override {
        if (n < 1) return nullptr;
        int i = 0;
        while (i < n - 1) {
            const int c = get_char();
            if (c < 0) break;
            s[i++] = char(c);
            if (c == '\n') break;
        }
        s[i] = 0;
        return i > 0 ? s : nullptr;
    }
    // One number: the word at the offset (after blanks), as sscanf reads it.
    int scanf_one(const char* format, void* value) override {
        char word[32];
        int i = 0, c;
        while ((c = get_char()) == ' ' || c == '\t' || c == '\n' || c == '\r') {
        }
        while (c > 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && i < int(sizeof word) - 1) {
            word[i++] = char(c);
            c = get_char();
        }
        word[i] = 0;
        return i > 0 ? std::sscanf(word, format, value) : -1;
    }
    int eof() override { return cursor_.Offset() >= cursor_.File().Size(); }
    void* make_jas_stream() override { return nullptr; }

private:
    FileCursor cursor_;
};

// The EXIF orientation of libraw's flip (bit 0 mirror left-right, bit 1
// upside down, bit 2 swapped axes, applied in that order after the swap).
int OrientationOf(int flip) {
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kOrientation[flip & 7];
}

// The file opened by libraw (its header and directories, no pixel), closed
// with the object.
class Raw {
public:
    explicit Raw(const PictureFile& file) : file_(file), stream_(file) {
        lib_.reset(new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
        if (!lib_) return;
        lib_->set_dataerror_handler(OnDataError, this);
        libraw_output_params_t& p = lib_->imgdata.params;
        p.half_size = 1;
        p.use_camera_wb = 1;  // as the camera's own preview has it
        p.output_bps = 8;
        opened_ = lib_->open_datastream(&stream_) == LIBRAW_SUCCESS;
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool Opened() const { return opened_; }
    LibRaw& Lib() { return *lib_; }
    int Orientation() const { return OrientationOf(lib_->imgdata.sizes.flip); }

    // The camera's preview, when it is a JPEG inside the file.
    bool Preview(PictureFile* preview, PictureInfo* info) {
        if (!opened_) return false;
        const INT64 at = lib_->get_internal_data_pointer()->internal_data.toffset;
        const uint64_t length = lib_->imgdata.thumbnail.tlength;
        uint8_t magic[3];
        if (at <= 0 || length < 16 || uint64_t(at) >= file_.Size() || length > file_.Size() - uint64_t(at) ||
            !file_.ReadExact(uint64_t(at), magic, 3) || magic[0] != 0xFF || magic[1] != 0xD8 || magic[2] != 0xFF)
            return false;
        *preview = PictureFile(file_, uint64_t(at), length);
        return kJpegReader.Probe(*preview, info);
    }

    // The size of the half-size development.
    bool DevelopedSize(int* w, int* h) const {
        const libraw_image_sizes_t& s = lib_->imgdata.sizes;
        *w = s.iwidth;
        *h = s.iheight;
        return opened_ && s.raw_width > 0 && s.raw_height > 0 && *w >= 1 && *h >= 1 && *w <= 65535 && *h <= 65535;
    }

    // What libraw holds for the development, at the most: the sensor's
    // samples as unpacked (a value a pixel for a mosaic, four for a sensor
    // of whole pixels), the half-size picture of four values a pixel, once
    // more for a turn or stretch of it, and its 8-bit RGB copy; and the
    // decoders' working buffers.
    uint64_t DevelopBytes() const {
        const libraw_image_sizes_t& s = lib_->imgdata.sizes;
        const bool mosaic = lib_->imgdata.idata.filters != 0 || lib_->imgdata.idata.colors == 1;
        const uint64_t raw = uint64_t(s.raw_width) * s.raw_height * (mosaic ? 2 : 8);
        const uint64_t image = uint64_t(s.iwidth) * s.iheight;
        return raw + image * (8 + 8 + 3) + (uint64_t(16) << 20);
    }

    bool DataError() const { return dataError_; }

private:
    static void OnDataError(void* self, const char*, int) { static_cast<Raw*>(self)->dataError_ = true; }

    const PictureFile& file_;
    Stream stream_;
    std::unique_ptr<LibRaw> lib_;
    bool opened_ = false, dataError_ = false;
};

// libraw's progress: a decode the sink no longer wants stops.
int OnProgress(void* sink, LibRaw_progress, int, int) { return static_cast<RowSink*>(sink)->Cancelled() ? 1 : 0; }

bool Sniff(const uint8_t* head, size_t n) {
    auto is = [&](size_t at, const char* bytes, size_t k) {
        return n >= at + k && std::memcmp(head + at, bytes, k) == 0;
    };
    return is(0, "IIRO", 4) || is(0, "IIRS", 4) || is(0, "MMOR", 4) ||  // ORF
           is(0, "IIU\0", 4) ||                                          // RW2
           is(0, "FUJIFILMCCD-RAW", 15) ||                              // RAF
           (is(4, "ftyp", 4) && is(8, "crx ", 4)) ||                    // CR3
           (is(0, "II*\0", 4) && is(8, "CR", 2));                       // CR2
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    Raw raw(file);
    if (!raw.Opened()) return false;
    PictureFile preview(file, 0, 0);
    if (!raw.Preview(&preview, info) && !raw.DevelopedSize(&info->width, &info->height)) return false;
    info->orientation = raw.Orientation();
    return true;
}

bool Decode(const PictureFile& file, int wantW, int wantH, RowSink& sink) {
    Raw raw(file);
    if (!raw.Opened() || sink.Cancelled()) return false;
    PictureFile preview(file, 0, 0);
    PictureInfo info;
    if (raw.Preview(&preview, &info)) return kJpegReader.Decode(preview, wantW, wantH, sink);

    int w = 0, h = 0;
    if (!raw.DevelopedSize(&w, &h)) return false;
    if (raw.DevelopBytes() > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    LibRaw& lib = raw.Lib();
    lib.set_progress_handler(OnProgress, &sink);
    // As the sensor has it: the orientation goes with the header.
    lib.imgdata.params.user_flip = 0;
    if (lib.unpack() != LIBRAW_SUCCESS || raw.DataError() || lib.dcraw_process() != LIBRAW_SUCCESS ||
        raw.DataError())
        return false;
    lib.imgdata.sizes.flip = 0;
    int error = 0;
    libraw_processed_image_t* image = lib.dcraw_make_mem_image(&error);
    if (!image) return false;
    const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
        image, LibRaw::dcraw_clear_mem);
    const int iw = image->width, ih = image->height, colours = image->colors;
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (colours != 1 && colours != 3) || iw < 1 ||
        ih < 1 || iw > 65535 || ih > 65535 ||
        uint64_t(image->data_size) < uint64_t(iw) * uint64_t(ih) * uint64_t(colours))
        return false;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t(iw) * 3]);
    if (!row || !sink.Begin(iw, ih)) return false;
    const size_t stride = size_t(iw) * size_t(colours);
    return PushRows(sink, ih, [&](int y) -> const uint8_t* {
        const uint8_t* in = image->data + size_t(y) * stride;
        if (colours == 3) return in;
        ToRgb(in, size_t(iw), 1, false, row.get());
        return row.get();
    });
}

// A little-endian or big-endian TIFF's first directory, by its tags: a DNG
// says so; another camera's RAW names its maker and keeps its picture
// elsewhere (sub-directories, a reduced first picture) or is a sensor's
// mosaic itself. A photo's TIFF from an editor, which names the camera too,
// is none of these.
bool TiffLooksRaw(const PictureFile& file) {
    uint8_t h[8];
    if (!file.ReadExact(0, h, 8)) return false;
    const bool little = h[0] == 'I';
    auto u16 = [&](const uint8_t* p) { return little ? unsigned(p[0] | p[1] << 8) : unsigned(p[0] << 8 | p[1]); };
    auto u32 = [&](const uint8_t* p) {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    if (u16(h + 2) != 42) return false;  // BigTIFF is no camera's
    const uint32_t at = u32(h + 4);
    uint8_t c[2];
    if (!file.ReadExact(at, c, 2)) return false;
    const unsigned count = u16(c);
    if (count == 0 || count > 1024) return false;
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[count * 12]);
    if (!entries || !file.ReadExact(uint64_t(at) + 2, entries.get(), count * 12)) return false;
    bool make = false, elsewhere = false, mosaic = false;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* e = entries.get() + i * 12;
        const unsigned tag = u16(e), type = u16(e + 2);
        const uint32_t n = u32(e + 4);
        const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 0xC612: return true;  // DNGVersion
        case 0x010F: make = n > 1; break;
        case 0x014A: elsewhere = true; break;  // SubIFDs
        case 0x00FE: elsewhere |= (value & 1) != 0; break;  // NewSubfileType: reduced
        case 0x0106: mosaic = value == 32803 || value == 34892; break;  // CFA, LinearRaw
        default: break;
        }
    }
    return make && (elsewhere || mosaic);
}

}  // namespace

bool IsTiffCameraRaw(const PictureFile& file) { return TiffLooksRaw(file) && Raw(file).Opened(); }

const PictureReader kRawReader{"raw", Sniff, Probe, Decode};

}  // namespace host::gui
