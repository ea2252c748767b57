// Decodes one picture through Korvane's own reader table (our readers in
// their order, gdk-pixbuf last) in this process, and writes it as a binary
// PPM: at the picture's own size, or stretched to a given size at a given
// scale quality the way the decode process stretches it. When the picture
// is refused, says why as the viewer is told.
//   picture_decode [--process] IN OUT.ppm [WIDTH HEIGHT [QUALITY]]
// Prints "READER WIDTH x HEIGHT" of the file (as stored) on success, or
// "READER refused: REASON" and exits 1. With --process the picture goes
// through a decode process as the viewer's does (its walls and limits, the
// early decode, the hand-back), and READER is "process".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_client.h"
#include "decode_failure.h"
#include "decode_process.h"
#include "decode_reply.h"
#include "gui_host.h"
#include "host.h"
#include "picture_stream.h"
#include "reader_pixbuf.h"
#include "row_scaler.h"

namespace {

using namespace host::gui;

// The rows, kept as they come (want 0: at the size the reader decodes at),
// or stretched to the wanted size.
class KeepSink : public RowSink {
public:
    KeepSink(int w, int h, uint32_t quality) : wantW_(w), wantH_(h), quality_(quality) {}

    bool Begin(int w, int h) override {
        if (w < 1 || h < 1 || began_) return false;
        began_ = true;
        width = wantW_ ? wantW_ : w;
        height = wantH_ ? wantH_ : h;
        rgb.assign(size_t(width) * size_t(height) * 3, 0);
        scaler_ = std::make_unique<RowScaler>(w, h, width, height, quality_, [this](int y, const uint8_t* row) {
            std::memcpy(&rgb[size_t(y) * size_t(width) * 3], row, size_t(width) * 3);
            ++emitted_;
        });
        return true;
    }
    bool Wants() const override { return scaler_->Wants(); }
    void Push(const uint8_t* row) override { scaler_->Push(row); }
    void Skip() override { scaler_->Skip(); }
    bool Cancelled() const override { return false; }
    bool Complete() const { return scaler_ && emitted_ == height; }

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

private:
    int wantW_, wantH_;
    uint32_t quality_;
    bool began_ = false;
    int emitted_ = 0;
    std::unique_ptr<RowScaler> scaler_;
};

// The reason the decode process would send: the reader's own, else whether
// the file ended where the reader wanted more.
DecodeReason Why(const PictureFile& file, DecodeReason fallback) {
    const DecodeReason noted = TakeDecodeFailure();
    if (noted != DecodeReason::kNone) return noted;
    return fallback != DecodeReason::kNone ? fallback
                                           : (file.WantedPastEnd() ? DecodeReason::kCutShort : DecodeReason::kBroken);
}

int Refuse(const char* reader, DecodeReason reason) {
    std::printf("%s refused: %s\n", reader, DecodeReasonText(reason));
    return 1;
}

bool WritePpm(const char* path, int width, int height, const std::vector<uint8_t>& rgb) {
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), out);
    return std::fclose(out) == 0;
}

// The arguments of a decode through a decode process, for its entry.
int g_argc;
char** g_argv;

int ThroughProcess() {
    const int fd = ::open(g_argv[0], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(g_argv[0]);
        return 2;
    }
    const uint32_t quality = g_argc == 5 ? uint32_t(std::atoi(g_argv[4])) : 1;
    const auto session = DecodeSession::Start(Decoder::Opened(), fd, g_argv[0], quality);
    int w = 0, h = 0, orientation = 1;
    std::vector<uint8_t> rgb;
    bool ok = session->Header(&w, &h, &orientation);
    const int wantW = g_argc >= 4 ? std::atoi(g_argv[2]) : w, wantH = g_argc >= 4 ? std::atoi(g_argv[3]) : h;
    // What the viewer may ask for at most (a window's worth); a bigger
    // want is refused on this side, with no reason from the process.
    if (ok && uint64_t(wantW) * uint64_t(wantH) * 3 > kMaxDecodeBytes / 4) {
        std::printf("process: %d x %d is more than a viewer asks for; give a smaller WIDTH HEIGHT\n", wantW, wantH);
        ::close(fd);
        return 3;
    }
    ok = ok && session->Rows(wantW, wantH, quality, &rgb);
    ::close(fd);
    if (!ok) return Refuse("process", session->Reason());
    if (!WritePpm(g_argv[1], wantW, wantH, rgb)) return 2;
    std::printf("process %d x %d\n", w, h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--process") == 0) {
        g_argc = argc - 2;
        g_argv = argv + 2;
        if (g_argc != 2 && g_argc != 4 && g_argc != 5) return 2;
        const host::Program program = {{}, ThroughProcess, {&host::kExec, &host::kDecoder}};
        return host::Run(program, 1, argv);
    }
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: picture_decode [--process] IN OUT.ppm [WIDTH HEIGHT [QUALITY]]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 2;
    }
    const PictureFile file(fd);
    SetPixbufName(argv[1]);
    TakeDecodeFailure();
    const PictureReader* reader = FindAnyReader(file);
    PictureInfo info;
    if (!reader) return Refuse("-", DecodeReason::kUnsupported);
    if (!reader->Probe(file, &info))
        return Refuse(reader->name,
                      Why(file, reader == &kPixbufReader ? DecodeReason::kUnsupported : DecodeReason::kNone));
    if (info.width < 1 || info.height < 1 || uint32_t(info.width) > kMaxSide || uint32_t(info.height) > kMaxSide)
        return Refuse(reader->name, DecodeReason::kUnsupported);
    const int wantW = argc >= 5 ? std::atoi(argv[3]) : 0, wantH = argc >= 5 ? std::atoi(argv[4]) : 0;
    const uint32_t quality = argc == 6 ? uint32_t(std::atoi(argv[5])) : 1;
    if (argc >= 5 && (wantW < 1 || wantH < 1)) return 2;
    KeepSink sink(wantW, wantH, quality);
    // As the viewer's decode asks: shrunk while read only as far as the
    // scale quality allows.
    const ShrinkSize floor = wantW ? ShrinkFloor(info.width, info.height, wantW, wantH, quality)
                                   : ShrinkSize{info.width, info.height};
    const bool whole = reader->Decode(file, floor.width, floor.height, sink);
    if (!whole || !sink.Complete()) return Refuse(reader->name, Why(file, DecodeReason::kNone));
    if (!WritePpm(argv[2], sink.width, sink.height, sink.rgb)) return 2;
    std::printf("%s %d x %d\n", reader->name, info.width, info.height);
    ::close(fd);
    return 0;
}
