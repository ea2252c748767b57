// Stretches a picture that arrives row by row, top to bottom, to another
// size while it arrives, so that a decoder never needs the whole source
// picture in memory: only the destination rows still being filled (a few
// when shrinking) or the last few source rows, filtered to the destination
// width (when enlarging), are kept, besides one source row.
//
//   RowScaler s(srcW, srcH, destW, destH, quality, emit);
//   for each source row: s.Wants() ? s.Push(rgb) : s.Skip();
//
// Rows are 3 bytes a pixel (red, green, blue). `emit` gets every destination
// row exactly once, in order, as soon as it is complete.
//
// quality 0: nearest neighbour, sampled at the pixel centres; only the
// source rows that some destination row takes are wanted.
// quality 1: bilinear when enlarging, and the average over the area that a
// destination pixel covers when shrinking (so a big picture does not
// shimmer), each direction on its own.
// quality 2 and above: in linear light, each direction on its own, Lanczos-3
// when shrinking (widened by the shrink factor) and the Catmull-Rom cubic
// when enlarging, the pixels beyond the edges taken as copies of the edge
// pixels. Sharper than the area average and free of its aliasing on fine
// patterns, and a fine pattern of light and dark keeps its brightness (the
// bytes are sRGB: their plain mean is darker than what the eye sees). Costs
// about six multiplications a source pixel and colour when shrinking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace host::gui {

// A colour value laid over black at an opacity (both 0 to 255), rounded:
// what every reader does with a picture's transparency.
inline uint8_t OverBlack(unsigned value, unsigned alpha) { return static_cast<uint8_t>((value * alpha + 127) / 255); }

// A row of `width` pixels of `channels` bytes each as RGB: red, green and
// blue first (or one grey byte when channels is 1 or 2), alpha after them
// when `alpha` says the pixels have it, laid over black; other bytes are
// passed over. With 3 channels or more `rgb` may be `in` itself: the row
// is then turned in place.
inline void ToRgb(const uint8_t* in, size_t width, unsigned channels, bool alpha, uint8_t* rgb) {
    const unsigned colours = channels >= 3 ? 3 : 1;
    for (size_t x = 0; x < width; ++x, in += channels, rgb += 3) {
        const unsigned a = alpha ? in[colours] : 255;
        const unsigned r = in[0], g = in[colours == 3 ? 1 : 0], b = in[colours == 3 ? 2 : 0];
        rgb[0] = alpha ? OverBlack(r, a) : uint8_t(r);
        rgb[1] = alpha ? OverBlack(g, a) : uint8_t(g);
        rgb[2] = alpha ? OverBlack(b, a) : uint8_t(b);
    }
}

class RowScaler {
public:
    using Emit = std::function<void(int y, const uint8_t* rgb)>;

    // All four sizes at least 1. The quality is the scale quality asked for
    // (see above).
    RowScaler(int srcWidth, int srcHeight, int destWidth, int destHeight, uint32_t quality, Emit emit);
    // smooth: quality 1, else 0. For a bool only, so that a number of any
    // type is taken as the quality.
    template <typename Bool, typename = std::enable_if_t<std::is_same_v<Bool, bool>>>
    RowScaler(int srcWidth, int srcHeight, int destWidth, int destHeight, Bool smooth, Emit emit)
        : RowScaler(srcWidth, srcHeight, destWidth, destHeight, uint32_t(smooth ? 1 : 0), std::move(emit)) {}

    // Whether the next source row is needed; when not, Skip() it.
    bool Wants() const;
    void Push(const uint8_t* rgb);
    // The same as Push for a row whose pixels are those of the row pushed
    // just before it (a run of blank rows, say): its filtering across is
    // taken from that row, so such a row costs the destination's width,
    // not the source's.
    void PushSame(const uint8_t* rgb);
    void Skip();
    // True once every destination row has been emitted.
    bool Done() const { return nextDest_ == destHeight_; }

private:
    enum class Filter { Nearest, Smooth, Sharp };

    // The source pixels that make one destination pixel: `count` neighbours
    // from `first`, weighted by weight[at...].
    struct Taps {
        std::vector<int> first, count, at;
        std::vector<float> weight;
        int Last(int d) const { return first[size_t(d)] + count[size_t(d)] - 1; }
    };
    static Taps MakeTaps(int src, int dest);
    static Taps MakeSharpTaps(int src, int dest);
    static std::vector<int> Nearest(int src, int dest);

    void PushRow(const uint8_t* rgb, bool same);
    void FilterRow(const uint8_t* rgb, float* out);
    void EmitFloats(int dy, const float* row);
    float* Slot(int i) { return &rows_[size_t(i % slots_) * filtered_.size()]; }

    int srcWidth_, srcHeight_, destWidth_, destHeight_;
    Filter filter_;
    Emit emit_;
    int y_ = 0;         // the source row that comes next
    int nextDest_ = 0;  // the first destination row not yet emitted

    std::vector<int> nearestX_, nearestY_;
    Taps tapsX_, tapsY_;
    bool shrinkY_ = false;
    bool filtered_last_ = false;  // whether the row before was filtered across
    // Shrinking: the sums of the destination rows that are being filled, by
    // destination row. Enlarging: the filtered source rows that destination
    // rows still to come take, by source row. Slot(i) of `slots_`.
    std::vector<float> rows_;
    int slots_ = 1;
    std::vector<float> filtered_;
    // Sharp: the source row in linear light, the reds, then the greens,
    // then the blues.
    std::vector<float> linear_;
    std::vector<uint8_t> out_;
};

}  // namespace host::gui
