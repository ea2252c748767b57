// Writes the small files that once made the readers slow or big, for
// slow_paths.sh:
//   slow_files png-exif BYTES out.png   a 64 x 48 PNG with an eXIf chunk of BYTES
//                                      (orientation 6) before its pixels
//   slow_files gif-interlaced W H SW SH out.gif
//                                      an interlaced W x H frame on a logical
//                                      screen of SW x SH
#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WritePng(size_t exifBytes, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    const int w = 64, h = 48;
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A big-endian TIFF structure whose one entry is the orientation, then
    // zeros up to the size.
    static const unsigned char kExif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                          0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0};
    std::vector<png_byte> exif(exifBytes > sizeof kExif ? exifBytes : sizeof kExif, 0);
    std::memcpy(exif.data(), kExif, sizeof kExif);
    png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 3; ++x) row[size_t(x)] = png_byte(x * 4 + y);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

int Append(GifFileType* gif, const GifByteType* data, int n) {
    return int(std::fwrite(data, 1, size_t(n), static_cast<FILE*>(gif->UserData)));
}

bool WriteGif(int w, int h, int sw, int sh, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    int error = 0;
    GifFileType* gif = EGifOpen(out, Append, &error);
    ColorMapObject* map = GifMakeMapObject(4, nullptr);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 4; ++i) map->Colors[i] = colours[i];
    bool ok = gif && EGifPutScreenDesc(gif, sw, sh, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, true, nullptr) == GIF_OK;
    std::vector<GifByteType> line(static_cast<size_t>(w));
    // Stored in the interlaced order; the index of a row is its row's.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; ok && pass < 4; ++pass)
        for (int y = kStart[pass]; ok && y < h; y += kStep[pass]) {
            for (int x = 0; x < w; ++x) line[size_t(x)] = GifByteType((x / 4 + y / 4) % 4);
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    GifFreeMapObject(map);
    if (gif) EGifCloseFile(gif, &error);
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "png-exif") == 0)
        return WritePng(std::strtoull(argv[2], nullptr, 10), argv[3]) ? 0 : 1;
    if (argc == 7 && std::strcmp(argv[1], "gif-interlaced") == 0)
        return WriteGif(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]) ? 0
                                                                                                                 : 1;
    std::fprintf(stderr, "usage: %s png-exif BYTES out.png | gif-interlaced W H SW SH out.gif\n", argv[0]);
    return 2;
}
