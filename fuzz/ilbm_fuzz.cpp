// libFuzzer target over the ILBM reader: the chunk walk, then the decode of
// the BODY at a few sizes, shrunk and enlarged, at every quality of the scaler. The
// sanitizers do the checking; the assertions are what holds for any input:
// a decode that succeeds hands out every destination row once, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ilbm_reader.h"
#include "memory_file.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const host::gui::PictureFile file(fuzz::MemoryFile(data, size));
    host::gui::ilbm::Input in(file);
    host::gui::ilbm::Format format;
    if (host::gui::ilbm::ReadFormat(in, &format)) {
        const int w = format.bmh.bmh_Width, h = format.bmh.bmh_Height;
        const struct {
            int w, h;
            uint32_t quality;
        } sizes[] = {{160, 125, 0}, {7, 5, 1}, {1, 1, 2}, {w ? w : 1, h ? h : 1, 0},
                     {w && w < 64 ? 3 * w : 2, h && h < 64 ? 3 * h : 3, 2}};
        for (const auto& s : sizes) {
            int next = 0;
            unsigned sum = 0;
            const bool whole = host::gui::ilbm::Decode(in, format, s.w, s.h, s.quality, [&](int y, const uint8_t* rgb) {
                check(y == next++);
                sum += rgb[0] + rgb[size_t(s.w) * 3 - 1];  // the row is s.w pixels long
            });
            check(!whole || next == s.h);
            check(next <= s.h);
            (void)sum;
        }
    }
    return 0;
}
