// What the readers of the plain row formats of our own (BMP, TGA) share
// beside the file cursor: stored rows read a band at a time in the order
// they are shown (a bottom-up picture's rows backwards by offset), and the
// cursor's window kept over the bytes of packed rows that are decoded from
// the last to the first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture_stream.h"

namespace host::gui::raster {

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

// Every row of `rows`, turned to RGB by `convert` (whatever has
// Row(pixels, rgb)), into the sink.
template <class Converter>
bool PushConverted(StoredRows& rows, int width, int height, const Converter& convert, RowSink& sink) {
    std::vector<uint8_t> rgb(size_t(width) * 3);
    if (!sink.Begin(width, height)) return false;
    const uint8_t* row = nullptr;
    return PushRows(
        sink, height, [&](int y) { return (row = rows.Row(y)) != nullptr; },
        [&](int) {
            convert.Row(row, rgb.data());
            return rgb.data();
        });
}

// Puts the cursor at `start`, with the window over as much as it holds of
// the bytes before `end`, reaching back from there: so that the packed rows
// of a picture stored bottom-up, decoded from the last to the first, are
// read a window at a time and not a window a row. `loaded` keeps the range
// the window holds between calls.
struct Loaded {
    uint64_t from = 0, to = 0;
};
inline void SeekBackwards(FileCursor& c, uint64_t start, uint64_t end, uint64_t floor, Loaded* loaded) {
    if (end - start > FileCursor::kWindow) {
        // Longer than the window: read through it front to back.
        *loaded = Loaded{};
    } else if (start < loaded->from || end > loaded->to) {
        const uint64_t reach = end > floor + FileCursor::kWindow ? end - FileCursor::kWindow : floor;
        loaded->from = std::min(start, std::max(reach, floor));
        const size_t n = size_t(std::min<uint64_t>(FileCursor::kWindow, end - loaded->from));
        c.Seek(loaded->from);
        const uint8_t* ignored;
        loaded->to = c.Take(n, &ignored) ? loaded->from + n : loaded->from;
    }
    c.Seek(start);
}

}  // namespace host::gui::raster
