// libFuzzer target over the picture header reads of our own: the ILBM
// header, and the check that a file holds all that its structure
// announces. The check is fed the input in pieces cut where the input's
// first byte says; how a file is cut into reads must not change the verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "end_check.h"
#include "memory_file.h"
#include "picture_headers.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;

    BitMapHeader bmh{};
    host::gui::ReadIlbmHeader(host::gui::PictureFile(fuzz::MemoryFile(data, size)), &bmh);

    // An exact heap copy, so that a read one byte past the end is reported.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
    std::copy(data, data + size, exact.get());

    // Each piece in a buffer of exactly its size, so that a read past a
    // piece is reported too.
    const size_t step = 1 + data[0] % 17;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[step]);
    for (const char* format : {"bmp", "webp", "pnm", "gif", "ico", "icns", "ani"}) {
        host::gui::EndCheck whole(format), pieces(format);
        whole.Feed(exact.get(), size);
        for (size_t at = 0; at < size; at += step) {
            const size_t n = std::min(step, size - at);
            if (n < step) piece.reset(new unsigned char[n]);
            std::copy(data + at, data + at + n, piece.get());
            pieces.Feed(piece.get(), n);
        }
        check(whole.Complete() == pieces.Complete());
        piece.reset(new unsigned char[step]);
    }
    return 0;
}
