// libFuzzer target over the table of picture readers (JPEG, PNG, camera RAW,
// TIFF, GIF, WebP, HEIF, AVIF, IFF ILBM, BMP, TGA): whatever the input,
// the reader its first bytes choose probes it and decodes it into a sink
// that stretches to 160 x 125 as the viewer does. A reader must not crash,
// must call Begin at most once and before any row, must never push more
// rows than the size it began with, and must stop when the sink says so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "memory_file.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class Sink : public host::gui::RowSink {
public:
    explicit Sink(bool smooth, int cancelAfter) : smooth_(smooth), cancelAfter_(cancelAfter) {}
    bool Begin(int width, int height) override {
        check(begins_++ == 0 && rows_ == 0);
        check(width >= 1 && height >= 1 && width <= 65535 && height <= 65535);
        height_ = height;
        scaler_ = std::make_unique<host::gui::RowScaler>(width, height, 160, 125, smooth_, [](int, const uint8_t*) {});
        return true;
    }
    bool Wants() const override { return scaler_ && scaler_->Wants(); }
    void Push(const uint8_t* rgb) override {
        check(scaler_ && rows_ < height_);
        ++rows_;
        scaler_->Push(rgb);
    }
    void PushSame(const uint8_t* rgb) override {
        check(scaler_ && rows_ < height_);
        ++rows_;
        scaler_->PushSame(rgb);
    }
    void Skip() override {
        check(scaler_ && rows_ < height_);
        ++rows_;
        scaler_->Skip();
    }
    bool Cancelled() const override { return cancelAfter_ >= 0 && rows_ >= cancelAfter_; }

private:
    bool smooth_;
    int cancelAfter_;
    int begins_ = 0, rows_ = 0, height_ = 0;
    std::unique_ptr<host::gui::RowScaler> scaler_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const host::gui::PictureFile file(fuzz::MemoryFile(data, size));
    const host::gui::PictureReader* reader = host::gui::FindReader(file);
    if (!reader) return 0;
    host::gui::PictureInfo info;
    if (!reader->Probe(file, &info)) return 0;
    check(info.width >= 1 && info.height >= 1 && info.width <= 65535 && info.height <= 65535);
    check(info.orientation >= 1 && info.orientation <= 8);
    // The last byte picks nearest neighbour or smooth, and whether the sink
    // asks the reader to stop early. Each is decoded at the least size the
    // viewer's decode lets the reader shrink to: nearest neighbour's at the
    // picture's own.
    const std::uint8_t knob = size ? data[size - 1] : 0;
    const bool smooth = knob & 1;
    Sink sink(smooth, (knob & 2) ? knob >> 2 : -1);
    const host::gui::ShrinkSize floor = host::gui::ShrinkFloor(info.width, info.height, 160, 125, smooth ? 1 : 0);
    reader->Decode(file, floor.width, floor.height, sink);
    return 0;
}
