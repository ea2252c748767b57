// Vintrel run from the shell: exact console bytes and return codes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run_program.h"
#include "test_dir.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A photo as a camera writes it: SOI, APP1 with the block, then a little of
// what follows in a real file.
std::string Photo(const fixture::Tiff& t) {
    return fixture::soi() + fixture::segment(0xE1, t.exif_block()) +
           fixture::bytes({0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00}) + fixture::eoi();
}

// Each test writes its photos into a directory of its own, under gtest's
// TEST_TMPDIR or TMPDIR when set, and removes it, whatever the outcome.
class Vintrel : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_dir::Make("vintrel-e2e");
        ASSERT_FALSE(dir_.empty()) << "no temporary directory";
    }
    void TearDown() override { test_dir::Remove(dir_); }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f << bytes;
        f.close();
        EXPECT_TRUE(f) << "cannot write " << path;
        return path;
    }

    std::string dir_;
};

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

const char* kSummary =
    "Marke:  Kamerawerk\n"
    "Modell: KW 100\n"
    "Datum:  2025:11:29 14:03:07\n"
    "Gr\xf6\xdf" "e:  4000 x 3000\n"
    "Ausric: 6\n";
const char* kNoName = "FEHLER: Name der Bilddatei fehlt !\n";
const char* kRead = "FEHLER: beim Lesen der Exif Daten !\n";
const char* kParse = "FEHLER: beim Parsen der Exif Daten !\n";
const char* kHelp =
    "Aufruf: Vintrel DATEINAME/A\n"
    "Marke, Modell, Datum, Gr\xf6\xdf" "e und Ausrichtung eines JPEG-Fotos aus seinen EXIF-Daten ausgeben.\n"
    "Siehe \xbbman Vintrel\xab.\n";

// The return code that goes with what was printed: 10 after an error line,
// 0 after the summary.
int CodeFor(const std::string& out) { return out.rfind("FEHLER: ", 0) == 0 ? 10 : 0; }

struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the file the case writes
    std::string file;
    std::string out;
};

std::vector<Case> Cases() {
    fixture::Tiff noMake(exif::Little);
    noMake.ascii(fixture::IFD0, 0x0110, "KW 100").shorts(fixture::EXIF, 0xA002, {640});
    fixture::Tiff noExif(exif::Big);
    noExif.ascii(fixture::IFD0, 0x010F, "Kamerawerk").ascii(fixture::IFD0, 0x0110, "KW 100");
    fixture::Tiff shortDims = Camera(exif::Little);
    shortDims.shorts(fixture::EXIF, 0xA002, {4000}).shorts(fixture::EXIF, 0xA003, {3000});
    fixture::Tiff hostile(exif::Big);
    hostile.ascii(fixture::IFD0, 0x010F, "Evil\x1b]0;pwned\x07\x1b[2J")
        .ascii(fixture::IFD0, 0x0110, "M\x9b" "1m")
        .ascii(fixture::EXIF, 0x9003, "2025\n:11");
    fixture::Tiff huge(exif::Big);
    huge.ascii(fixture::IFD0, 0x010F, "Kamerawerk")
        .longs(fixture::EXIF, 0xA002, {0xFFFFFFFFu})
        .longs(fixture::EXIF, 0xA003, {0x80000000u});
    const std::string xmp = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>";

    return {
        {"no argument", {}, "", kNoName},
        {"two names", {"a.jpg", "b.jpg"}, "", kNoName},
        {"the keyword without its value", {"DATEINAME"}, "", kNoName},
        {"the keyword's value and a second name", {"DATEINAME=@", "b.jpg"}, Photo(Camera()), kNoName},
        {"a missing file", {"/nonexistent/foto.jpg"}, "", kRead},
        // The Linux dialect: alone, --help and --version are answered.
        {"--help", {"--help"}, "", kHelp},
        {"--version", {"--version"}, "", "Vintrel 1.00 (01.12.2025)\n"},
        {"--help and a name", {"--help", "a.jpg"}, "", kNoName},
        {"the summary", {"@"}, Photo(Camera()), kSummary},
        {"the keyword form", {"DATEINAME=@"}, Photo(Camera()), kSummary},
        {"a little-endian block", {"@"}, Photo(Camera(exif::Little)), kSummary},
        {"after a JFIF APP0", {"@"},
         fixture::soi() + fixture::jfif_app0() + fixture::segment(0xE1, Camera().exif_block()), kSummary},
        {"16-bit dimensions print as 32-bit ones", {"@"}, Photo(shortDims), kSummary},
        {"sizes of 2^31 and more print unsigned", {"@"}, Photo(huge),
         "Marke:  Kamerawerk\nModell: \nDatum:  \nGr\xf6\xdf" "e:  4294967295 x 2147483648\nAusric: 0\n"},
        {"an APP2 before the APP1", {"@"},
         fixture::soi() + fixture::segment(0xE2, "ICC_PROFILE") + fixture::segment(0xE1, Camera().exif_block()),
         kRead},
        {"an XMP APP1", {"@"}, fixture::soi() + fixture::segment(0xE1, xmp), kParse},
        {"a text file", {"@"}, "Dies ist kein Foto.\n", kRead},
        {"an empty file", {"@"}, "", kRead},
        {"no Make", {"@"}, Photo(noMake),
         "Marke:  \nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  640 x 0\nAusric: 0\n"},
        {"no Exif sub-IFD", {"@"}, Photo(noExif),
         "Marke:  Kamerawerk\nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
        {"control characters from the file", {"@"}, Photo(hostile),
         "Marke:  Evil?]0;pwned??[2J\nModell: M?1m\nDatum:  2025?:11\nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
    };
}

TEST_F(Vintrel, PrintsExactlyWhatTheUserSees) {
    int n = 0;
    for (const Case& c : Cases()) {
        std::vector<std::string> args = c.args;
        const std::string path = WriteFile("vintrel_case" + std::to_string(n++) + ".jpg", c.file);
        for (std::string& a : args) {
            size_t at = a.find('@');
            if (at != std::string::npos) a.replace(at, 1, path);
        }
        e2e::Result r = e2e::Run(VINTREL_PATH, args, {"LC_ALL=C"});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.code, CodeFor(c.out)) << c.what;
    }
}

TEST_F(Vintrel, QuestionMarkShowsTheTemplateAndReadsTheName) {
    const std::string path = WriteFile("mein foto.jpg", Photo(Camera()));
    for (const std::string& typed : {"\"" + path + "\"\n", "DATEINAME=\"" + path + "\"\n"}) {
        e2e::Result r = e2e::Run(VINTREL_PATH, {"?"}, {"LC_ALL=C"}, typed);
        EXPECT_EQ(r.out, std::string("DATEINAME/A: ") + kSummary) << typed;
        EXPECT_EQ(r.code, 0) << typed;
    }
    e2e::Result r = e2e::Run(VINTREL_PATH, {"?"}, {"LC_ALL=C"}, "\n");
    EXPECT_EQ(r.out, std::string("DATEINAME/A: ") + kNoName);
    EXPECT_EQ(r.code, 10);
}

TEST_F(Vintrel, ReadsPipesAndNeverWaitsForAWriter) {
    const std::string fifo = dir_ + "/fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        const char* what;
        std::string name;
        std::string input;  // the program's standard input
        const char* out;
    } rows[] = {
        {"a named pipe that nobody writes to", fifo, "", kRead},
        {"standard input, a pipe with a photo", "/dev/stdin", Photo(Camera()), kSummary},
        {"standard input, a pipe with no photo", "/dev/stdin", "Dies ist kein Foto.\n", kRead},
    };
    for (const auto& r : rows) {
        e2e::Result res = e2e::Run(VINTREL_PATH, {r.name}, {"LC_ALL=C"}, r.input);
        EXPECT_EQ(res.out, r.out) << r.what;
        EXPECT_EQ(res.code, CodeFor(r.out)) << r.what;
    }
}

TEST_F(Vintrel, AFileNamedDashDashHelpIsReachedAsDotSlashDashDashHelp) {
    WriteFile("--help", Photo(Camera()));
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const e2e::Result dotSlash = e2e::Run(VINTREL_PATH, {"./--help"}, {"LC_ALL=C"});
    const e2e::Result alone = e2e::Run(VINTREL_PATH, {"--help"}, {"LC_ALL=C"});
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(dotSlash.out, kSummary);
    EXPECT_EQ(dotSlash.code, 0);
    EXPECT_EQ(alone.out, kHelp);
}

TEST_F(Vintrel, WritesUtf8UnderAUtf8Locale) {
    const std::string path = WriteFile("vintrel_utf8.jpg", Photo(Camera()));
    e2e::Result r = e2e::Run(VINTREL_PATH, {path}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out,
              "Marke:  Kamerawerk\nModell: KW 100\nDatum:  2025:11:29 14:03:07\n"
              "Gr\xc3\xb6\xc3\x9f" "e:  4000 x 3000\nAusric: 6\n");
    fixture::Tiff latin1(exif::Big);
    latin1.ascii(fixture::IFD0, 0x010F, "K\xf6nig\x9b");  // ISO-8859-1 text in the file
    r = e2e::Run(VINTREL_PATH, {WriteFile("vintrel_latin1.jpg", Photo(latin1))}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Marke:  K\xc3\xb6nig?\n");
}

TEST_F(Vintrel, CarriesItsVersionTagAfterANulByte) {
    const std::string binary = ReadFile(VINTREL_PATH);
    static const char kTag[] = "\0$VER: Vintrel 1.00 (01.12.2025)";
    const std::string tag(kTag, sizeof kTag);  // the NUL in front and the one that ends it
    EXPECT_NE(binary.find(tag), std::string::npos);
}

// Every photo of the real corpus prints exactly its recorded output.
TEST_F(Vintrel, CorpusConformance) {
    DIR* dir = opendir(CORPUS_DIR);
    if (!dir) GTEST_SKIP() << "no photo corpus at " CORPUS_DIR ": conformance not checked";
    std::vector<std::string> photos;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) photos.push_back(name);
    }
    closedir(dir);
    std::sort(photos.begin(), photos.end());
    ASSERT_FALSE(photos.empty()) << "the corpus at " CORPUS_DIR " holds no photo";
    for (const std::string& name : photos) {
        const std::string base = std::string(CORPUS_DIR) + "/" + name.substr(0, name.size() - 4);
        e2e::Result r = e2e::Run(VINTREL_PATH, {base + ".jpg"}, {"LC_ALL=C"});
        const std::string expected = ReadFile(base + ".expected");
        EXPECT_EQ(r.out, expected) << name;
        EXPECT_EQ(r.code, CodeFor(expected)) << name;
    }
}

}  // namespace
