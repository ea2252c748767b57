// Decodes one picture with the streaming reader of its format into a
// 160 x 125 smooth stretch, as the viewer shows it, and writes the result as
// a binary PPM when given a second path.
//   picture_reader_bench in.png [out.ppm]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "picture_stream.h"
#include "row_scaler.h"

namespace {

// Decodes one picture file into a fixed 160 x 125 RGB buffer and prints how long that took. main
// opens the file, finds a reader and lets it probe the header; then Decode feeds source rows to
// Sink. Sink passes them to a RowScaler, whose callback stores each finished row in the buffer.
// Begin must come before the other row calls, since it creates the scaler they use.
constexpr int kW = 160, kH = 125;

class Sink : public host::gui::RowSink {
public:
    bool Begin(int width, int height) override {
        // The callback holds this, so the sink must stay in place while scaler_ lives. Output row
        // y starts at byte y * 480: row 124 at 59520, ending at 60000, the buffer's size.
        scaler_ = std::make_unique<host::gui::RowScaler>(width, height, kW, kH, true, [this](int y, const uint8_t* rgb) {
            std::copy(rgb, rgb + kW * 3, &out[size_t(y) * kW * 3]);
        });
        return true;
    }
    bool Wants() const override { return scaler_->Wants(); }
    void Push(const uint8_t* rgb) override { scaler_->Push(rgb); }
    void Skip() override { scaler_->Skip(); }
    bool Cancelled() const override { return false; }

    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kW) * kH * 3);

private:
    std::unique_ptr<host::gui::RowScaler> scaler_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s picture [out.ppm]\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    // The clock starts after the open, so the time covers choosing the reader, probing and
    // decoding, but not writing the PPM.
    const auto start = std::chrono::steady_clock::now();
    host::gui::PictureFile file(fd);
    const host::gui::PictureReader* reader = host::gui::FindReader(file);
    host::gui::PictureInfo info;
    if (!reader || !reader->Probe(file, &info)) {
        std::fprintf(stderr, "%s: no streaming reader takes it\n", argv[1]);
        return 1;
    }
    Sink sink;
    const bool ok = reader->Decode(file, kW, kH, sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %s %d x %d, orientation %d: %s in %.3f s, %llu reads of the file\n", argv[1], reader->name,
                info.width, info.height, info.orientation, ok ? "decoded" : "FAILED", seconds,
                static_cast<unsigned long long>(file.Reads()));
    // A failed decode leaves no PPM behind.
    if (ok && argc > 2) {
        FILE* out = std::fopen(argv[2], "wb");
        if (!out) return 1;
        std::fprintf(out, "P6\n%d %d\n255\n", kW, kH);
        std::fwrite(sink.out.data(), 1, sink.out.size(), out);
        std::fclose(out);
    }
    close(fd);
    return ok ? 0 : 1;
}
