// libFuzzer target over what the viewer reads from its decode process: the
// input is cut into records (a length byte, then that many bytes), with
// the viewer's want (from the input's first bytes) sent after the header.
// Whatever comes, the reader never reads outside a record, never holds more
// rows than were wanted, and a picture it accepts is exactly the size asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_reply.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using host::gui::ReplyReader;
    // A small want, so that rows can complete within an input.
    const uint32_t wantW = 1u + data[0] % 8, wantH = 1u + data[1] % 8;
    const uint64_t maxBytes = 1u << 20;
    ReplyReader reader;
    bool wanted = false;
    for (size_t at = 2; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        ++at;
        // A copy of its own length, so that a read past it is caught.
        std::vector<uint8_t> record(data + at, data + at + n);
        at += n;
        const ReplyReader::Step step = reader.Feed(record.data(), record.size(), n == 255);
        if (step == ReplyReader::Step::kHeader) {
            // A side of 0 is a header (the probe reports it as it is).
            check(reader.Width() >= 0 && reader.Width() <= 65535 && reader.Height() >= 0 &&
                  reader.Height() <= 65535 && reader.Orientation() >= 1 && reader.Orientation() <= 8);
            check(reader.Want(wantW, wantH, maxBytes));
            wanted = true;
        }
        if (step == ReplyReader::Step::kPicture) check(wanted && reader.Rows().size() == size_t(wantW) * wantH * 3);
        check(!wanted || reader.Rows().size() <= size_t(wantW) * wantH * 3);
        if (step == ReplyReader::Step::kFailed) check(reader.Reason() != host::gui::DecodeReason::kNone);
        if (reader.Over() && step != ReplyReader::Step::kMore) break;
    }
    reader.End();
    return 0;
}
