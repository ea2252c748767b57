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

// Keeps every row of the early decode, if the whole of it is small, and
// gives up as soon as the viewer's want shows the rows would be too few.
class KeepSink : public RowSink {
public:
    static constexpr uint64_t kMaxBytes = uint64_t(16) << 20;
    // Rows of a decode smaller than this both ways are of no use to a load
    // (a reader that scales straight to the size it is asked for gives a
    // 1 x 1 picture here): such a decode stops at once.
    static constexpr int kMinSide = 64;
    explicit KeepSink(Want* want) : want_(want) {}
    bool Begin(int w, int h) override {
        const bool kept = (w >= kMinSide || h >= kMinSide) && w >= 1 && h >= 1 &&
                          uint64_t(w) * uint64_t(h) * 3 <= kMaxBytes;
        if (!kept) return false;
        width = w;
        height = h;
        rgb.reserve(size_t(w) * size_t(h) * 3);
        return true;
    }
    bool Wants() const override { return true; }
    void Push(const uint8_t* row) override { rgb.insert(rgb.end(), row, row + size_t(width) * 3); }
    void Skip() override {}
    bool Cancelled() const override {
        if (++rows_ % 16 == 0) ReadWant(want_, false);
        return want_->known && !Enough();
    }
    bool Enough() const { return uint32_t(width) >= want_->width && uint32_t(height) >= want_->height; }
    bool Complete() const { return width > 0 && rgb.size() == size_t(width) * size_t(height) * 3; }

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

private:
    Want* want_;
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

}  // namespace

void ServePicture(int file, int channel, const std::string& name, int parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    ::prctl(PR_SET_NAME, "korvane-decode");
    if (!WallIn(file, channel, kMaxDecodeBytes)) _exit(1);
    Send(HelloRecord(uint32_t(::getpid())));

    TakeDecodeFailure();
    const PictureFile picture(kPictureFd);
    SetPixbufName(name);
    const PictureReader* reader = FindAnyReader(picture);
    PictureInfo info;
    if (!reader || !reader->Probe(picture, &info)) {
        // An ILBM whose header gives a side of 0 is a picture all the same
        // for the platform's probe, which then reports that size; it has
        // nothing to decode.
        BitMapHeader bmh{};
        if (reader != &kIlbmReader || !ReadIlbmHeader(picture, &bmh) || (bmh.bmh_Width && bmh.bmh_Height))
            Refuse(DecodeReason::kUnsupported);
        Send(HeaderRecord(bmh.bmh_Width, bmh.bmh_Height, 1));
        Refuse(DecodeReason::kBroken);
    }
    if (info.width < 1 || info.height < 1 || uint32_t(info.width) > kMaxSide || uint32_t(info.height) > kMaxSide)
        Refuse(DecodeReason::kUnsupported);
    const int orientation = info.orientation >= 1 && info.orientation <= 8 ? info.orientation : 1;
    Send(HeaderRecord(uint32_t(info.width), uint32_t(info.height), uint32_t(orientation)));

    // The early decode, while the viewer opens its window.
    Want want;
    auto keep = std::make_unique<KeepSink>(&want);
    const bool kept = reader->Decode(picture, 1, 1, *keep) && keep->Complete();
    ReadWant(&want, true);
    LayoutSink sink(int(want.width), int(want.height), want.quality);
    bool whole = false;
    TakeDecodeFailure();
    if (kept && keep->Enough()) {
        whole = sink.Begin(keep->width, keep->height);
        for (int y = 0; whole && y < keep->height; ++y) {
            if (sink.Wants()) sink.Push(&keep->rgb[size_t(y) * size_t(keep->width) * 3]);
            else sink.Skip();
        }
        keep.reset();
    } else {
        keep.reset();
        whole = reader->Decode(picture, int(want.width), int(want.height), sink);
    }
    if (!whole || !sink.Complete()) Refuse(DecodeReason::kBroken);
    SendRows(sink.rgb);
    _exit(0);
}

}  // namespace host::gui
