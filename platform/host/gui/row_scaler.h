// Stretches a picture that arrives row by row, top to bottom, to another
// size while it arrives, so that a decoder never needs the whole source
// picture in memory: only the destination rows still being filled (at most
// two when shrinking) or the last two source rows (when enlarging) are kept.
//
//   RowScaler s(srcW, srcH, destW, destH, smooth, emit);
//   for each source row: s.Wants() ? s.Push(rgb) : s.Skip();
//
// Rows are 3 bytes a pixel (red, green, blue). `emit` gets every destination
// row exactly once, in order, as soon as it is complete.
//
// smooth false: nearest neighbour, sampled at the pixel centres; only the
// source rows that some destination row takes are wanted.
// smooth true: bilinear when enlarging, and the average over the area that a
// destination pixel covers when shrinking (so a big picture does not
// shimmer), each direction on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace host::gui {

class RowScaler {
public:
    using Emit = std::function<void(int y, const uint8_t* rgb)>;

    // All four sizes at least 1.
    RowScaler(int srcWidth, int srcHeight, int destWidth, int destHeight, bool smooth, Emit emit);

    // Whether the next source row is needed; when not, Skip() it.
    bool Wants() const;
    void Push(const uint8_t* rgb);
    void Skip();
    // True once every destination row has been emitted.
    bool Done() const { return nextDest_ == destHeight_; }

private:
    // The source pixels that make one destination pixel: `count` neighbours
    // from `first`, weighted by weight[at...].
    struct Taps {
        std::vector<int> first, count, at;
        std::vector<float> weight;
        int Last(int d) const { return first[d] + count[d] - 1; }
    };
    static Taps MakeTaps(int src, int dest);
    static std::vector<int> Nearest(int src, int dest);

    void Filter(const uint8_t* rgb, float* out) const;
    void EmitFloats(int dy, const float* row);

    int srcWidth_, srcHeight_, destWidth_, destHeight_;
    bool smooth_;
    Emit emit_;
    int y_ = 0;         // the source row that comes next
    int nextDest_ = 0;  // the first destination row not yet emitted

    std::vector<int> nearestX_, nearestY_;
    Taps tapsX_, tapsY_;
    bool shrinkY_ = false;
    // Shrinking: the sums of the (at most two) destination rows that are
    // being filled, by destination row parity. Enlarging: the filtered
    // source rows y-1 and y, by source row parity.
    std::vector<float> rows_[2];
    std::vector<float> filtered_;
    std::vector<uint8_t> out_;
};

}  // namespace host::gui
