#include "row_scaler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace host::gui {

RowScaler::Taps RowScaler::MakeTaps(int src, int dest) {
    Taps t;
    t.first.resize(size_t(dest));
    t.count.resize(size_t(dest));
    t.at.resize(size_t(dest));
    for (int d = 0; d < dest; ++d) {
        t.at[size_t(d)] = static_cast<int>(t.weight.size());
        if (src > dest) {
            // Destination pixel d covers [d*src, (d+1)*src) in units of
            // 1/dest source pixels; source pixel x covers [x*dest, (x+1)*dest).
            // Whole numbers, so the weights of a pixel add up exactly and
            // no row can belong to more than two destination rows.
            const uint64_t lo = uint64_t(d) * uint64_t(src), hi = lo + uint64_t(src);
            const int first = static_cast<int>(lo / uint64_t(dest));
            const int last = static_cast<int>((hi - 1) / uint64_t(dest));
            for (int x = first; x <= last; ++x) {
                const uint64_t from = std::max(lo, uint64_t(x) * uint64_t(dest));
                const uint64_t to = std::min(hi, uint64_t(x + 1) * uint64_t(dest));
                t.weight.push_back(static_cast<float>(double(to - from) / double(src)));
            }
            t.first[size_t(d)] = first;
            t.count[size_t(d)] = last - first + 1;
        } else {
            // The centre of destination pixel d, in source pixels, between
            // the centres of two source pixels.
            const double s = (d + 0.5) * src / dest - 0.5;
            const int x0 = s <= 0 ? 0 : static_cast<int>(std::floor(s));
            const double f = s <= 0 ? 0 : s - x0;
            t.first[size_t(d)] = std::min(x0, src - 1);
            if (x0 >= src - 1 || f < 1e-9) {
                t.count[size_t(d)] = 1;
                t.weight.push_back(1.0f);
            } else {
                t.count[size_t(d)] = 2;
                t.weight.push_back(static_cast<float>(1 - f));
                t.weight.push_back(static_cast<float>(f));
            }
        }
    }
    return t;
}

std::vector<int> RowScaler::Nearest(int src, int dest) {
    std::vector<int> map(static_cast<size_t>(dest));
    for (int d = 0; d < dest; ++d) {
        // The source pixel under the centre of destination pixel d.
        const uint64_t x = ((2 * uint64_t(d) + 1) * uint64_t(src)) / (2 * uint64_t(dest));
        map[size_t(d)] = static_cast<int>(std::min<uint64_t>(x, uint64_t(src - 1)));
    }
    return map;
}

RowScaler::RowScaler(int srcWidth, int srcHeight, int destWidth, int destHeight, bool smooth, Emit emit)
    : srcWidth_(srcWidth), srcHeight_(srcHeight), destWidth_(destWidth), destHeight_(destHeight), smooth_(smooth),
      emit_(std::move(emit)), out_(size_t(destWidth) * 3) {
    if (!smooth_) {
        nearestX_ = Nearest(srcWidth_, destWidth_);
        nearestY_ = Nearest(srcHeight_, destHeight_);
        return;
    }
    tapsX_ = MakeTaps(srcWidth_, destWidth_);
    tapsY_ = MakeTaps(srcHeight_, destHeight_);
    shrinkY_ = srcHeight_ > destHeight_;
    for (auto& r : rows_) r.assign(size_t(destWidth_) * 3, 0.0f);
    filtered_.resize(size_t(destWidth_) * 3);
}

bool RowScaler::Wants() const {
    if (Done() || y_ >= srcHeight_) return false;
    return smooth_ || nearestY_[size_t(nextDest_)] == y_;
}

void RowScaler::Skip() { ++y_; }

void RowScaler::Filter(const uint8_t* rgb, float* out) const {
    for (int dx = 0; dx < destWidth_; ++dx) {
        const int first = tapsX_.first[size_t(dx)], n = tapsX_.count[size_t(dx)];
        const float* w = &tapsX_.weight[size_t(tapsX_.at[size_t(dx)])];
        const uint8_t* p = rgb + size_t(first) * 3;
        float r = w[0] * p[0], g = w[0] * p[1], b = w[0] * p[2];
        if (n > 1) {
            // Shrinking, all pixels but the two at the edges weigh the same:
            // they are summed first and weighed once.
            unsigned ri = 0, gi = 0, bi = 0;
            const uint8_t* q = p + 3;
            for (int i = 1; i < n - 1; ++i, q += 3) {
                ri += q[0];
                gi += q[1];
                bi += q[2];
            }
            const float inner = n > 2 ? w[1] : 0, last = w[n - 1];
            r += inner * float(ri) + last * q[0];
            g += inner * float(gi) + last * q[1];
            b += inner * float(bi) + last * q[2];
        }
        out[3 * dx] = r;
        out[3 * dx + 1] = g;
        out[3 * dx + 2] = b;
    }
}

void RowScaler::EmitFloats(int dy, const float* row) {
    for (size_t i = 0; i < out_.size(); ++i) {
        const float v = row[i] + 0.5f;
        out_[i] = static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
    }
    emit_(dy, out_.data());
}

void RowScaler::Push(const uint8_t* rgb) {
    if (!Wants()) {
        Skip();
        return;
    }
    const int y = y_++;
    if (!smooth_) {
        for (int dx = 0; dx < destWidth_; ++dx) {
            const uint8_t* p = rgb + size_t(nearestX_[size_t(dx)]) * 3;
            std::copy(p, p + 3, &out_[size_t(dx) * 3]);
        }
        while (nextDest_ < destHeight_ && nearestY_[size_t(nextDest_)] == y) emit_(nextDest_++, out_.data());
        return;
    }
    if (shrinkY_) {
        Filter(rgb, filtered_.data());
        // Every destination row that this source row overlaps and that is
        // not yet complete takes its share; the last row it needs completes it.
        for (int dy = nextDest_; dy < destHeight_ && tapsY_.first[size_t(dy)] <= y; ++dy) {
            std::vector<float>& sum = rows_[dy & 1];
            const float w = tapsY_.weight[size_t(tapsY_.at[size_t(dy)] + y - tapsY_.first[size_t(dy)])];
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += w * filtered_[i];
            if (tapsY_.Last(dy) == y) {
                EmitFloats(dy, sum.data());
                std::fill(sum.begin(), sum.end(), 0.0f);
                nextDest_ = dy + 1;
            }
        }
        return;
    }
    // Enlarging: keep this row beside the one before it, and make every
    // destination row whose last source row this is.
    Filter(rgb, rows_[y & 1].data());
    while (nextDest_ < destHeight_ && tapsY_.Last(nextDest_) == y) {
        const int dy = nextDest_++;
        const int first = tapsY_.first[size_t(dy)];
        const float* w = &tapsY_.weight[size_t(tapsY_.at[size_t(dy)])];
        if (tapsY_.count[size_t(dy)] == 1) {
            EmitFloats(dy, rows_[first & 1].data());
            continue;
        }
        const std::vector<float>& a = rows_[first & 1];
        const std::vector<float>& b = rows_[(first + 1) & 1];
        for (size_t i = 0; i < filtered_.size(); ++i) filtered_[i] = w[0] * a[i] + w[1] * b[i];
        EmitFloats(dy, filtered_.data());
    }
}

}  // namespace host::gui
