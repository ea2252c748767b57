// JPEG on libjpeg-turbo. The library reads the file through a source of our
// own (by offset, a chunk at a time) and shrinks while it decodes, by its
// DCT scaling: at 1/8 a block gives one pixel, so a camera picture costs
// little more than its entropy decoding. A single-scan file streams through
// a few rows of blocks; a file of several scans (progressive) is held whole
// by the library as coefficients, so it is decoded only when they fit.
//
// libjpeg reports errors by calling error_exit and is left by longjmp:
// everything that must be freed then lives in a Jpeg made before the
// setjmp, whose destructor ends the library's state.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "decode_failure.h"
#include "picture_stream.h"

namespace host::gui {

namespace {

// A progressive file may have any number of scans, each a pass over all
// its coefficients; real ones have about ten. Far more is a file made to
// keep the decoder busy.
constexpr int kMaxScans = 500;

struct Jpeg {
    explicit Jpeg(const PictureFile& f, RowSink* s) : input(f), sink(s) {
        cinfo.err = jpeg_std_error(&errors);
        errors.error_exit = ErrorExit;
        errors.emit_message = EmitMessage;
        errors.output_message = [](j_common_ptr) {};
        source.init_source = [](j_decompress_ptr) {};
        source.fill_input_buffer = Fill;
        source.skip_input_data = SkipInput;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = [](j_decompress_ptr) {};
        progress.progress_monitor = Progress;
    }
    ~Jpeg() { jpeg_destroy_decompress(&cinfo); }
    Jpeg(const Jpeg&) = delete;
    Jpeg& operator=(const Jpeg&) = delete;

    // After the setjmp: the library's own state may fail to come up.
    void Create() {
        jpeg_create_decompress(&cinfo);
        cinfo.client_data = this;
        cinfo.src = &source;
        cinfo.progress = &progress;
    }

    static Jpeg* Of(j_common_ptr c) { return static_cast<Jpeg*>(c->client_data); }
    static Jpeg* Of(j_decompress_ptr c) { return static_cast<Jpeg*>(c->client_data); }

    [[noreturn]] static void ErrorExit(j_common_ptr c) { std::longjmp(Of(c)->jump, 1); }

    // Warnings (level -1) of data that is lost end the decode: the library
    // would go on and fill the rest of the picture with grey or garbage.
    // Those after which it has every block it was given are shown. Trace
    // messages (0 and up) are dropped.
    static void EmitMessage(j_common_ptr c, int level) {
        if (level < 0 && LosesData(c->err->msg_code)) std::longjmp(Of(c)->jump, 1);
    }
    static bool LosesData(int code) {
        switch (code) {
        case JWRN_ADOBE_XFORM:     // an unknown colour transform: taken as none
        case JWRN_JFIF_MAJOR:      // a newer JFIF version
        case JWRN_NOT_SEQUENTIAL:  // odd scan parameters in a baseline file, which are not needed
        case JWRN_BOGUS_ICC:       // a colour profile we do not read
        // Bytes between the end of what a scan or restart interval holds and
        // the next marker (an encoder's padding, often before a restart
        // marker or the end): every block before them was decoded, and the
        // library passes over them to the marker. Data that is damaged
        // within an interval shows as its own warning (a premature end of
        // the segment, a bad code, a missing restart marker).
        case JWRN_EXTRANEOUS_DATA:
            return false;
        // JWRN_JPEG_EOF, JWRN_HIT_MARKER (premature end of a segment: zeros
        // put in), JWRN_HUFF_BAD_CODE and JWRN_ARITH_BAD_CODE (garbage:
        // zeros put in), JWRN_MUST_RESYNC (a restart marker lost: intervals
        // skipped or left empty), JWRN_BOGUS_PROGRESSION (scans that refine
        // what was never sent) and anything else.
        default:
            return true;
        }
    }

    static boolean Fill(j_decompress_ptr c) {
        Jpeg* j = Of(c);
        const uint8_t* bytes = nullptr;
        long got = j->input.Next(&bytes);
        if (got <= 0) {
            // The file ends (or cannot be read) before the picture does. The
            // warning ends the decode; the marker only keeps the library's
            // reading well-defined, as its own sources do.
            WARNMS(c, JWRN_JPEG_EOF);
            bytes = kEnd;
            got = 2;
        }
        j->source.next_input_byte = bytes;
        j->source.bytes_in_buffer = size_t(got);
        return TRUE;
    }

    static void SkipInput(j_decompress_ptr c, long n) {
        Jpeg* j = Of(c);
        if (n <= 0) return;
        if (size_t(n) <= j->source.bytes_in_buffer) {
            j->source.next_input_byte += n;
            j->source.bytes_in_buffer -= size_t(n);
            return;
        }
        // Past the chunk: the next read starts there (a skip past the end
        // of the file reads nothing and ends the decode).
        j->input.Seek(j->input.Offset() + (uint64_t(n) - j->source.bytes_in_buffer));
        j->source.bytes_in_buffer = 0;
    }

    // Called once for every row of blocks the library takes in, also while
    // jpeg_start_decompress reads all scans of a progressive file.
    static void Progress(j_common_ptr c) {
        Jpeg* j = Of(c);
        if ((j->sink && j->sink->Cancelled()) || j->cinfo.input_scan_number > kMaxScans)
            std::longjmp(j->jump, 1);
    }

    static constexpr JOCTET kEnd[2] = {0xFF, JPEG_EOI};

    FileCursor input;
    RowSink* sink;
    std::vector<JSAMPLE> samples, rgb;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
};

// The file's bytes in order, a window at a time, for a walk over them.
class ByteWalk {
public:
    explicit ByteWalk(const PictureFile& file) : in_(file) {}
    bool Get(uint8_t* c) {
        if (at_ == end_ && !Refill()) return false;
        *c = *at_++;
        return true;
    }
    void Skip(uint64_t n) {
        const uint64_t left = uint64_t(end_ - at_);
        if (n <= left) {
            at_ += n;
            return;
        }
        in_.Seek(in_.Offset() + (n - left));
        at_ = end_ = nullptr;
    }
    // Past the next 0xFF byte; false when the file has none left.
    bool PastNextFF() {
        for (;;) {
            if (at_ == end_ && !Refill()) return false;
            const void* ff = std::memchr(at_, 0xFF, size_t(end_ - at_));
            if (ff) {
                at_ = static_cast<const uint8_t*>(ff) + 1;
                return true;
            }
            at_ = end_;
        }
    }

private:
    bool Refill() {
        const long n = in_.Next(&at_);
        if (n <= 0) return false;
        end_ = at_ + n;
        return true;
    }

    FileCursor in_;
    const uint8_t *at_ = nullptr, *end_ = nullptr;
};

// The number of scans in the file, counted up to limit + 1, before any is
// decoded: a walk over its segments as the library reads them, each by its
// length, the coded data of a scan (and anything else between segments) up
// to the next marker that is neither a stuffed byte (0xFF 0x00) nor a
// restart marker. It ends at the end marker or the file's end; every step
// moves on by at least a byte.
int CountScans(const PictureFile& file, int limit) {
    constexpr uint8_t kSoi = 0xD8, kSos = 0xDA, kTem = 0x01;
    ByteWalk in(file);
    uint8_t c = 0, hi = 0, lo = 0;
    if (!in.Get(&c) || c != 0xFF || !in.Get(&c) || c != kSoi) return 0;
    int scans = 0;
    for (;;) {
        if (!in.PastNextFF()) return scans;
        do
            if (!in.Get(&c)) return scans;
        while (c == 0xFF);
        if (c == 0x00 || (c >= JPEG_RST0 && c <= JPEG_RST0 + 7) || c == kTem) continue;  // no segment
        if (c == JPEG_EOI || c == kSoi) return scans;  // the end, or a new start
        if (!in.Get(&hi) || !in.Get(&lo)) return scans;
        const unsigned length = unsigned(hi) << 8 | lo;
        if (length < 2) return scans;
        if (c == kSos && ++scans > limit) return scans;
        in.Skip(length - 2);
    }
}

// What the library holds for a file of several scans: the coefficients of
// every block of every component, at full size whatever the scale.
uint64_t CoefficientBytes(const jpeg_decompress_struct& c) {
    uint64_t bytes = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& k = c.comp_info[i];
        const uint64_t h = uint64_t(k.h_samp_factor), v = uint64_t(k.v_samp_factor);
        const uint64_t across = (k.width_in_blocks + h - 1) / h * h;
        const uint64_t down = (k.height_in_blocks + v - 1) / v * v;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

// Adobe's programs write CMYK inverted (0 is full ink) and mark the file
// with their APP14 segment; the library hands the values over as stored.
void CmykToRgb(const JSAMPLE* cmyk, size_t width, bool inverted, JSAMPLE* rgb) {
    for (size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        rgb[0] = JSAMPLE((c * k + 127) / 255);
        rgb[1] = JSAMPLE((m * k + 127) / 255);
        rgb[2] = JSAMPLE((y * k + 127) / 255);
    }
}

// The start marker alone: libjpeg passes over stray bytes before the first
// segment, and a file that gdk-pixbuf would take as a JPEG must not escape
// this reader's rules for damage and its shrink while reading.
bool Sniff(const uint8_t* head, size_t n) { return n >= 2 && head[0] == 0xFF && head[1] == 0xD8; }

bool Probe(const PictureFile& file, PictureInfo* info) {
    const auto j = std::make_unique<Jpeg>(file, nullptr);
    if (setjmp(j->jump)) return false;
    j->Create();
    jpeg_decompress_struct& c = j->cinfo;
    jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width == 0 || c.image_height == 0) return false;
    info->width = int(c.image_width);
    info->height = int(c.image_height);
    info->orientation = 1;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            info->orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    }
    return true;
}

bool Decode(const PictureFile& file, int wantW, int wantH, RowSink& sink) {
    const auto j = std::make_unique<Jpeg>(file, &sink);
    if (setjmp(j->jump)) return false;
    j->Create();
    jpeg_decompress_struct& c = j->cinfo;
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return false;

    const bool whole = jpeg_has_multiple_scans(&c);
    if (whole && CoefficientBytes(c) > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    // All scans are decoded before the first row: too many are refused
    // before the first.
    if (whole && CountScans(file, kMaxScans) > kMaxScans) return false;

    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The accurate transform and smooth chroma (the defaults) cost nothing
    // that shows: the time goes to the entropy decoding, and below 8/8 the
    // library's reduced transforms are the same for every method.
    c.dct_method = JDCT_ISLOW;
    c.do_fancy_upsampling = TRUE;
    // The scale is chosen before all scans of such a file are decoded.
    if (whole) sink.Settle(&wantW, &wantH);
    for (unsigned num = 1; num <= 8; ++num) {
        c.scale_num = num;
        c.scale_denom = 8;
        jpeg_calc_output_dimensions(&c);
        if (c.output_width >= JDIMENSION(wantW) && c.output_height >= JDIMENSION(wantH)) break;
    }
    // A picture of fewer than 8 pixels a side keeps its size at 7/8 too, but
    // every block of it would be resampled: its own size is read unscaled.
    if (c.scale_num != 8 && c.output_width == c.image_width && c.output_height == c.image_height) {
        c.scale_num = 8;
        jpeg_calc_output_dimensions(&c);
    }

    // The library's own limit: it refuses (it has no backing store) rather
    // than hold more.
    c.mem->max_memory_to_use = long(whole ? kWholeBudget : kStreamBudget);

    if (!jpeg_start_decompress(&c)) return false;
    const size_t width = c.output_width;
    j->samples.resize(width * size_t(c.output_components));
    if (cmyk) j->rgb.resize(width * 3);
    if (!sink.Begin(int(c.output_width), int(c.output_height))) return false;
    JSAMPROW row = j->samples.data();
    const int height = int(c.output_height);
    for (int y = 0; y < height;) {
        if (sink.Cancelled()) return false;
        // Rows the sink passes over (nearest neighbour) are skipped a run at
        // a time: the library then spares their transform, upsampling and
        // colour, and decodes only what the rows after them need. Never the
        // last row: a skip to the end would leave the rest of the data
        // unread, and unchecked.
        int run = 0;
        while (y + run < height - 1 && !sink.Wants()) {
            sink.Skip();
            ++run;
        }
        if (run > 0) {
            if (jpeg_skip_scanlines(&c, JDIMENSION(run)) != JDIMENSION(run)) return false;
            y += run;
            continue;
        }
        if (jpeg_read_scanlines(&c, &row, 1) != 1) return false;
        ++y;
        if (!sink.Wants()) {
            sink.Skip();
        } else if (cmyk) {
            CmykToRgb(row, width, c.saw_Adobe_marker, j->rgb.data());
            sink.Push(j->rgb.data());
        } else {
            sink.Push(row);
        }
    }
    // Reads on to the end marker: what comes before it must be whole too.
    return jpeg_finish_decompress(&c);
}

}  // namespace

const PictureReader kJpegReader{"jpeg", Sniff, Probe, Decode};

}  // namespace host::gui
