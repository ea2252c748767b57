// What the readers of the plain row formats of our own (BMP, TGA) share:
// a cursor that reads the file ahead a window at a time, stored rows read a
// band at a time in the order they are shown (a bottom-up picture's rows
// backwards by offset), and a window kept over the bytes of a packed row
// that is decoded out of order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture_stream.h"

namespace host::gui::raster {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The file from an offset on, read through a window: a Seek inside the
// window keeps it, Take hands out bytes from it.
class Cursor {
public:
    static constexpr size_t kWindow = 64 * 1024;

    explicit Cursor(const PictureFile& file, uint64_t offset = 0) : file_(&file), base_(offset) {}
    uint64_t Offset() const { return base_ + pos_; }
    void Seek(uint64_t offset) {
        if (offset >= base_ && offset - base_ <= len_) {
            pos_ = size_t(offset - base_);
        } else {
            base_ = offset;
            pos_ = len_ = 0;
        }
    }
    // The next n bytes (n <= kWindow), valid until the next call; false when
    // the file does not hold them.
    bool Take(size_t n, const uint8_t** bytes) {
        if (n > kWindow) return false;
        if (len_ - pos_ < n && (!Fill(n) || len_ - pos_ < n)) return false;
        *bytes = window_.get() + pos_;
        pos_ += n;
        return true;
    }

private:
    bool Fill(size_t n) {
        if (!window_) {
            window_.reset(new (std::nothrow) uint8_t[kWindow]);
            if (!window_) return false;
        }
        std::memmove(window_.get(), window_.get() + pos_, len_ - pos_);
        base_ += pos_;
        len_ -= pos_;
        pos_ = 0;
        while (len_ < n) {
            const long got = file_->ReadAt(base_ + len_, window_.get() + len_, kWindow - len_);
            if (got <= 0) return got == 0;
            len_ += size_t(got);
        }
        return true;
    }

    const PictureFile* file_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t base_;
    size_t pos_ = 0, len_ = 0;
};

// The rows of an uncompressed picture, `stride` bytes apart from `offset`
// on, of which `rowBytes` are pixels, read a band at a time and handed out
// in the order they are shown: from the last stored row to the first when
// `backwards` (a picture stored bottom-up).
class StoredRows {
public:
    StoredRows(const PictureFile& file, uint64_t offset, uint64_t stride, uint64_t rowBytes, int rows, bool backwards)
        : file_(file), offset_(offset), stride_(stride), rowBytes_(rowBytes), rows_(rows), backwards_(backwards) {}

    // Whether the file holds every row (the last one's padding may lack).
    bool Whole() const { return offset_ + stride_ * uint64_t(rows_ - 1) + rowBytes_ <= file_.Size(); }
    // The pixels of the i-th row shown, or null on a read error.
    const uint8_t* Row(int i) {
        const int s = backwards_ ? rows_ - 1 - i : i;
        if (s < lo_ || s >= hi_) {
            if (band_.empty()) {
                const uint64_t fit = std::max<uint64_t>(1, kBand / stride_);
                bandRows_ = int(std::min<uint64_t>(fit, uint64_t(rows_)));
                band_.resize(size_t(stride_) * size_t(bandRows_));
            }
            if (backwards_) {
                hi_ = s + 1;
                lo_ = std::max(0, hi_ - bandRows_);
            } else {
                lo_ = s;
                hi_ = std::min(rows_, lo_ + bandRows_);
            }
            const uint64_t bytes = stride_ * uint64_t(hi_ - lo_ - 1) + rowBytes_;
            if (!file_.ReadExact(offset_ + stride_ * uint64_t(lo_), band_.data(), size_t(bytes))) {
                lo_ = hi_ = 0;
                return nullptr;
            }
        }
        return &band_[size_t(stride_) * size_t(s - lo_)];
    }

private:
    static constexpr uint64_t kBand = uint64_t(4) << 20;

    const PictureFile& file_;
    uint64_t offset_, stride_, rowBytes_;
    int rows_;
    bool backwards_;
    int lo_ = 0, hi_ = 0, bandRows_ = 0;  // the stored rows in band_
    std::vector<uint8_t> band_;
};

// Puts the cursor at `start`, with the window over as much as it holds of
// the bytes before `end`, reaching back from there: so that the packed rows
// of a picture stored bottom-up, decoded from the last to the first, are
// read a window at a time and not a window a row. `loaded` keeps the range
// the window holds between calls.
struct Loaded {
    uint64_t from = 0, to = 0;
};
inline void SeekBackwards(Cursor& c, uint64_t start, uint64_t end, uint64_t floor, Loaded* loaded) {
    if (end - start > Cursor::kWindow) {
        // Longer than the window: read through it front to back.
        *loaded = Loaded{};
    } else if (start < loaded->from || end > loaded->to) {
        const uint64_t reach = end > floor + Cursor::kWindow ? end - Cursor::kWindow : floor;
        loaded->from = std::min(start, std::max(reach, floor));
        const size_t n = size_t(std::min<uint64_t>(Cursor::kWindow, end - loaded->from));
        c.Seek(loaded->from);
        const uint8_t* ignored;
        loaded->to = c.Take(n, &ignored) ? loaded->from + n : loaded->from;
    }
    c.Seek(start);
}

// Hands the sink `rows` rows: for each, stops once it is cancelled, has
// `read(y)` do the row's work (false: the picture is broken), then pushes
// the row `make(y)` gives if the sink wants it, else skips it.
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

}  // namespace host::gui::raster
