// What the decode process costs a picture on its own: a tiny picture (whose
// decode takes next to nothing) probed and loaded through a decode process,
// beside the same probe and decode run in this process. The difference is
// the fork, the walls (limits, Landlock, the seccomp filter) and the
// hand-back over the channel.
//   decode_cost [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_client.h"
#include "decode_process.h"
#include "host.h"
#include "picture_stream.h"
#include "picture_writers.h"
#include "reader_pixbuf.h"

namespace {

int g_rounds = 2000;

// A sink that keeps nothing.
struct NullSink : host::gui::RowSink {
    bool Begin(int, int) override { return true; }
    bool Wants() const override { return true; }
    void Push(const uint8_t*) override {}
    void Skip() override {}
    bool Cancelled() const override { return false; }
};

template <class F>
double MicrosEach(F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < g_rounds; ++i)
        if (!f()) std::exit(1);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / g_rounds;
}

int Entry() {
    char dir[] = "/tmp/decode-cost-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/p.png";
    if (!pictures::Write("png", path, 64, 48)) return 1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const double inProcess = MicrosEach([&] {
        const host::gui::PictureFile file(fd);
        const host::gui::PictureReader* r = host::gui::FindAnyReader(file);
        host::gui::PictureInfo info;
        NullSink sink;
        return r && r->Probe(file, &info) && r->Decode(file, 64, 48, sink);
    });
    host::gui::Decoder* decoder = host::gui::Decoder::Opened();
    const double walled = MicrosEach([&] {
        auto s = host::gui::DecodeSession::Start(decoder, fd, path, 1);
        int w = 0, h = 0, o = 0;
        std::vector<uint8_t> rgb;
        return s->Header(&w, &h, &o) && s->Rows(64, 48, 1, &rgb);
    });
    std::printf("64 x 48 PNG, probed and decoded, %d rounds:\n", g_rounds);
    std::printf("  in this process      %8.1f us\n", inProcess);
    std::printf("  in a decode process  %8.1f us\n", walled);
    std::printf("  the process's own cost: %.1f us a picture\n", walled - inProcess);
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_rounds = std::atoi(argv[1]);
    const host::Program bench = {{}, Entry, {&host::kExec, &host::kDecoder}};
    return host::Run(bench, 1, argv);
}
