// Korvane's probe, load and copy on the real Linux host: gdk-pixbuf and
// our own ILBM reader read the pictures, SDL's dummy video driver holds the window.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "gui_host.h"
#include "reader_pixbuf.h"
#include "row_scaler.h"
#include "host_test_main.h"
#include "picture_writers.h"
#include "proc_sleep.h"
#include "test_dir.h"
#include "viewer.h"
#include "viewer_window.h"

namespace {

using pictures::Rgb;

// What the probe and the load print for a picture, and what it shows.
struct Outcome {
    std::string printed;  // stdout of the probe and the load
    std::string errors;   // stderr meanwhile
    bool shown = false;
};

class Host : public ViewerWindow {
protected:
    Host() : ViewerWindow("korvane-host") {}

    // The colour of the window's inner pixel (x, y).
    Rgb At(int x, int y) { return PixelOf(SDL_GetWindowSurface(host::gui::SdlWindowOf(dt_Win)), x, y); }
    // Checks the centres of the four quadrants of the 160 x 125 inner area.
    void ExpectQuadrants(Rgb tl, Rgb tr, Rgb bl, Rgb br, int tolerance, const std::string& what) {
        const struct {
            int x, y;
            Rgb want;
        } probes[] = {{40, 31, tl}, {120, 31, tr}, {40, 93, bl}, {120, 93, br}};
        for (const auto& p : probes) {
            const Rgb got = At(p.x, p.y);
            EXPECT_NEAR(got.r, p.want.r, tolerance) << what << " at " << p.x << "," << p.y;
            EXPECT_NEAR(got.g, p.want.g, tolerance) << what << " at " << p.x << "," << p.y;
            EXPECT_NEAR(got.b, p.want.b, tolerance) << what << " at " << p.x << "," << p.y;
        }
    }
    // What main does between the probe and the wait.
    bool Show(const std::string& path, uint32 quality = 1) {
        if (!Load(path.c_str(), quality, 160, 125)) return false;
        Display(160, 125);
        return true;
    }

    // The probe and the load as main runs them, with what they print.
    Outcome Try(const std::string& path) {
        Outcome o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        uint16 w = 0, h = 0;
        o.shown = ErmittleGfxSize(path.c_str(), &w, &h) && Show(path);
        o.errors = testing::internal::GetCapturedStderr();
        o.printed = testing::internal::GetCapturedStdout();
        return o;
    }
};

TEST_F(Host, EveryFormatIsProbedAndStretchedToTheInnerArea) {
    const struct {
        const char* format;
        const char* file;
        int tolerance;  // lossy formats blur the colours a little
    } rows[] = {
        {"jpeg", "q.jpg", 40}, {"png", "q.png", 0},  {"gif", "q.gif", 0},  {"bmp", "q.bmp", 0},
        {"tiff", "q.tif", 0},  {"pnm", "q.ppm", 0},  {"tga", "q.tga", 0},  {"ico", "q.ico", 0},
        {"xpm", "q.xpm", 0},   {"webp", "q.webp", 40}, {"ilbm", "q.iff", 0},
    };
    for (const auto& r : rows) {
        const std::string path = Path(r.file);
        ASSERT_TRUE(pictures::Write(r.format, path, 48, 30)) << r.format;
        uint16 w = 0, h = 0;
        ASSERT_TRUE(ErmittleGfxSize(path.c_str(), &w, &h)) << r.format;
        EXPECT_EQ(w, 48) << r.format;
        EXPECT_EQ(h, 30) << r.format;
        ASSERT_TRUE(Show(path)) << r.format;
        EXPECT_EQ(IGraphics->GetBitMapAttr(dt_Bitmap, BMA_WIDTH), 160u) << r.format;
        EXPECT_EQ(IGraphics->GetBitMapAttr(dt_Bitmap, BMA_HEIGHT), 125u) << r.format;
        ExpectQuadrants(kRed, kGreen, kBlue, kWhite, r.tolerance, r.format);
        Unload();
        dt_Bitmap = nullptr;
    }
}

// A quadrant picture in a format whose encoder is a program: the PNG that
// picture_writers.h writes, encoded by it.
bool WriteEncoded(const std::string& encoder, const std::string& path, int w, int h) {
    const std::string png = path + ".png";
    const std::string command = encoder == "heif" ? "heif-enc -q 90 -o '" + path + "' '" + png + "'"
                                                  : "avifenc -s 10 '" + png + "' '" + path + "'";
    const bool ok = pictures::Write("png", png, w, h) && std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    std::remove(png.c_str());
    return ok;
}

TEST_F(Host, PhonesPicturesFromTheirEncodersAreShown) {
    // heif-enc and avifenc come with the tests' packages; libheif and libavif
    // read what they write.
    for (const char* format : {"heif", "avif"}) {
        const std::string path = Path(std::string("q.") + format);
        ASSERT_TRUE(WriteEncoded(format, path, 64, 40)) << format << ": the encoder failed or is not installed";
        uint16 w = 0, h = 0;
        ASSERT_TRUE(ErmittleGfxSize(path.c_str(), &w, &h)) << format;
        EXPECT_EQ(w, 64) << format;
        EXPECT_EQ(h, 40) << format;
        ASSERT_TRUE(Show(path)) << format;
        ExpectQuadrants(kRed, kGreen, kBlue, kWhite, 48, format);
        Unload();
        dt_Bitmap = nullptr;
    }
}

TEST_F(Host, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
    const std::string fifo = Path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        bool writer;  // someone holds the FIFO open for writing, with a picture in it
    } rows[] = {
        {"a FIFO without a writer", fifo, false},
        {"a FIFO with a writer", fifo, true},
        {"a directory", dir_, false},
        {"a device", "/dev/zero", false},
    };
    for (const auto& r : rows) {
        pid_t writer = -1;
        if (r.writer) {
            writer = fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                // Blocks until the reader has gone, or the test ends it.
                const int fd = open(r.path.c_str(), O_WRONLY);
                const std::string png = Path("w.png");
                pictures::Write("png", png, 8, 8);
                std::ifstream in(png, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                for (;;) (void)!write(fd, bytes.data(), bytes.size());
            }
        }
        const Outcome got = Try(r.path);
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        EXPECT_EQ(got.printed, "Kann Datei <" + r.path + "> nicht laden !\n") << r.what;
        EXPECT_FALSE(got.shown) << r.what;
        // The load itself refuses it too, on its own.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Load(r.path.c_str(), 1, 160, 125)) << r.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kein passender Datentyp ?\n") << r.what;
        Unload();
        dt_Bitmap = nullptr;
    }
}

TEST_F(Host, StretchesFromAnySizeAndEveryQuality) {
    const struct {
        const char* format;
        int w, h;
        uint32 quality;
        int tolerance;
    } rows[] = {
        {"png", 100, 40, 0, 0},    {"png", 100, 40, 1, 0},    {"png", 100, 40, 2, 0},
        {"png", 40, 40, 1, 0},     {"jpeg", 1024, 768, 1, 40}, {"jpeg", 1024, 768, 0, 40},
        {"png", 1024, 768, 0xFFFFFFFF, 0},
    };
    for (const auto& r : rows) {
        const std::string what = std::string(r.format) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) +
                                 " quality " + std::to_string(r.quality);
        const std::string path = Path("s." + std::string(r.format));
        ASSERT_TRUE(pictures::Write(r.format, path, r.w, r.h)) << what;
        ASSERT_TRUE(Show(path, r.quality)) << what;
        ExpectQuadrants(kRed, kGreen, kBlue, kWhite, r.tolerance, what);
        if (r.quality == 0 && r.tolerance == 0) {
            // Nearest neighbour keeps the edge between the halves sharp.
            const Rgb left = At(79, 31), right = At(80, 31);
            EXPECT_EQ(left.r, 255) << what;
            EXPECT_EQ(right.g, 255) << what;
            EXPECT_EQ(right.r, 0) << what;
        }
        Unload();
        dt_Bitmap = nullptr;
    }
}

// A grey picture of w x h as `format`: "png", "jpeg" (quality 100) or
// "webp" (lossless).
bool WriteGrey(const std::string& format, const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    if (format == "webp") {
        uint8_t* out = nullptr;
        const size_t n = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &out);
        const bool ok = n > 0 && test_dir::WriteFile(path, std::string(reinterpret_cast<char*>(out), n));
        WebPFree(out);
        return ok;
    }
    GdkPixbuf* p = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, nullptr, nullptr);
    const bool ok = format == "jpeg" ? gdk_pixbuf_save(p, path.c_str(), "jpeg", nullptr, "quality", "100", nullptr)
                                     : gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    return ok;
}

TEST_F(Host, EveryScaleQualityHoldsWhereTheDecoderWouldShrink) {
    // A one-pixel checkerboard of black and white, 640 x 500: what the
    // window must show at each quality is the row scaler's stretch of the
    // picture itself (nearest neighbour its own pixels, the plain average
    // grey 128, the filter in linear light the brightness of half the
    // light, 188), whichever reader reads it and however far its library
    // could shrink it while it reads. Once as the viewer asks (the probe's
    // decode begun for quality 1, the load's want of another quality), once
    // with the load alone.
    const int w = 640, h = 500;
    std::vector<uint8_t> board(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memset(&board[(size_t(y) * w + size_t(x)) * 3], (x + y) % 2 ? 255 : 0, 3);
    const struct {
        const char* format;
        int tolerance;  // a JPEG of quality 100 is not quite lossless
    } formats[] = {{"png", 0}, {"jpeg", 4}, {"webp", 1}};
    for (const auto& f : formats) {
        const std::string path = Path(std::string("board.") + f.format);
        ASSERT_TRUE(WriteGrey(f.format, path, w, h, board)) << f.format;
        for (uint32 quality : {0u, 1u, 2u}) {
            std::vector<uint8_t> want(160 * 125 * 3);
            host::gui::RowScaler scaler(w, h, 160, 125, quality, [&](int y, const uint8_t* row) {
                std::memcpy(&want[size_t(y) * 160 * 3], row, 160 * 3);
            });
            for (int y = 0; y < h; ++y) scaler.Wants() ? scaler.Push(&board[size_t(y) * w * 3]) : scaler.Skip();
            for (bool probe : {true, false}) {
                const std::string what = std::string(f.format) + " SQ " + std::to_string(quality) +
                                         (probe ? ", probed first" : ", loaded alone");
                uint16 pw = 0, ph = 0;
                if (probe) {
                    ASSERT_TRUE(ErmittleGfxSize(path.c_str(), &pw, &ph)) << what;
                }
                ASSERT_TRUE(Show(path, quality)) << what;
                int worst = 0;
                double sum = 0;
                for (int y = 0; y < 125; ++y)
                    for (int x = 0; x < 160; ++x) {
                        const int got = At(x, y).r;
                        worst = std::max(worst, std::abs(got - want[(size_t(y) * 160 + size_t(x)) * 3]));
                        sum += got;
                    }
                EXPECT_LE(worst, f.tolerance) << what;
                const double mean = sum / (160 * 125), expected[] = {0, 127.5, 187.5};
                EXPECT_NEAR(mean, expected[quality], 1.5) << what;
                Unload();
                dt_Bitmap = nullptr;
            }
        }
    }
}

// Inserts an EXIF block that gives the orientation right after the JPEG's SOI.
void AddOrientation(const std::string& path, int orientation) {
    std::ifstream in(path, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                             static_cast<char>(orientation) + std::string("\0\0\0\0\0\0", 6);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const size_t len = payload.size() + 2;
    const std::string app1 = std::string("\xFF\xE1") + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload;
    jpeg.insert(2, app1);
    std::ofstream(path, std::ios::binary) << jpeg;
}

TEST_F(Host, PhotosAreTurnedAsTheirOrientationSays) {
    const struct {
        int orientation;
        int irot;  // AVIF's rotation that says the same
        Rgb tl, tr, bl, br;
    } rows[] = {
        {1, -1, kRed, kGreen, kBlue, kWhite},
        {3, 2, kWhite, kBlue, kGreen, kRed},  // upside down
        {6, 3, kBlue, kRed, kWhite, kGreen},  // turned a quarter clockwise
        {8, 1, kGreen, kWhite, kRed, kBlue},  // a quarter anticlockwise
    };
    // JPEG by its EXIF block; HEIF by its own boxes, which libheif applies;
    // AVIF by its own, which the viewer applies as an orientation.
    for (const char* format : {"jpeg", "heif", "avif"}) {
        for (const auto& r : rows) {
            const std::string what = std::string(format) + ", orientation " + std::to_string(r.orientation);
            const std::string path = Path(std::string("o.") + format);
            pictures::PhonePicture phone;
            phone.orientation = r.orientation;
            phone.irot = r.irot;
            if (std::string(format) == "jpeg") {
                ASSERT_TRUE(pictures::Write("jpeg", path, 640, 480));
                AddOrientation(path, r.orientation);
            } else {
                ASSERT_TRUE(std::string(format) == "heif" ? pictures::WriteHeif(path, 640, 480, phone)
                                                          : pictures::WriteAvif(path, 640, 480, phone))
                    << what;
            }
            ASSERT_TRUE(Show(path)) << what;
            ExpectQuadrants(r.tl, r.tr, r.bl, r.br, 40, what);
            Unload();
            dt_Bitmap = nullptr;
        }
    }
}

TEST_F(Host, TransparencyIsLaidOverBlack) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 20, 20);
    gdk_pixbuf_fill(p, 0xFF000000);  // transparent red...
    GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(p, 10, 0, 10, 20);
    gdk_pixbuf_fill(right, 0xFF0000FF);  // ...and opaque red
    g_object_unref(right);
    const std::string path = Path("a.png");
    ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
    ASSERT_TRUE(Show(path));
    ExpectQuadrants(kBlack, kRed, kBlack, kRed, 0, "half transparent");
}


TEST_F(Host, OnlyWholePicturesAreShownAndNothingElseReachesTheConsole) {
    using pictures::GifFrame;
    const struct {
        const char* what;
        const char* file;
        std::function<bool(const std::string&)> write;
        const char* printed;  // %s: the file's name
        // Shown: the colours at (100, 70), right of and below the middle, and at
        // the top left corner.
        Rgb centre, corner;
    } rows[] = {
        // Cut short: the header is whole, the picture is not.
        {"PNG cut in half", "cut.png",
         [](const std::string& p) { return pictures::Write("png", p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"interlaced PNG cut in half", "cuti.png",
         [](const std::string& p) { return pictures::WritePngQuadrants(p, 300, 200, true) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"24-bit BMP cut in half", "cut.bmp",
         [](const std::string& p) { return pictures::Write("bmp", p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"JPEG cut in half", "cut.jpg",
         [](const std::string& p) { return pictures::Write("jpeg", p, 640, 480) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"WebP cut after 40 bytes", "cut40.webp",
         [](const std::string& p) { return pictures::Write("webp", p, 300, 200) && pictures::Cut(p, 40); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"lossless WebP cut in half", "cutl.webp",
         [](const std::string& p) { return pictures::WriteWebpLossless(p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"two-frame WebP cut in half", "cuta.webp",
         [](const std::string& p) {
             return pictures::WriteWebpAnimation(p, 64, 48, {kRed, kBlue}) && pictures::Cut(p, -1);
         },
         "Kann Bild nicht layouten\n", {}, {}},
        {"GIF cut in half", "cut.gif",
         [](const std::string& p) { return pictures::Write("gif", p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"binary PPM cut in half", "cut.ppm",
         [](const std::string& p) { return pictures::Write("pnm", p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"ASCII PGM one sample short", "cuta.pgm",
         [](const std::string& p) { return test_dir::WriteFile(p, "P2\n3 2\n255\n0 64 128\n192 255\n"); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"ICO cut in half", "cut.ico",
         [](const std::string& p) { return pictures::Write("ico", p, 64, 48) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        {"TGA cut in half", "cut.tga",
         [](const std::string& p) { return pictures::Write("tga", p, 300, 200) && pictures::Cut(p, -1); },
         "Kann Bild nicht layouten\n", {}, {}},
        // Whole, though the same checks look at them.
        {"interlaced PNG", "i.png", [](const std::string& p) { return pictures::WritePngQuadrants(p, 300, 200, true); },
         "", kWhite, kRed},
        {"lossless WebP", "l.webp", [](const std::string& p) { return pictures::WriteWebpLossless(p, 300, 200); }, "",
         kWhite, kRed},
        {"JPEG with bytes after its end", "tail.jpg",
         [](const std::string& p) {
             return pictures::Write("jpeg", p, 64, 48) && std::ofstream(p, std::ios::app) << std::string(300, 'x');
         },
         "", kWhite, kRed},
        {"ASCII PGM", "a.pgm", [](const std::string& p) { return test_dir::WriteFile(p, "P2\n2 2\n255\n255 255\n255 255\n"); },
         "", kWhite, kWhite},
        // Known to gdk-pixbuf by its name as much as by its bytes.
        {"XBM", "q.xbm",
         [](const std::string& p) {
             return test_dir::WriteFile(p, "#define q_width 8\n#define q_height 2\nstatic char q_bits[] = {\n 0x00, 0x00 };\n");
         },
         "", kWhite, kWhite},
        // Frames: the first one, as the loader lays it on its screen.
        {"GIF frame smaller than its screen", "sub.gif",
         [](const std::string& p) { return pictures::WriteGif(p, 200, 160, {GifFrame{50, 40, 100, 80, kRed}}); }, "",
         kRed, kBlack},
        {"animated GIF", "anim.gif",
         [](const std::string& p) {
             return pictures::WriteGif(p, 40, 30, {GifFrame{0, 0, 40, 30, kRed}, GifFrame{0, 0, 40, 30, kBlue}});
         },
         "", kRed, kRed},
        {"two-frame WebP", "anim.webp",
         [](const std::string& p) { return pictures::WriteWebpAnimation(p, 64, 48, {kRed, kBlue}); }, "", kRed,
         kRed},
        // Loaders that complain: the user sees Korvane's lines only.
        {"GIF of size 0 x 0", "zero.gif", [](const std::string& p) { return test_dir::WriteFile(p, std::string("GIF89a\0\0\0\0\0\0\0;", 14)); },
         "Kann Datei <%s> nicht laden !\n", {}, {}},
    };
    for (const auto& r : rows) {
        const std::string path = Path(r.file);
        ASSERT_TRUE(r.write(path)) << r.what;
        std::string want = r.printed;
        if (const size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        const Outcome got = Try(path);
        EXPECT_EQ(got.printed, want) << r.what;
        EXPECT_EQ(got.errors, "") << r.what;
        EXPECT_EQ(got.shown, want.empty()) << r.what;
        if (got.shown) {
            const Rgb centre = At(100, 70), corner = At(2, 2);
            EXPECT_NEAR(centre.r, r.centre.r, 40) << r.what;
            EXPECT_NEAR(centre.g, r.centre.g, 40) << r.what;
            EXPECT_NEAR(centre.b, r.centre.b, 40) << r.what;
            EXPECT_NEAR(corner.r, r.corner.r, 40) << r.what;
            EXPECT_NEAR(corner.g, r.corner.g, 40) << r.what;
            EXPECT_NEAR(corner.b, r.corner.b, 40) << r.what;
        }
        Unload();
        dt_Bitmap = nullptr;
    }
}

// The 54-byte header of a 24-bit BMP of w x h pixels, with no pixels after it.
[[maybe_unused]] std::string BmpHeader(int w, int h) {
    std::string b = "BM";
    auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&b](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    const uint32_t rowBytes = (uint32_t(w) * 3 + 3) & ~3u;
    put32(54 + rowBytes * uint32_t(h));
    put32(0);
    put32(54);
    put32(40);
    put32(uint32_t(w));
    put32(uint32_t(h));
    put16(1);
    put16(24);
    put32(0);
    put32(rowBytes * uint32_t(h));
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    return b;
}


// A field of /proc/self/status, in bytes (0 if unknown).
[[maybe_unused]] uint64_t StatusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// What a child wrote into the pipe, until it closes its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Sets the width and height in a PNG's header, with the header's CRC to match.
[[maybe_unused]] bool ClaimPngSize(const std::string& path, uint32_t w, uint32_t h) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char ihdr[17];  // "IHDR" and its 13 bytes
    if (!f.seekg(12) || !f.read(reinterpret_cast<char*>(ihdr), sizeof ihdr)) return false;
    for (int i = 0; i < 4; ++i) {
        ihdr[4 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
        ihdr[8 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(crc32(0, nullptr, 0), ihdr, sizeof ihdr);
    unsigned char tail[4];
    for (int i = 0; i < 4; ++i) tail[i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return f.seekp(12) && f.write(reinterpret_cast<char*>(ihdr), sizeof ihdr) &&
           f.write(reinterpret_cast<char*>(tail), sizeof tail);
}

TEST_F(Host, BigPicturesAreShownWithinTheBudgetOrRefusedBeforeTheyDecode) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#else
    const struct {
        const char* what;
        std::function<bool(const std::string&)> write;
        const char* printed;  // empty: shown
        bool blue;            // shown in blue (else in whatever colour)
    } rows[] = {
        // 1.5 GiB of pixels, a row at a time.
        {"20000 x 20000 RGBA PNG", [](const std::string& p) { return pictures::WritePngFilled(p, 20000, 20000, kBlue); },
         "", true},
        {"8000 x 8000 LZW TIFF", [](const std::string& p) { return pictures::WriteTiffFilled(p, 8000, 8000, kBlue); }, "",
         true},
        // Its strip lies at the end of the file; the file is larger than
        // any budget, the picture small.
        {"TIFF file of 1 GiB", [](const std::string& p) { return pictures::WriteSparseTiff(p, 1L << 30); }, "", false},
        // Adam7 needs the whole picture: 3.6 GB, refused before it is tried.
        {"interlaced PNG claiming 30000 x 30000",
         [](const std::string& p) {
             return pictures::WritePngQuadrants(p, 16, 16, true) && ClaimPngSize(p, 30000, 30000);
         },
         "Kann Bild nicht layouten\n", false},
        // A loader of the long tail announces 1.6 GiB of pixels: refused
        // then, before it allocates them.
        {"BMP header claiming 20000 x 20000", [](const std::string& p) { return test_dir::WriteFile(p, BmpHeader(20000, 20000)); },
         "Kann Bild nicht layouten\n", false},
    };
    for (const auto& r : rows) {
        const std::string path = Path("big");
        ASSERT_TRUE(r.write(path)) << r.what;
        // In a child whose address space may grow by 512 MiB, no more: a
        // path that needed more would fail there, or be killed. What it
        // keeps resident beyond what it had must stay within 64 MiB.
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(out[0]);
            dup2(out[1], 1);
            const rlimit limit{StatusBytes("VmSize") + (uint64_t(512) << 20), RLIM_INFINITY};
            if (limit.rlim_cur == (uint64_t(512) << 20) || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts anew
            const uint64_t before = StatusBytes("VmRSS");
            const int loaded = Load(path.c_str(), 1, 160, 125);
            const uint64_t grown = StatusBytes("VmHWM") - before;
            if (loaded) Display(160, 125);
            const Rgb centre = At(80, 62);
            if (grown > (uint64_t(64) << 20)) _exit(4);
            _exit(loaded ? (!r.blue || (centre.b > 200 && centre.r < 50) ? 1 : 2) : 0);
        }
        close(out[1]);
        const std::string printed = ReadAll(out[0]);
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << r.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(printed, r.printed) << r.what;
        EXPECT_EQ(WEXITSTATUS(status), *r.printed ? 0 : 1)
            << r.what << " (2: shown in the wrong colour; 4: more than 64 MiB resident)";
        std::remove(path.c_str());
    }
#endif
}

// The processes named `name` whose parent is `parent` (zombies left out).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (stat.substr(open + 1, close - open - 1) == name && ppid == parent && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// The decode processes of this test's decoder: what its children load.
std::vector<pid_t> DecodeProcesses() {
    std::vector<pid_t> all;
    for (pid_t decoder : ChildrenNamed(getpid(), "korvane-decoder"))
        for (pid_t child : ChildrenNamed(decoder, "korvane-decode")) all.push_back(child);
    return all;
}

// Whether the process's main thread sleeps waiting on descriptors: the
// task waits for its decode process together with the breaks.
bool MainThreadPolls(pid_t pid) { return proc_sleep::Of(pid, pid) == proc_sleep::Where::InWait; }

TEST_F(Host, ABreakDuringAProbeOrALongLoadEndsTheProgramAndItsDecodeProcessAtOnceAndSaysNothing) {
    // Seconds to decode, a few kilobytes on disk.
    const std::string slow = Path("slow.png");
    ASSERT_TRUE(pictures::WritePngFilled(slow, 20000, 20000, kBlue));
    // A probe that never ends: the test reader of decode_test.cpp sleeps in it.
    const std::string asleep = Path("asleep");
    ASSERT_TRUE(test_dir::WriteFile(asleep, "MISBEHAVE sleep probe\n"));
    const struct {
        const char* what;
        std::string path;
        bool probe;  // the probe is what is interrupted, else the load
    } rows[] = {{"the load", slow, false}, {"the probe", asleep, true}};
    for (const auto& r : rows) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const std::string what = std::string(r.what) + ", signal " + std::to_string(signal);
            const std::vector<pid_t> before = DecodeProcesses();
            int out[2];
            ASSERT_EQ(pipe(out), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(out[0]);
                dup2(out[1], 1);
                dup2(out[1], 2);
                // A probe or load that comes back, done or not, is no end by the break.
                uint16 w = 0, h = 0;
                _exit((r.probe ? ErmittleGfxSize(r.path.c_str(), &w, &h) : Load(r.path.c_str(), 1, 160, 125)) ? 1 : 2);
            }
            close(out[1]);
            // The break comes while the picture is read in its decode process
            // and the program waits for it.
            pid_t decoding = -1;
            int status = 0;
            while (!(decoding > 0 && MainThreadPolls(child)) && waitpid(child, &status, WNOHANG) == 0) {
                for (pid_t p : DecodeProcesses())
                    if (std::find(before.begin(), before.end(), p) == before.end()) decoding = p;
                usleep(1000);
            }
            ASSERT_GT(decoding, 0) << what << ": it ended before it could be interrupted";
            ASSERT_EQ(kill(child, signal), 0);
            const std::string printed = ReadAll(out[0]);
            close(out[0]);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << what << " killed it";
            EXPECT_EQ(WEXITSTATUS(status), 0) << what << " (1 or 2: it came back)";
            EXPECT_EQ(printed, "") << what;
            // Its decode process has gone with it (its parent reaps it).
            while (proc_sleep::Of(decoding) != proc_sleep::Where::Gone) usleep(1000);
        }
    }
}

TEST_F(Host, FrameBoxReportsTheScreensDepth) {
    const std::string path = Path("f.png");
    ASSERT_TRUE(pictures::Write("png", path, 8, 8));
    Object* o = IDataTypes->NewDTObject(path.c_str(), DTA_SourceType, DTST_FILE, DTA_GroupID, GID_PICTURE, TAG_DONE);
    ASSERT_NE(o, nullptr);
    FrameInfo fri{};
    dtFrameBox box{DTM_FRAMEBOX, nullptr, &fri, &fri, sizeof fri, 0};
    EXPECT_NE(IIntuition->IDoMethodA(o, reinterpret_cast<Msg>(&box)), 0u);
    auto* screen = static_cast<host::gui::HostScreen*>(IntuitionBase->ActiveScreen);
    EXPECT_EQ(fri.fri_Dimensions.Depth, static_cast<uint32>(screen->depth));
    EXPECT_GT(fri.fri_Dimensions.Depth, 0u);
    IDataTypes->DisposeDTObject(o);
}

// Pushes one SDL event and returns the report it became (null: none).
IntuiMessage* ReportOf(SDL_Event e) {
    SDL_PushEvent(&e);
    const uint32 bit = 1u << dt_Win->UserPort->mp_SigBit;
    IExec->SetSignal(0, bit);
    IExec->SetSignal(0, 0);  // lets the window system deliver what is queued
    return reinterpret_cast<IntuiMessage*>(IExec->GetMsg(dt_Win->UserPort));
}

TEST_F(Host, EventsBecomeReportsWithThePlatformsCodes) {
    const Uint32 id = SDL_GetWindowID(host::gui::SdlWindowOf(dt_Win));
    auto key = [id](Uint32 type, SDL_Scancode sc, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    };
    auto button = [id](Uint32 type, Uint8 b) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = id;
        e.button.button = b;
        return e;
    };
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = id;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    const struct {
        const char* what;
        SDL_Event event;
        uint32 cls;
        uint16 code, qualifier;
    } rows[] = {
        {"close", close, IDCMP_CLOSEWINDOW, 0, 0},
        {"Esc", key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0), IDCMP_RAWKEY, 0x45, 0},
        {"Esc released", key(SDL_KEYUP, SDL_SCANCODE_ESCAPE, 0), IDCMP_RAWKEY, 0xC5, 0},
        {"Shift+Esc", key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_LSHIFT), IDCMP_RAWKEY, 0x45, IEQUALIFIER_LSHIFT},
        {"Ctrl+Alt+A", key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LCTRL | KMOD_RALT), IDCMP_RAWKEY, 0x20,
         IEQUALIFIER_CONTROL | IEQUALIFIER_RALT},
        {"space", key(SDL_KEYDOWN, SDL_SCANCODE_SPACE, 0), IDCMP_RAWKEY, 0x40, 0},
        {"F1", key(SDL_KEYDOWN, SDL_SCANCODE_F1, 0), IDCMP_RAWKEY, 0x50, 0},
        {"keypad 7", key(SDL_KEYDOWN, SDL_SCANCODE_KP_7, 0), IDCMP_RAWKEY, 0x3D, IEQUALIFIER_NUMERICPAD},
        {"left button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), IDCMP_MOUSEBUTTONS, SELECTDOWN, 0},
        {"left button up", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), IDCMP_MOUSEBUTTONS, SELECTUP, 0},
        {"right button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), IDCMP_MOUSEBUTTONS, MENUDOWN, 0},
    };
    for (const auto& r : rows) {
        IntuiMessage* m = ReportOf(r.event);
        ASSERT_NE(m, nullptr) << r.what;
        EXPECT_EQ(m->Class, r.cls) << r.what;
        EXPECT_EQ(m->Code, r.code) << r.what;
        EXPECT_EQ(m->Qualifier & ~(IEQUALIFIER_LEFTBUTTON | IEQUALIFIER_RBUTTON | IEQUALIFIER_MIDBUTTON), r.qualifier)
            << r.what;
        EXPECT_EQ(m->IDCMPWindow, dt_Win) << r.what;
        IExec->ReplyMsg(&m->ExecMessage);
        EXPECT_EQ(IExec->GetMsg(dt_Win->UserPort), nullptr) << r.what << ": one event, one report";
    }
}

std::vector<SDL_Scancode> EscHeld(SDL_Window*) { return {SDL_SCANCODE_ESCAPE}; }

TEST_F(Host, AnEscHeldWhenTheWindowGetsTheFocusIsNoPress) {
    const Uint32 id = SDL_GetWindowID(host::gui::SdlWindowOf(dt_Win));
    auto event = [id](Uint32 type, bool repeat) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.repeat = repeat;
        e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        return e;
    };
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.windowID = id;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    const auto serversAnswer = host::gui::KeysDownAtFocus;
    host::gui::KeysDownAtFocus = EscHeld;
    EXPECT_EQ(ReportOf(focus), nullptr);
    host::gui::KeysDownAtFocus = serversAnswer;
    const struct {
        const char* what;
        SDL_Event event;
        int code;  // -1: no report
    } rows[] = {
        // What the X server sends for a key held before the window had the focus.
        {"the first repeat of the held Esc", event(SDL_KEYDOWN, false), -1},
        {"a later repeat", event(SDL_KEYDOWN, true), -1},
        {"its release", event(SDL_KEYUP, false), 0xC5},
        {"a fresh press", event(SDL_KEYDOWN, false), 0x45},
    };
    for (const auto& r : rows) {
        IntuiMessage* m = ReportOf(r.event);
        if (r.code < 0) {
            EXPECT_EQ(m, nullptr) << r.what;
        } else {
            ASSERT_NE(m, nullptr) << r.what;
            EXPECT_EQ(m->Code, r.code) << r.what;
        }
        if (m) IExec->ReplyMsg(&m->ExecMessage);
    }
}

TEST_F(Host, ReportsWakeWaitAndABreakDuringTheLoadStaysPending) {
    const uint32 portBit = 1u << dt_Win->UserPort->mp_SigBit;
    // A Ctrl-C that arrives before the wait ends the first wait at once.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_EQ(IExec->Wait(portBit | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);

    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(host::gui::SdlWindowOf(dt_Win));
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
    EXPECT_EQ(IExec->Wait(portBit | SIGBREAKF_CTRL_C), portBit);
    IntuiMessage* m = reinterpret_cast<IntuiMessage*>(IExec->GetMsg(dt_Win->UserPort));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Code, 0x45);
    IExec->ReplyMsg(&m->ExecMessage);
}

TEST_F(Host, ClosingWithUnrepliedReportsFreesThem) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(host::gui::SdlWindowOf(dt_Win));
    e.button.button = SDL_BUTTON_LEFT;
    for (int i = 0; i < 3; ++i) SDL_PushEvent(&e);
    IExec->SetSignal(0, 0);
    IIntuition->CloseWindow(dt_Win);  // valgrind and ASan see it if they leak
    dt_Win = nullptr;
}

}  // namespace

// The cases of this binary (the ILBM ones too) run as Korvane does: exec
// first, then the windows and picture datatypes.
// The misbehaving reader of decode_test.cpp goes first in the decode
// process's table, before the decoder's service starts.
extern const host::gui::PictureReader kMisbehavingReader;

int main(int argc, char** argv) {
    host::gui::SetFirstReader(&kMisbehavingReader);
    return RunHostTests(argc, argv, {&host::kExec, &host::kDecoder, &host::kWindows});
}
