// Writes a binary PPM as a BMP or TGA picture for the readers' benchmark
// (run_bmp_tga.sh), a row at a time, however large: ImageMagick cannot
// within its resource limits. Rows go bottom-up, as most writers store them.
//   raster_writer in.ppm KIND out
// KIND: bmp24 (40-byte header), bmp32a (V5 header, bit fields with alpha at
// 3/4), bmp-rle8 (the colours cut to a 6 x 6 x 6 cube, RLE8), tga24, tga-rle
// (RLE packets running on across rows).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

std::string BmpHeaders(int w, int h, uint32_t infoSize, int bits, uint32_t compression, int colours) {
    std::string info;
    Put32(info, infoSize);
    Put32(info, uint32_t(w));
    Put32(info, uint32_t(h));
    Put16(info, 1);
    Put16(info, uint32_t(bits));
    Put32(info, compression);
    for (int i = 0; i < 3; ++i) Put32(info, i == 0 ? 0 : 2835);
    Put32(info, uint32_t(colours));
    Put32(info, 0);
    if (infoSize >= 56)
        for (uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(info, m);
    info.resize(infoSize, '\0');
    for (int i = 0; i < colours; ++i) {
        // The 6 x 6 x 6 cube: blue, green, red, 0.
        info += char((i % 6) * 51), info += char((i / 6 % 6) * 51), info += char((i / 36) * 51), info += '\0';
    }
    std::string s = "BM";
    Put32(s, 0);  // the file's size, set at the end
    Put32(s, 0);
    Put32(s, uint32_t(14 + info.size()));
    return s + info;
}

std::string TgaHeader(int w, int h, int type) {
    std::string s(2, '\0');
    s += char(type);
    s += std::string(9, '\0');
    Put16(s, uint32_t(w));
    Put16(s, uint32_t(h));
    s += char(24);
    s += '\0';  // bottom left
    return s;
}

// An RLE8 row: runs of two or more, the rest as absolute stretches of at
// least three (padded to a word); then the end of the line.
void Rle8Row(const std::vector<uint8_t>& idx, std::string& out) {
    const size_t n = idx.size();
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && run < 255 && idx[i + run] == idx[i]) ++run;
        if (run >= 2 || n - i < 3) {
            out += char(run), out += char(idx[i]);
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < n && raw < 255 && !(i + raw + 1 < n && idx[i + raw] == idx[i + raw + 1])) ++raw;
        if (raw < 3) {
            out += char(1), out += char(idx[i]);
            ++i;
            continue;
        }
        out += '\0', out += char(raw);
        out.append(reinterpret_cast<const char*>(&idx[i]), raw);
        if (raw & 1) out += '\0';
        i += raw;
    }
    out += std::string("\0\0", 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: raster_writer in.ppm bmp24|bmp32a|bmp-rle8|tga24|tga-rle out\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    // The header's numbers, past comments (vips writes one).
    const auto number = [in] {
        int c = std::fgetc(in);
        for (; c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = std::fgetc(in))
            if (c == '#')
                while (c != '\n' && c != EOF) c = std::fgetc(in);
        int v = 0;
        for (; c >= '0' && c <= '9'; c = std::fgetc(in)) v = v * 10 + (c - '0');
        return v;  // the one whitespace byte after it is read
    };
    if (!in || std::fgetc(in) != 'P' || std::fgetc(in) != '6') return 1;
    const int w = number(), h = number(), max = number();
    if (w < 1 || h < 1 || max != 255) {
        std::fprintf(stderr, "raster_writer: %s is no binary PPM of 8 bits\n", argv[1]);
        return 1;
    }
    const long start = std::ftell(in);
    const std::string kind = argv[2];
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    std::string head;
    if (kind == "bmp24") head = BmpHeaders(w, h, 40, 24, 0, 0);
    else if (kind == "bmp32a") head = BmpHeaders(w, h, 124, 32, 3, 0);
    else if (kind == "bmp-rle8") head = BmpHeaders(w, h, 40, 8, 1, 216);
    else if (kind == "tga24") head = TgaHeader(w, h, 2);
    else if (kind == "tga-rle") head = TgaHeader(w, h, 10);
    else return 2;
    std::fwrite(head.data(), 1, head.size(), out);

    std::vector<uint8_t> rgb(size_t(w) * 3);
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    std::string row;
    // TGA RLE: the packet being built, over row ends.
    std::vector<uint8_t> pending;  // pixels of a raw packet not yet written
    int runCount = 0;
    uint8_t runPixel[3] = {};
    const auto flushRaw = [&] {
        for (size_t at = 0; at < pending.size(); at += 128 * 3) {
            const size_t k = std::min<size_t>(128 * 3, pending.size() - at);
            std::fputc(int(k / 3 - 1), out);
            std::fwrite(&pending[at], 1, k, out);
        }
        pending.clear();
    };
    const auto flushRun = [&] {
        if (runCount) {
            std::fputc(0x80 | (runCount - 1), out);
            std::fwrite(runPixel, 1, 3, out);
        }
        runCount = 0;
    };
    for (int y = h - 1; y >= 0; --y) {
        if (std::fseek(in, start + long(y) * long(rgb.size()), SEEK_SET) != 0 ||
            std::fread(rgb.data(), 1, rgb.size(), in) != rgb.size())
            return 1;
        row.clear();
        for (int x = 0; x < w; ++x) {
            const uint8_t r = rgb[size_t(x) * 3], g = rgb[size_t(x) * 3 + 1], b = rgb[size_t(x) * 3 + 2];
            if (kind == "bmp24" || kind == "tga24") {
                row += char(b), row += char(g), row += char(r);
            } else if (kind == "bmp32a") {
                row += char(b), row += char(g), row += char(r), row += char(191);
            } else if (kind == "bmp-rle8") {
                idx[size_t(x)] = uint8_t((r + 25) / 51 * 36 + (g + 25) / 51 * 6 + (b + 25) / 51);
            } else {
                const uint8_t px[3] = {b, g, r};
                if (runCount && std::memcmp(px, runPixel, 3) == 0 && runCount < 128) {
                    ++runCount;
                    continue;
                }
                flushRun();
                if (!pending.empty() && std::memcmp(&pending[pending.size() - 3], px, 3) == 0) {
                    pending.resize(pending.size() - 3);
                    flushRaw();
                    std::memcpy(runPixel, px, 3);
                    runCount = 2;
                    continue;
                }
                pending.insert(pending.end(), px, px + 3);
            }
        }
        if (kind == "bmp-rle8") Rle8Row(idx, row);
        if (kind == "bmp24") row.resize((row.size() + 3) & ~size_t(3), '\0');
        std::fwrite(row.data(), 1, row.size(), out);
    }
    if (kind == "tga-rle") {
        flushRun();
        flushRaw();
    }
    if (kind == "bmp-rle8") std::fwrite("\0\1", 1, 2, out);
    if (kind.compare(0, 3, "bmp") == 0) {
        // The file's size, which ImageMagick checks.
        std::string size;
        Put32(size, uint32_t(std::ftell(out)));
        std::fseek(out, 2, SEEK_SET);
        std::fwrite(size.data(), 1, 4, out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
