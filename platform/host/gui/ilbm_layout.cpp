#include "ilbm_layout.h"

#include <cstdio>

#include "gui_host.h"
#include "ilbm_reader.h"

namespace host::gui {

namespace {

// What the reader holds beside the bitmap: rows of the widest picture, with
// room to spare.
constexpr uint64_t kReaderBytes = uint64_t(16) << 20;

}  // namespace

SDL_Surface* LayoutIlbm(std::FILE* file, int width, int height, uint32 quality, Uint32 format) {
    const int fd = file ? fileno(file) : -1;
    if (fd < 0) return nullptr;
    const PictureFile source(fd);
    ilbm::Input in(source);
    ilbm::Format picture;
    SDL_Surface* dest = nullptr;
    if (ilbm::ReadFormat(in, &picture) && picture.bmh.bmh_Width && picture.bmh.bmh_Height) {
        const int w = width > 0 ? width : picture.bmh.bmh_Width;
        const int h = height > 0 ? height : picture.bmh.bmh_Height;
        if (uint64_t(w) * uint64_t(h) * 4 + kReaderBytes <= kMaxDecodeBytes)
            dest = SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format);
        if (dest) {
            auto* pixels = static_cast<Uint8*>(dest->pixels);
            const bool whole = ilbm::Decode(in, picture, w, h, quality, [&](int y, const uint8_t* rgb) {
                SDL_ConvertPixels(w, 1, SDL_PIXELFORMAT_RGB24, rgb, w * 3, format, pixels + size_t(y) * size_t(dest->pitch),
                                  dest->pitch);
            });
            // A picture the file does not fill to the end is no picture.
            if (!whole) {
                SDL_FreeSurface(dest);
                dest = nullptr;
            }
        }
    }
    return dest;
}

}  // namespace host::gui
