// GIF on giflib: the first frame laid on its logical screen. A frame stored
// row after row streams through one row of indices; an interlaced one comes
// in four passes, so the indices of its part on the screen are held whole
// before the first row goes out (the rest of each row is decoded and thrown
// away). What the frame does not cover, and its transparent pixels, are black:
// the background colour is not painted, as browsers do.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode_failure.h"
#include "picture_stream.h"

namespace host::gui {

namespace {

// The file, read ahead in blocks: giflib asks for a byte or a sub-block
// (at most 255 bytes) at a time.
int Read(GifFileType* gif, GifByteType* out, int n) {
    const long got = static_cast<FileCursor*>(gif->UserData)->Read(out, size_t(n > 0 ? n : 0));
    return got < 0 ? 0 : int(got);
}

struct Gif {
    GifFileType* gif = nullptr;
    ~Gif() {
        int ignored;
        if (gif) DGifCloseFile(gif, &ignored);
    }
};

// The screen and its first frame: after Open, gif->Image describes the
// frame and the decoder stands at its first row.
struct Frame {
    int screenW = 0, screenH = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;
};

bool Open(FileCursor& src, Gif& g) {
    int error = 0;
    g.gif = DGifOpen(&src, Read, &error);
    return g.gif != nullptr;
}

// Walks the records up to the first image descriptor, taking the graphic
// control extension before it.
bool FirstFrame(Gif& g, Frame* f) {
    GifFileType* gif = g.gif;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return false;
        int code;
        GifByteType* ext;
        if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
            // A malformed one is ignored, as browsers do.
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) f->transparent = gcb.TransparentColor;
        }
        while (ext)
            if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& d = gif->Image;
    f->screenW = gif->SWidth;
    f->screenH = gif->SHeight;
    f->left = d.Left;
    f->top = d.Top;
    f->width = d.Width;
    f->height = d.Height;
    f->interlaced = d.Interlace;
    if (f->screenW <= 0 || f->screenH <= 0) {
        // No screen: the frame is the picture.
        f->screenW = f->width;
        f->screenH = f->height;
        f->left = f->top = 0;
    }
    return f->screenW > 0 && f->screenH > 0;
}

bool Sniff(const uint8_t* head, size_t n) {
    return n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    FileCursor src(file);
    Gif g;
    if (!Open(src, g)) return false;
    int w = g.gif->SWidth, h = g.gif->SHeight;
    if (w <= 0 || h <= 0) {
        Frame f;
        if (!FirstFrame(g, &f)) return false;
        w = f.screenW;
        h = f.screenH;
    }
    info->width = w;
    info->height = h;
    info->orientation = 1;
    return true;
}

// n indices of a frame row as RGB.
void Paint(const uint8_t* index, int n, const uint8_t (*palette)[3], uint8_t* out) {
    for (int x = 0; x < n; ++x, out += 3) std::memcpy(out, palette[index[x]], 3);
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    FileCursor src(file);
    Gif g;
    Frame f;
    if (!Open(src, g) || !FirstFrame(g, &f)) return false;

    // Indices beyond the map, and the transparent one, are black.
    uint8_t palette[256][3] = {};
    const ColorMapObject* map = g.gif->Image.ColorMap ? g.gif->Image.ColorMap : g.gif->SColorMap;
    for (int i = 0; map && i < map->ColorCount && i < 256; ++i) {
        palette[i][0] = map->Colors[i].Red;
        palette[i][1] = map->Colors[i].Green;
        palette[i][2] = map->Colors[i].Blue;
    }
    if (f.transparent >= 0 && f.transparent < 256) std::memset(palette[f.transparent], 0, 3);

    // The frame's rows and columns that lie on the screen: only they are
    // held, whatever size the frame claims; the rest is clipped (rows below
    // the screen are not even read).
    const int firstRow = std::min(f.top, f.screenH), endRow = std::min(f.top + f.height, f.screenH);
    const int visibleW = std::max(0, std::min(f.left + f.width, f.screenW) - f.left);
    const int visibleRows = endRow - firstRow;  // the frame's first rows, from its top

    // One row of the frame's indices as giflib decodes it, and for an
    // interlaced frame its visible part whole: every row of it is written
    // by one of the four passes, all over the frame.
    const size_t held = size_t(visibleW) * size_t(visibleRows);
    if (f.interlaced && held > kWholeBudget) return Refused(DecodeReason::kOverBudget);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[size_t(f.width)]);
    std::unique_ptr<uint8_t[]> visible(new (std::nothrow) uint8_t[f.interlaced ? held : 0]);
    if (!line || !visible) return false;
    std::vector<uint8_t> row(size_t(f.screenW) * 3, 0);
    const std::vector<uint8_t> black(row.size(), 0);

    if (!sink.Begin(f.screenW, f.screenH)) return false;

    if (f.interlaced && f.width > 0 && visibleRows > 0) {
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        // The passes are read up to the last visible row that comes in
        // them: what follows it lies below the screen.
        int lastPass = 0;
        for (int pass = 0; pass < 4; ++pass)
            if (kStart[pass] < visibleRows) lastPass = pass;
        for (int pass = 0; pass <= lastPass; ++pass)
            for (int y = kStart[pass]; y < f.height && (pass < lastPass || y < visibleRows); y += kStep[pass]) {
                if (sink.Cancelled()) return false;
                if (DGifGetLine(g.gif, line.get(), f.width) == GIF_ERROR) return false;
                if (y < visibleRows && visibleW > 0)
                    std::memcpy(&visible[size_t(y) * size_t(visibleW)], line.get(), size_t(visibleW));
            }
    }
    // Rows outside the frame are black: a run of them goes to the sink as
    // the same row again, so that a tiny frame on a huge screen costs the
    // window's width a row, not the screen's.
    const auto outside = [&](int y) { return y < firstRow || y >= endRow; };
    RowFeed feed(sink);
    for (int y = 0; y < f.screenH; ++y) {
        if (sink.Cancelled()) return false;
        if (outside(y)) {
            feed.Give(y > 0 && outside(y - 1), [&] { return black.data(); });
            continue;
        }
        // Rows of the frame are read in order, also those the sink skips.
        if (!f.interlaced && f.width > 0 && DGifGetLine(g.gif, line.get(), f.width) == GIF_ERROR) return false;
        const uint8_t* index =
            f.interlaced ? &visible[size_t(y - f.top) * size_t(visibleW)] : static_cast<const uint8_t*>(line.get());
        feed.Give(false, [&] {
            if (visibleW > 0) Paint(index, visibleW, palette, &row[size_t(f.left) * 3]);
            return static_cast<const uint8_t*>(row.data());
        });
    }
    return true;
}

}  // namespace

const PictureReader kGifReader{"gif", Sniff, Probe, Decode};

}  // namespace host::gui
