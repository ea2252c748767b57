#include "row_scaler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace host::gui {

namespace {

// The Lanczos window of three lobes.
double Lanczos3(double t) {
    t = std::fabs(t);
    if (t < 1e-12) return 1;
    if (t >= 3) return 0;
    const double a = 3.14159265358979323846 * t;
    return 3 * std::sin(a) * std::sin(a / 3) / (a * a);
}

// The cubic of Catmull and Rom: sharp, and with one small lobe only.
double CatmullRom(double t) {
    t = std::fabs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

struct Gamma {
    static constexpr int kSteps = 4096;
    float linear[256];  // by sRGB byte
    // By sRGB byte k: the linear light from which byte k + 1 is nearer in
    // sRGB than k, so that the way back rounds exactly.
    float above[255];
    // By linear light times kSteps: the byte there. The steps are finer than
    // the bytes are apart even near black, so at most one more byte begins
    // within a step.
    uint8_t start[kSteps];
    Gamma() {
        for (int k = 0; k < 256; ++k) linear[k] = static_cast<float>(SrgbToLinear(k / 255.0));
        for (int k = 0; k < 255; ++k) above[k] = static_cast<float>(SrgbToLinear((k + 0.5) / 255.0));
        for (int i = 0; i < kSteps; ++i)
            start[i] = static_cast<uint8_t>(std::upper_bound(above, above + 255, float(i) / kSteps) - above);
    }
    uint8_t ToSrgb(float v) const {
        // The filter's lobes may overshoot.
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        const int k = start[static_cast<int>(v * kSteps)];
        return static_cast<uint8_t>(k < 255 && v >= above[k] ? k + 1 : k);
    }
};

const Gamma& Curves() {
    static const Gamma gamma;
    return gamma;
}

// The sum of n weights times values. Eight sums of every eighth value,
// which the compiler makes two vectors of four that do not wait on each other.
float Dot(const float* w, int n, const float* v) {
    float s[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) s[j] += w[i + j] * v[i + j];
    for (; i < n; ++i) s[0] += w[i] * v[i];
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

}  // namespace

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

RowScaler::Taps RowScaler::MakeSharpTaps(int src, int dest) {
    Taps t;
    t.first.resize(size_t(dest));
    t.count.resize(size_t(dest));
    t.at.resize(size_t(dest));
    // Shrinking: Lanczos-3 widened by the shrink factor, so that it weighs
    // every source pixel under a destination pixel and under three of its
    // neighbours each way. Enlarging: the cubic; it rings less than Lanczos
    // at sharp edges, which small pictures (icons, drawings) have most.
    const bool shrink = src > dest;
    const double step = double(src) / dest, scale = shrink ? step : 1, radius = (shrink ? 3 : 2) * scale;
    std::vector<double> w;
    for (int d = 0; d < dest; ++d) {
        // The centre of destination pixel d, in source pixels.
        const double centre = (d + 0.5) * step - 0.5;
        // The source pixels strictly inside the filter's reach; those
        // beyond an edge count as the edge pixel.
        const int64_t lo = static_cast<int64_t>(std::floor(centre - radius)) + 1;
        const int64_t hi = static_cast<int64_t>(std::ceil(centre + radius)) - 1;
        const int first = static_cast<int>(std::clamp<int64_t>(lo, 0, src - 1));
        const int last = static_cast<int>(std::clamp<int64_t>(hi, 0, src - 1));
        w.assign(size_t(last - first + 1), 0.0);
        double sum = 0;
        for (int64_t x = lo; x <= hi; ++x) {
            const double u = (double(x) - centre) / scale, k = shrink ? Lanczos3(u) : CatmullRom(u);
            w[size_t(std::clamp<int64_t>(x, first, last) - first)] += k;
            sum += k;
        }
        t.first[size_t(d)] = first;
        t.count[size_t(d)] = last - first + 1;
        t.at[size_t(d)] = static_cast<int>(t.weight.size());
        for (double k : w) t.weight.push_back(static_cast<float>(k / sum));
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

RowScaler::RowScaler(int srcWidth, int srcHeight, int destWidth, int destHeight, uint32_t quality, Emit emit)
    : srcWidth_(srcWidth), srcHeight_(srcHeight), destWidth_(destWidth), destHeight_(destHeight),
      filter_(quality == 0 ? Filter::Nearest : quality == 1 ? Filter::Smooth : Filter::Sharp),
      emit_(std::move(emit)), out_(size_t(destWidth) * 3) {
    if (filter_ == Filter::Nearest) {
        nearestX_ = Nearest(srcWidth_, destWidth_);
        nearestY_ = Nearest(srcHeight_, destHeight_);
        return;
    }
    if (filter_ == Filter::Sharp) {
        tapsX_ = MakeSharpTaps(srcWidth_, destWidth_);
        tapsY_ = MakeSharpTaps(srcHeight_, destHeight_);
        linear_.resize(size_t(srcWidth_) * 3);
    } else {
        tapsX_ = MakeTaps(srcWidth_, destWidth_);
        tapsY_ = MakeTaps(srcHeight_, destHeight_);
    }
    shrinkY_ = srcHeight_ > destHeight_;
    // Shrinking, a sum is kept from a destination row's first source row to
    // its last: as many as overlap there at most. Enlarging, a destination
    // row takes its source rows at once.
    for (int d = 0, next = 0; d < destHeight_; ++d) {
        if (shrinkY_) {
            while (next < destHeight_ && tapsY_.first[size_t(next)] <= tapsY_.Last(d)) ++next;
            slots_ = std::max(slots_, next - d);
        } else {
            slots_ = std::max(slots_, tapsY_.count[size_t(d)]);
        }
    }
    filtered_.resize(size_t(destWidth_) * 3);
    rows_.assign(size_t(slots_) * filtered_.size(), 0.0f);
}

bool RowScaler::Wants() const {
    if (Done() || y_ >= srcHeight_) return false;
    return filter_ != Filter::Nearest || nearestY_[size_t(nextDest_)] == y_;
}

void RowScaler::Skip() {
    ++y_;
    filtered_last_ = false;
}

void RowScaler::FilterRow(const uint8_t* rgb, float* out) {
    if (filter_ == Filter::Sharp) {
        // Each source pixel is weighed several times: into linear light once,
        // each colour on its own, so that neighbours are weighed several at once.
        const float* curve = Curves().linear;
        const size_t w = size_t(srcWidth_);
        float *r = linear_.data(), *g = r + w, *b = g + w;
        for (size_t x = 0; x < w; ++x, rgb += 3) {
            r[x] = curve[rgb[0]];
            g[x] = curve[rgb[1]];
            b[x] = curve[rgb[2]];
        }
        for (int dx = 0; dx < destWidth_; ++dx) {
            const size_t first = size_t(tapsX_.first[size_t(dx)]);
            const float* k = &tapsX_.weight[size_t(tapsX_.at[size_t(dx)])];
            const int n = tapsX_.count[size_t(dx)];
            out[3 * dx] = Dot(k, n, r + first);
            out[3 * dx + 1] = Dot(k, n, g + first);
            out[3 * dx + 2] = Dot(k, n, b + first);
        }
        return;
    }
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
    if (filter_ == Filter::Sharp) {
        const Gamma& gamma = Curves();
        for (size_t i = 0; i < out_.size(); ++i) out_[i] = gamma.ToSrgb(row[i]);
    } else {
        for (size_t i = 0; i < out_.size(); ++i) {
            const float v = row[i] + 0.5f;
            out_[i] = static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
        }
    }
    emit_(dy, out_.data());
}

void RowScaler::Push(const uint8_t* rgb) { PushRow(rgb, false); }

void RowScaler::PushSame(const uint8_t* rgb) { PushRow(rgb, true); }

void RowScaler::PushRow(const uint8_t* rgb, bool same) {
    if (!Wants()) {
        Skip();
        return;
    }
    same = same && filtered_last_;
    filtered_last_ = filter_ != Filter::Nearest;
    const int y = y_++;
    if (filter_ == Filter::Nearest) {
        for (int dx = 0; dx < destWidth_; ++dx) {
            const uint8_t* p = rgb + size_t(nearestX_[size_t(dx)]) * 3;
            std::copy(p, p + 3, &out_[size_t(dx) * 3]);
        }
        while (nextDest_ < destHeight_ && nearestY_[size_t(nextDest_)] == y) emit_(nextDest_++, out_.data());
        return;
    }
    const size_t size = filtered_.size();
    if (shrinkY_) {
        // filtered_ still holds the row before.
        if (!same) FilterRow(rgb, filtered_.data());
        // Every destination row that this source row overlaps and that is
        // not yet complete takes its share; the last row it needs completes it.
        for (int dy = nextDest_; dy < destHeight_ && tapsY_.first[size_t(dy)] <= y; ++dy) {
            float* sum = Slot(dy);
            const float w = tapsY_.weight[size_t(tapsY_.at[size_t(dy)] + y - tapsY_.first[size_t(dy)])];
            for (size_t i = 0; i < size; ++i) sum[i] += w * filtered_[i];
            if (tapsY_.Last(dy) == y) {
                EmitFloats(dy, sum);
                std::fill(sum, sum + size, 0.0f);
                nextDest_ = dy + 1;
            }
        }
        return;
    }
    // Enlarging: keep this row beside the ones before it, and make every
    // destination row whose last source row this is.
    if (!same)
        FilterRow(rgb, Slot(y));
    else if (Slot(y) != Slot(y - 1))
        std::copy(Slot(y - 1), Slot(y - 1) + size, Slot(y));
    while (nextDest_ < destHeight_ && tapsY_.Last(nextDest_) == y) {
        const int dy = nextDest_++;
        const int first = tapsY_.first[size_t(dy)], n = tapsY_.count[size_t(dy)];
        const float* w = &tapsY_.weight[size_t(tapsY_.at[size_t(dy)])];
        if (n == 1) {
            EmitFloats(dy, Slot(first));
            continue;
        }
        const float* a = Slot(first);
        for (size_t i = 0; i < size; ++i) filtered_[i] = w[0] * a[i];
        for (int k = 1; k < n; ++k) {
            const float* b = Slot(first + k);
            for (size_t i = 0; i < size; ++i) filtered_[i] += w[k] * b[i];
        }
        EmitFloats(dy, filtered_.data());
    }
}

}  // namespace host::gui
