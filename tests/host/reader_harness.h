// What the tests of the streaming readers share: a sink that keeps the rows
// it gets, and the same stretch applied to a picture that a format's library
// decoded whole, so that a reader's rows can be compared with its library's
// own reading of the same file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "picture_stream.h"
#include "row_scaler.h"

namespace reader_test {

// An RGB picture, 3 bytes a pixel, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Stretches the rows a reader pushes to destW x destH, as the viewer does,
// and keeps the result. `cancelAfter` rows into the decode it reports a
// break (-1: never).
class CaptureSink : public host::gui::RowSink {
public:
    CaptureSink(int destW, int destH, bool smooth, int cancelAfter = -1)
        : destW_(destW), destH_(destH), smooth_(smooth), cancelAfter_(cancelAfter) {}

    bool Begin(int width, int height) override {
        ++begins;
        decodedW = width;
        decodedH = height;
        if (width < 1 || height < 1) return false;
        image.width = destW_;
        image.height = destH_;
        image.rgb.assign(size_t(destW_) * size_t(destH_) * 3, 0);
        scaler_ = std::make_unique<host::gui::RowScaler>(
            width, height, destW_, destH_, smooth_, [this](int y, const uint8_t* row) {
                std::copy(row, row + size_t(destW_) * 3, &image.rgb[size_t(y) * size_t(destW_) * 3]);
            });
        return true;
    }
    bool Wants() const override { return scaler_ && scaler_->Wants(); }
    void Push(const uint8_t* rgb) override {
        ++rows;
        scaler_->Push(rgb);
    }
    void Skip() override {
        ++rows;
        scaler_->Skip();
    }
    bool Cancelled() const override { return cancelAfter_ >= 0 && rows >= cancelAfter_; }
    // Every destination row arrived.
    bool Complete() const { return scaler_ && scaler_->Done(); }

    Image image;
    int decodedW = 0, decodedH = 0, begins = 0, rows = 0;

private:
    int destW_, destH_;
    bool smooth_;
    int cancelAfter_;
    std::unique_ptr<host::gui::RowScaler> scaler_;
};

// The same stretch of a whole picture.
inline Image Scale(const Image& src, int destW, int destH, bool smooth) {
    Image out;
    out.width = destW;
    out.height = destH;
    out.rgb.assign(size_t(destW) * size_t(destH) * 3, 0);
    host::gui::RowScaler s(src.width, src.height, destW, destH, smooth, [&](int y, const uint8_t* row) {
        std::copy(row, row + size_t(destW) * 3, &out.rgb[size_t(y) * size_t(destW) * 3]);
    });
    for (int y = 0; y < src.height; ++y) s.Wants() ? s.Push(src.At(0, y)) : s.Skip();
    return out;
}

// The largest difference of any channel between two pictures of one size
// (256 when the sizes differ), and the mean difference.
inline int MaxDifference(const Image& a, const Image& b, double* mean = nullptr) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        worst = d > worst ? d : worst;
        sum += d;
    }
    if (mean) *mean = a.rgb.empty() ? 0 : sum / double(a.rgb.size());
    return worst;
}

}  // namespace reader_test
