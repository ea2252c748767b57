// Vintrel's main on the fake platform: for each command line and photo, the
// exact console bytes, the return code and the pairing of ReadArgs and
// FreeArgs. The photos are written by the decoder tests' fixture writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exif.h"
#include "fake_dos.h"
#include "fixture.h"
#include "test_dir.h"
#include "test_name.h"

int Vintrel_main();
extern exif::Info exifdata;
extern IPTR gb_Args[1];

namespace {

// A photo as a camera writes it: SOI, APP1 with the block, then a little of
// what follows in a real file.
std::string Photo(const fixture::Tiff& t) {
    return fixture::soi() + fixture::segment(0xE1, t.exif_block()) +
           fixture::bytes({0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00}) + fixture::eoi();
}

fixture::Tiff Camera(exif::Endian e = exif::Big) {
    fixture::Tiff t(e);
    t.ascii(fixture::IFD0, 0x010F, "Kamerawerk")
        .ascii(fixture::IFD0, 0x0110, "KW 100")
        .shorts(fixture::IFD0, 0x0112, {6})
        .ascii(fixture::EXIF, 0x9003, "2025:11:29 14:03:07")
        .longs(fixture::EXIF, 0xA002, {4000})
        .longs(fixture::EXIF, 0xA003, {3000});
    return t;
}

const std::string kSummary =
    "Marke:  Kamerawerk\n"
    "Modell: KW 100\n"
    "Datum:  2025:11:29 14:03:07\n"
    "Gr\xf6\xdf" "e:  4000 x 3000\n"
    "Ausric: 6\n";
const std::string kNoName = "FEHLER: Name der Bilddatei fehlt !\n";
const std::string kRead = "FEHLER: beim Lesen der Exif Daten !\n";
const std::string kParse = "FEHLER: beim Parsen der Exif Daten !\n";

struct Case {
    const char* what;
    std::vector<std::string> words;  // "@" stands for the file the case writes
    std::string file;
    std::string out;
};

std::vector<Case> Cases() {
    fixture::Tiff noMake(exif::Little);
    noMake.ascii(fixture::IFD0, 0x0110, "KW 100").shorts(fixture::EXIF, 0xA002, {640});
    fixture::Tiff noExif(exif::Big);
    noExif.ascii(fixture::IFD0, 0x010F, "Kamerawerk").ascii(fixture::IFD0, 0x0110, "KW 100");
    fixture::Tiff shortDims(exif::Little);
    shortDims.ascii(fixture::IFD0, 0x010F, "Kamerawerk")
        .ascii(fixture::IFD0, 0x0110, "KW 100")
        .shorts(fixture::IFD0, 0x0112, {6})
        .ascii(fixture::EXIF, 0x9003, "2025:11:29 14:03:07")
        .shorts(fixture::EXIF, 0xA002, {4000})
        .shorts(fixture::EXIF, 0xA003, {3000});
    fixture::Tiff huge(exif::Little);
    huge.longs(fixture::EXIF, 0xA002, {0xFFFFFFFFu}).longs(fixture::EXIF, 0xA003, {0x80000000u});
    fixture::Tiff nulInside(exif::Big);
    nulInside.entry(fixture::IFD0, 0x010F, fixture::ASCII, 12, std::string("Kamera\0werk\0", 12));
    // IFD0 is read, then the Exif sub-IFD claims 40 entries, far more than
    // the block holds: rejected, and nothing of what was read is shown.
    const fixture::Tiff camera = Camera(exif::Little);
    std::string cutShort = camera.exif_block();
    cutShort[6 + camera.ifd_offset(fixture::EXIF)] = 40;
    const std::string xmp = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>";

    return {
        {"no argument", {}, "", kNoName},
        {"two names", {"a.jpg", "b.jpg"}, "", kNoName},
        {"the keyword without its value", {"DATEINAME"}, "", kNoName},
        {"a missing file", {"/nonexistent/foto.jpg"}, "", kRead},
        {"the summary", {"@"}, Photo(Camera()), kSummary},
        {"the keyword form", {"dateiname=@"}, Photo(Camera()), kSummary},
        {"a little-endian block", {"@"}, Photo(Camera(exif::Little)), kSummary},
        {"after a JFIF APP0", {"@"},
         fixture::soi() + fixture::jfif_app0() + fixture::segment(0xE1, Camera().exif_block()), kSummary},
        {"16-bit dimensions print as 32-bit ones", {"@"}, Photo(shortDims), kSummary},
        {"sizes of 2^31 and more print unsigned", {"@"}, Photo(huge),
         "Marke:  \nModell: \nDatum:  \nGr\xf6\xdf" "e:  4294967295 x 2147483648\nAusric: 0\n"},
        {"a text value ends at its first NUL", {"@"}, Photo(nulInside),
         "Marke:  Kamera\nModell: \nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
        {"an APP2 before the APP1", {"@"},
         fixture::soi() + fixture::segment(0xE2, "ICC_PROFILE") + fixture::segment(0xE1, Camera().exif_block()),
         kRead},
        {"an XMP APP1", {"@"}, fixture::soi() + fixture::segment(0xE1, xmp), kParse},
        {"a block rejected after some values were read", {"@"}, fixture::soi() + fixture::segment(0xE1, cutShort), kParse},
        {"a text file", {"@"}, "Dies ist kein Foto.\n", kRead},
        {"no Make", {"@"}, Photo(noMake),
         "Marke:  \nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  640 x 0\nAusric: 0\n"},
        {"no Exif sub-IFD", {"@"}, Photo(noExif),
         "Marke:  Kamerawerk\nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
    };
}

class VintrelMain : public testing::TestWithParam<Case> {
protected:
    // One directory for the photos of all cases, removed at the end.
    static void SetUpTestSuite() {
        dir_ = test_dir::Make("vintrel-unit");
        ASSERT_FALSE(dir_.empty()) << "no temporary directory";
    }
    static void TearDownTestSuite() {
        test_dir::Remove(dir_);
        dir_.clear();
    }

    void SetUp() override {
        savedExec_ = IExec;
        savedDos_ = IDOS;
        IExec = &exec;
        IDOS = &dos;
        // What the start-up gives every run: a fresh record and an empty slot.
        exifdata = exif::Info();
        gb_Args[0] = 0;
    }
    void TearDown() override {
        IExec = savedExec_;
        IDOS = savedDos_;
        if (!photo_.empty()) unlink(photo_.c_str());
    }

    std::string WritePhoto(const std::string& bytes) {
        photo_ = dir_ + "/photo.jpg";
        std::ofstream f(photo_, std::ios::binary);
        f << bytes;
        f.close();
        EXPECT_TRUE(f) << "cannot write " << photo_;
        return photo_;
    }

    fake::Exec exec;
    fake::DOS dos{&exec};

private:
    static std::string dir_;
    std::string photo_;
    ExecIFace* savedExec_ = nullptr;
    DOSIFace* savedDos_ = nullptr;
};

std::string VintrelMain::dir_;

TEST_P(VintrelMain, PrintsExactlyItsLinesAndFreesWhatItParsed) {
    const Case& c = GetParam();
    std::vector<std::string> trace;
    dos.trace = &trace;
    dos.words = c.words;
    for (std::string& w : dos.words) {
        const size_t at = w.find('@');
        if (at != std::string::npos) w.replace(at, 1, WritePhoto(c.file));
    }
    // Every error line is a failure for the caller: 10; the summary is 0.
    const int code = c.out.rfind("FEHLER: ", 0) == 0 ? RETURN_ERROR : RETURN_OK;
    EXPECT_EQ(Vintrel_main(), code);
    EXPECT_EQ(dos.output, c.out);
    EXPECT_EQ(dos.argsAllocated, 0);
    // FreeArgs comes once, last, and only after a successful parse.
    const std::vector<std::string> calls =
        c.out == kNoName ? std::vector<std::string>{"ReadArgs"} : std::vector<std::string>{"ReadArgs", "FreeArgs"};
    EXPECT_EQ(trace, calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, VintrelMain, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return fake::TestName(info.param.what); });

}  // namespace
