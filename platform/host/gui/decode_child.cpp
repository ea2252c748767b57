// One picture in a decode process of its own: walled in first, then its
// header read and sent, then at once decoded at the smallest size its reader
// shrinks to while it reads (so that the viewer opens its window meanwhile),
// then stretched to the size the viewer wants and sent as RGB rows.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "decode_failure.h"
#include "decode_process.h"
#include "decode_reply.h"
#include "decode_sandbox.h"
#include "gui_host.h"
#include "picture_headers.h"
#include "picture_stream.h"
#include "reader_pixbuf.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

void Send(const uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t sent = ::send(kChannelFd, data, n, MSG_NOSIGNAL);
        if (sent == ssize_t(n)) return;
        if (sent < 0 && errno == EINTR) continue;
        _exit(0);  // the viewer has gone
    }
}
void Send(const std::vector<uint8_t>& record) { Send(record.data(), record.size()); }

[[noreturn]] void Refuse(DecodeReason fallback) {
    const DecodeReason noted = TakeDecodeFailure();
    Send(FailedRecord(noted != DecodeReason::kNone ? noted : fallback));
    _exit(0);
}

// Why a reader that said nothing of its own failed: the file ended where
// it wanted more, or what it holds is broken.
DecodeReason NotWhole(const PictureFile& file) {
    return file.WantedPastEnd() ? DecodeReason::kCutShort : DecodeReason::kBroken;
}

// The viewer's want, once it has come.
struct Want {
    bool known = false;
    uint32_t width = 0, height = 0, quality = 1;
};

// Reads the want (blocking or not); ends the process when the viewer has
// closed its end or sent something else.
void ReadWant(Want* want, bool block) {
    if (want->known) return;
    if (!block) {
        pollfd p{kChannelFd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !p.revents) return;
    }
    uint8_t buffer[kMaxRecord];
    ssize_t n;
    do n = ::recv(kChannelFd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || !ParseWant(buffer, size_t(n), kMaxDecodeBytes / 4, &want->width, &want->height, &want->quality))
        _exit(0);
    want->known = true;
}

// Rows of any reader stretched to the wanted size as they come, into a
// picture of that size (as stored: before it is turned).
class LayoutSink : public RowSink {
public:
    LayoutSink(int width, int height, uint32_t quality) : width_(width), height_(height), quality_(quality) {}

    bool Begin(int width, int height) override {
        if (width < 1 || height < 1 || scaler_) return false;
        rgb.assign(size_t(width_) * size_t(height_) * 3, 0);
        scaler_ = std::make_unique<RowScaler>(width, height, width_, height_, quality_,
                                              [this](int y, const uint8_t* row) {
                                                  std::memcpy(&rgb[size_t(y) * size_t(width_) * 3], row,
                                                              size_t(width_) * 3);
                                              });
        return true;
    }
    bool Wants() const override { return scaler_ && scaler_->Wants(); }
    void Push(const uint8_t* row) override {
        if (scaler_) scaler_->Push(row);
    }
    void PushSame(const uint8_t* row) override {
        if (scaler_) scaler_->PushSame(row);
    }
    void Skip() override {
        if (scaler_) scaler_->Skip();
    }
    // The viewer waits for these rows: it stops the process itself.
    bool Cancelled() const override { return false; }
    bool Complete() const { return scaler_ && scaler_->Done(); }

    std::vector<uint8_t> rgb;

private:
    int width_, height_;
    uint32_t quality_;
    std::unique_ptr<RowScaler> scaler_;
};

// The least size a reader may shrink the picture to for the want.
ShrinkSize FloorOf(const PictureInfo& info, const Want& want) {
    return ShrinkFloor(info.width, info.height, int(want.width), int(want.height), want.quality);
}

// The early decode's sink: rows that come before the viewer's want are
// kept (up to kMaxBytes; then the decode waits for the want); once the
// want is known they go to a LayoutSink of the wanted size, and so do the
// rows after them. A decode that turns out smaller than the want needs
// (ShrinkFloor) is cancelled: the picture is then decoded anew for it.
class EarlySink : public RowSink {
public:
    static constexpr uint64_t kMaxBytes = uint64_t(16) << 20;
    // Rows of a decode smaller than this both ways are of no use to a load
    // (a reader that scales straight to the size it is asked for gives a
    // 1 x 1 picture here): such a decode stops at once.
    static constexpr int kMinSide = 64;
    // `quality`: what the want will most likely ask for.
    EarlySink(Want* want, const PictureInfo& info, uint32_t quality) : want_(want), info_(info) {
        const ShrinkSize least = ShrinkFloor(info.width, info.height, 1, 1, quality);
        sizeKnown_ = least.width == info.width && least.height == info.height;
    }

    // Where the shrink must be chosen for good, the want decides it; unless
    // the picture is decoded unshrunk whatever the want (nearest neighbour,
    // or a picture decoded whole for the filter in linear light).
    void Settle(int* wantW, int* wantH) override {
        if (sizeKnown_) {
            *wantW = info_.width;
            *wantH = info_.height;
            return;
        }
        ReadWant(want_, true);
        const ShrinkSize floor = FloorOf(info_, *want_);
        *wantW = floor.width;
        *wantH = floor.height;
    }

    bool Begin(int w, int h) override {
        if (w < 1 || h < 1 || (w < kMinSide && h < kMinSide)) {
            tooSmall_ = true;
            return false;
        }
        width_ = w;
        height_ = h;
        ReadWant(want_, false);
        return !want_->known || Layout();
    }
    bool Wants() const override { return !layout_ || layout_->Wants(); }
    void Push(const uint8_t* row) override {
        if (layout_) return layout_->Push(row);
        const size_t n = size_t(width_) * 3;
        kept_.insert(kept_.end(), row, row + n);
        // Full: the rest waits for the want.
        if (kept_.size() + n > kMaxBytes) {
            ReadWant(want_, true);
            Layout();
        }
    }
    void PushSame(const uint8_t* row) override {
        if (layout_) return layout_->PushSame(row);
        Push(row);
    }
    void Skip() override {
        if (layout_) layout_->Skip();
    }
    bool Cancelled() const override {
        if (!layout_ && !cancelled_ && ++rows_ % 16 == 0) {
            ReadWant(want_, false);
            // The check the readers call once a row is where the want is
            // seen; the sink is no const object. Before the first row (a
            // reader that reads the scans of a progressive file calls it
            // too) the decode's size is yet to come.
            if (want_->known && width_ > 0) const_cast<EarlySink*>(this)->Layout();
        }
        return cancelled_;
    }

    // After the decode: the rows stretched to the want (which is read now
    // if it has not come), or null when the decode was of no use.
    LayoutSink* Finish() {
        ReadWant(want_, true);
        if (!layout_ && !cancelled_ && width_ > 0) Layout();
        return layout_ && layout_->Complete() ? layout_.get() : nullptr;
    }
    // Whether the decode failed for its size only (too small to be of use,
    // or for the want), not for what the picture holds.
    bool ForItsSize() const { return cancelled_ || tooSmall_; }

private:
    // Starts the stretch to the want with what is kept; false (and
    // cancelled) when the decode is smaller than the want needs.
    bool Layout() {
        if (layout_ || cancelled_) return !cancelled_;
        const ShrinkSize floor = FloorOf(info_, *want_);
        if (width_ < floor.width || height_ < floor.height) {
            cancelled_ = true;
            std::vector<uint8_t>().swap(kept_);
            return false;
        }
        layout_ = std::make_unique<LayoutSink>(int(want_->width), int(want_->height), want_->quality);
        layout_->Begin(width_, height_);
        const size_t n = size_t(width_) * 3;
        for (size_t at = 0; at + n <= kept_.size(); at += n) {
            if (layout_->Wants()) layout_->Push(&kept_[at]);
            else layout_->Skip();
        }
        std::vector<uint8_t>().swap(kept_);
        return true;
    }

    Want* want_;
    PictureInfo info_;
    bool sizeKnown_ = false;  // the decode's size does not wait for the want
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> kept_;
    std::unique_ptr<LayoutSink> layout_;
    bool cancelled_ = false, tooSmall_ = false;
    mutable unsigned rows_ = 0;
};

void SendRows(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> record(kRowsHeader + kRowChunk);
    PutRowsHeader(record.data());
    for (size_t at = 0; at < rgb.size(); at += kRowChunk) {
        const size_t n = std::min(kRowChunk, rgb.size() - at);
        std::memcpy(record.data() + kRowsHeader, rgb.data() + at, n);
        Send(record.data(), kRowsHeader + n);
    }
}

// The picture's exchange, once walled in.
void Serve(const std::string& name, uint32_t quality);

}  // namespace

void ServePicture(const Walls& walls, int file, int channel, const std::string& name, uint32_t quality,
                  int parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    ::prctl(PR_SET_NAME, "korvane-decode");
    if (!WallIn(walls, file, channel, kMaxDecodeBytes)) _exit(1);
    Send(HelloRecord(uint32_t(::getpid())));
    try {
        Serve(name, quality);
    } catch (const std::bad_alloc&) {
        // The address space's cap, met by a reader of ours.
        Refuse(DecodeReason::kOverBudget);
    }
    _exit(0);
}

namespace {

void Serve(const std::string& name, uint32_t quality) {
    TakeDecodeFailure();
    const PictureFile picture(kPictureFd);
    SetPixbufName(name);
    // An ILBM whose header gives a side of 0 is a picture all the same for
    // the platform's probe, which then reports that size; the table's
    // readers take no such picture, and there is nothing to decode.
    BitMapHeader bmh{};
    if (ReadIlbmHeader(picture, &bmh) && (bmh.bmh_Width == 0 || bmh.bmh_Height == 0)) {
        Send(HeaderRecord(bmh.bmh_Width, bmh.bmh_Height, 1));
        Refuse(DecodeReason::kBroken);
    }
    const PictureReader* reader = FindAnyReader(picture);
    PictureInfo info;
    // A file that one of our readers knows by its first bytes is of its
    // format: a header that reader cannot read is broken (or cut short),
    // not unknown.
    if (!reader || !reader->Probe(picture, &info))
        Refuse(reader && reader != &kPixbufReader ? NotWhole(picture) : DecodeReason::kUnsupported);
    if (info.width < 1 || info.height < 1 || uint32_t(info.width) > kMaxSide || uint32_t(info.height) > kMaxSide)
        Refuse(DecodeReason::kUnsupported);
    const int orientation = info.orientation >= 1 && info.orientation <= 8 ? info.orientation : 1;
    Send(HeaderRecord(uint32_t(info.width), uint32_t(info.height), uint32_t(orientation)));

    // The early decode, while the viewer opens its window, for the scale
    // quality asked for at the start (the window's size is yet to come: the
    // decode shrinks as far as the quality lets it shrink for any want);
    // usually it is the only one.
    Want want;
    {
        EarlySink early(&want, info, quality);
        const ShrinkSize least = ShrinkFloor(info.width, info.height, 1, 1, quality);
        const bool whole = reader->Decode(picture, least.width, least.height, early);
        // A decode that failed, not merely for its size, is of a picture
        // that is broken (or refused) at any size.
        if (!whole && !early.ForItsSize()) Refuse(NotWhole(picture));
        if (whole) {
            if (LayoutSink* done = early.Finish()) {
                SendRows(done->rgb);
                _exit(0);
            }
        }
    }
    ReadWant(&want, true);
    TakeDecodeFailure();
    LayoutSink sink(int(want.width), int(want.height), want.quality);
    const ShrinkSize floor = FloorOf(info, want);
    const bool whole = reader->Decode(picture, floor.width, floor.height, sink);
    if (!whole || !sink.Complete()) Refuse(NotWhole(picture));
    SendRows(sink.rgb);
}

}  // namespace

}  // namespace host::gui
