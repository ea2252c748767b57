// IFF ILBM on the real Linux host: every kind the home platform knows, laid
// out by our own reader into the 160 x 125 bitmap, pixels checked, and
// those whose colour map changes from line to line also at their own size,
// pixel for pixel against netpbm's ilbmtoppm; files that end before their
// picture does, or whose colour changes are broken, are refused; a picture
// far bigger than the memory budget is shown under an address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_host.h"
#include "picture_writers.h"
#include "viewer_window.h"

namespace {

using pictures::Ilbm;
using pictures::Rgb;

Ilbm Laced(Ilbm k) {
    k.laced = true;
    return k;
}
Ilbm LineMapBytes(Ilbm k, int bytes) {
    k.lineMapBytes = bytes;
    return k;
}
Ilbm Above(Ilbm k) {
    k.pchgAbove = true;
    return k;
}
Ilbm HalfBrite(Ilbm k) {
    k.halfBrite = true;
    return k;
}
Ilbm Compressed(Ilbm k) {
    k.pchgCompression = 1;
    return k;
}

bool HaveIlbmtoppm() { return std::system("command -v ilbmtoppm >/dev/null 2>&1") == 0; }

// netpbm's picture of the ILBM file at `path`, 3 bytes a pixel, or empty
// when ilbmtoppm refuses it or writes something else than a P6 of w x h.
std::vector<unsigned char> Ilbmtoppm(const std::string& path, const std::string& ppm, int w, int h) {
    if (std::system(("ilbmtoppm '" + path + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) return {};
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int pw = 0, ph = 0, maxval = 0;
    in >> magic >> pw >> ph >> maxval;
    in.get();
    if (magic != "P6" || pw != w || ph != h || maxval < 1 || maxval > 255) return {};
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return {};
    for (unsigned char& v : rgb) v = static_cast<unsigned char>((v * 255 + maxval / 2) / maxval);
    return rgb;
}

class IlbmHost : public ViewerWindow {
protected:
    IlbmHost() : ViewerWindow("korvane-ilbm") {}

    std::string Write(const Ilbm& kind, int w, int h, const std::string& name = "p.iff") {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << pictures::IlbmFile(kind, w, h);
        return path;
    }

    // The colour of pixel (x, y) of the laid-out bitmap.
    static Rgb At(int x, int y) { return PixelOf(dt_Bitmap->surface, x, y); }
    static std::string Text(Rgb c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    }
    // The centres of the four quadrants of the 160 x 125 bitmap, exactly.
    static std::string Quadrants() {
        std::string s;
        for (auto [x, y] : {std::pair{40, 31}, {120, 31}, {40, 93}, {120, 93}}) s += Text(At(x, y));
        return s;
    }
    static std::string Quadrants(Rgb tl, Rgb tr, Rgb bl, Rgb br) { return Text(tl) + Text(tr) + Text(bl) + Text(br); }
};

TEST_F(IlbmHost, EveryKindIsShownWithItsColours) {
    constexpr Rgb kGrey{127, 127, 127}, kHalf{128, 128, 128};
    constexpr Rgb kHam6Blue{0, 0, 0xF0}, kHam6White{0xF0, 0xF0, 0xF0}, kHam8Blue{0, 0, 0xFC}, kHam8White{0xFC, 0xFC, 0xFC};
    const struct {
        const char* what;
        Ilbm kind;
        int w, h;
        Rgb tl, tr, bl, br;
        bool peer = false;  // also at its own size, against ilbmtoppm
    } rows[] = {
        {"1 plane", {Ilbm::Planes, 1}, 48, 30, kRed, kGreen, kRed, kGreen},
        {"2 planes, ByteRun1", {Ilbm::Planes, 2, true}, 48, 30, kRed, kGreen, kBlue, kWhite},
        {"5 planes, odd size", {Ilbm::Planes, 5, true}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"8 planes", {Ilbm::Planes, 8}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"extra half-brite", {Ilbm::HalfBrite}, 47, 31, kRed, kGreen, kBlue, kGrey},
        {"HAM6", {Ilbm::Ham6}, 47, 31, kRed, kGreen, kHam6Blue, kHam6White},
        {"HAM8, ByteRun1", {Ilbm::Ham8, 0, true}, 47, 31, kRed, kGreen, kHam8Blue, kHam8White},
        {"24-bit deep, ByteRun1", {Ilbm::Deep24, 0, true}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"wide and flat: shrunk across, stretched down", {Ilbm::Deep24, 0, true}, 1000, 20, kRed, kGreen, kBlue,
         kWhite},
        {"tall and narrow: stretched across, shrunk down", {Ilbm::Deep24}, 20, 1000, kRed, kGreen, kBlue, kWhite},
        {"32-bit deep, alpha over black", {Ilbm::Deep32}, 47, 31, kRed, kGreen, kBlue, kHalf},
        {"DCOL direct colour 5-6-5", {Ilbm::DirectColour, 0, true}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"PBM, odd width", {Ilbm::Chunky, 8}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"PBM, odd width, ByteRun1", {Ilbm::Chunky, 8, true}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"PBM of 4 planes", {Ilbm::Chunky, 4}, 641, 31, kRed, kGreen, kBlue, kWhite},
        {"mask plane hides the left half", {Ilbm::Planes, 3, true, 1}, 47, 31, kBlack, kGreen, kBlack, kWhite},
        {"transparent colour", {Ilbm::Planes, 2, false, 2}, 47, 31, kRed, kGreen, kBlue, kBlack},
        {"CMAP of 3 colours and a stray byte", {Ilbm::Planes, 2, false, 0, 10}, 47, 31, kRed, kGreen, kBlue, kBlack},
        {"CMAP of 4-bit guns", {Ilbm::Planes, 2, false, 0, -1, true}, 47, 31, kRed, kGreen, kBlue, kWhite},
        {"SHAM, 4 planes", {Ilbm::Sham, 4}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"SHAM, 5 planes, ByteRun1", {Ilbm::Sham, 5, true}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"SHAM of HAM6", {Ilbm::Sham, 6}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"SHAM of a laced picture: registers for every second line", Laced({Ilbm::Sham, 4}), 47, 240, kRed,
         kGreen, kBlue, kWhite, true},
        {"SHAM that ends early: the last lines keep its last registers", LineMapBytes({Ilbm::Sham, 4}, 2 + 32 * 28 + 10),
         47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"SHAM of a laced picture of 100 lines: also for every second line", Laced({Ilbm::Sham, 5}), 47, 100,
         kRed, kGreen, kBlue, kWhite, true},
        {"CTBL, 5 planes", {Ilbm::Ctbl, 5}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"PCHG of 12-bit changes, registers 0 to 31", {Ilbm::PchgSmall, 5, true}, 47, 31, kRed, kGreen, kBlue,
         kWhite, true},
        {"PCHG of 12-bit changes, HAM6", {Ilbm::PchgSmall, 6}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        {"PCHG of 32-bit changes, 8 planes", {Ilbm::PchgBig, 8, true}, 47, 31, kRed, kGreen, kBlue, kWhite, true},
        // ilbmtoppm puts the changes of a PCHG that starts above the picture
        // lines too high, and loses some (so netpbm is not asked here).
        {"PCHG from above the picture: its changes there are in force at the top", Above({Ilbm::PchgSmall, 5}), 47,
         31, kRed, kGreen, kBlue, kWhite},
        // ilbmtoppm halves the first colour map, whatever the changes.
        {"PCHG of extra half-brite: the half-bright copy follows its register", HalfBrite({Ilbm::PchgSmall, 6}), 47,
         31, kRed, kGreen, kBlue, kGrey},
        {"PCHG of 32-bit changes, a tall picture", {Ilbm::PchgBig, 4}, 20, 1000, kRed, kGreen, kBlue, kWhite, true},
    };
    const bool peer = HaveIlbmtoppm();
    if (!peer) ADD_FAILURE() << "ilbmtoppm is not installed (Debian package netpbm: scripts/deps.sh test)";
    for (const auto& r : rows) {
        const std::string path = Write(r.kind, r.w, r.h);
        uint16 w = 0, h = 0;
        EXPECT_TRUE(ErmittleGfxSize(path.c_str(), &w, &h)) << r.what;
        EXPECT_EQ(w, r.w) << r.what;
        EXPECT_EQ(h, r.h) << r.what;
        for (uint32 quality : {0u, 1u}) {
            ASSERT_TRUE(Load(path.c_str(), quality, 160, 125)) << r.what;
            EXPECT_EQ(IGraphics->GetBitMapAttr(dt_Bitmap, BMA_WIDTH), 160u) << r.what;
            EXPECT_EQ(IGraphics->GetBitMapAttr(dt_Bitmap, BMA_HEIGHT), 125u) << r.what;
            EXPECT_EQ(Quadrants(), Quadrants(r.tl, r.tr, r.bl, r.br)) << r.what << ", quality " << quality;
            Unload();
            dt_Bitmap = nullptr;
        }
        if (!r.peer || !peer) continue;
        // The colours are of 12 bits, each widened the one way to 8, so
        // the two readers agree to the bit.
        const std::vector<unsigned char> netpbm = Ilbmtoppm(path, Path("p.ppm"), r.w, r.h);
        ASSERT_FALSE(netpbm.empty()) << r.what << ": ilbmtoppm refuses it";
        for (uint32 quality : {0u, 1u}) {
            ASSERT_TRUE(Load(path.c_str(), quality, static_cast<uint16>(r.w), static_cast<uint16>(r.h))) << r.what;
            int wrong = 0;
            std::string first;
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) {
                    const Rgb c = At(x, y);
                    const unsigned char* n = &netpbm[(size_t(y) * size_t(r.w) + size_t(x)) * 3];
                    if (c.r == n[0] && c.g == n[1] && c.b == n[2]) continue;
                    if (wrong++ == 0)
                        first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + Text(c) +
                                ", ilbmtoppm's " + Text({n[0], n[1], n[2]});
                }
            EXPECT_EQ(wrong, 0) << r.what << ", quality " << quality << ": first " << first;
            Unload();
            dt_Bitmap = nullptr;
        }
    }
}

TEST_F(IlbmHost, APictureTheFileDoesNotFillIsNotLaidOut) {
    // The header is whole, so the probe gives the size; the pixels are not.
    const struct {
        const char* what;
        Ilbm kind;
        bool cutFile;  // else the BODY chunk itself is short, another chunk follows
    } rows[] = {
        {"file cut in the BODY", {Ilbm::Planes, 4}, true},
        {"file cut in the ByteRun1 stream", {Ilbm::Deep24, 0, true}, true},
        {"PBM cut", {Ilbm::Chunky, 8, true}, true},
        {"BODY a byte short", {Ilbm::Planes, 2, false, 0, -1, false, 1}, false},
        {"ByteRun1 stream ends early", {Ilbm::Ham8, 0, true, 0, -1, false, 3}, false},
        // Nor is one whose colour changes are broken (ilbmtoppm refuses all
        // but the PCHG cut in its line mask, which it shows with the colour
        // map alone).
        {"SHAM without its version word", LineMapBytes({Ilbm::Sham, 4}, 1), false},
        {"PCHG header cut", LineMapBytes({Ilbm::PchgSmall, 5}, 19), false},
        {"PCHG cut in its line mask", LineMapBytes({Ilbm::PchgSmall, 5}, 22), false},
        {"PCHG cut in its changes", LineMapBytes({Ilbm::PchgBig, 8}, 20 + 16 + 2 + 6 * 100), false},
        {"PCHG Huffman-compressed", Compressed({Ilbm::PchgSmall, 5}), false},
    };
    for (const auto& r : rows) {
        const std::string path = Write(r.kind, 300, 200);
        if (r.cutFile) std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
        uint16 w = 0, h = 0;
        EXPECT_TRUE(ErmittleGfxSize(path.c_str(), &w, &h)) << r.what;
        EXPECT_EQ(w, 300) << r.what;
        EXPECT_EQ(h, 200) << r.what;
        for (uint32 quality : {0u, 1u}) {
            testing::internal::CaptureStdout();
            const int loaded = Load(path.c_str(), quality, 160, 125);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kann Bild nicht layouten\n") << r.what;
            EXPECT_EQ(loaded, 0) << r.what;
            EXPECT_EQ(dt_Bitmap, nullptr) << r.what;
            Unload();
        }
    }
}

// The address space this process has mapped now.
rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
}

TEST_F(IlbmHost, APictureFarBiggerThanTheBudgetIsShownInLittleMemory) {
    // 10000 x 10000 at 24 bits is 300 MB of pixels, 4.8 MB packed on disk.
    // The child may map only 128 MiB beyond what it has: enough for a few
    // rows, far too little for the picture.
    const std::string path = Write({Ilbm::Deep24, 0, true}, 10000, 10000);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Only _exit: the child must not go on with the parent's tests.
        try {
            const rlim_t limit = MappedBytes() + (rlim_t(128) << 20);
            const rlimit as{limit, limit};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
            if (!Load(path.c_str(), 1, 160, 125)) _exit(3);
            _exit(Quadrants() == Quadrants(kRed, kGreen, kBlue, kWhite) ? 0 : 4);
        } catch (...) {
            _exit(5);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: not laid out, 4: wrong pixels, 5: out of memory";
}

}  // namespace
