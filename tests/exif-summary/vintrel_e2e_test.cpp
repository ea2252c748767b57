// Vintrel run from the shell: exact console bytes and return codes, for the
// table of cases that its main runs on the fake platform too
// (vintrel_cases.h), and for what only the built program shows.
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

#include "exif_fixture.h"
#include "run_program.h"
#include "test_dir.h"
#include "test_name.h"
#include "vintrel_cases.h"

namespace {

using vintrel_cases::Camera;
using vintrel_cases::Case;
using vintrel_cases::CodeFor;
using vintrel_cases::kHelp;
using vintrel_cases::kNoName;
using vintrel_cases::kRead;
using vintrel_cases::kSummary;
using vintrel_cases::Photo;

// Gives the whole file, NUL bytes included. A file that cannot be opened gives an empty string, so
// the caller sees a failed comparison and no error of its own.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test writes its photos into a directory of its own, under gtest's
// TEST_TMPDIR or TMPDIR when set, and removes it, whatever the outcome.
class Program : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test_dir::Make("vintrel-e2e");
        // A fatal failure in SetUp makes gtest skip the test body, so no photo is written to a
        // path that starts at the root.
        ASSERT_FALSE(dir_.empty()) << "no temporary directory";
    }
    void TearDown() override { test_dir::Remove(dir_); }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        // ASSERT does not compile in a function that returns a value, so a failed write is
        // recorded here and the path is still handed back.
        EXPECT_TRUE(test_dir::WriteFile(path, bytes)) << "cannot write " << path;
        return path;
    }

    std::string dir_;
};

// Every case of the table, the built program run with its command line.
class ProgramCases : public Program, public testing::WithParamInterface<Case> {};

TEST_P(ProgramCases, PrintsExactlyWhatTheUserSees) {
    const Case& c = GetParam();
    const std::vector<std::string> args = vintrel_cases::WithPhoto(c.args, WriteFile("photo.jpg", c.file));
    const e2e::Result r = e2e::Run(VINTREL_PATH, args, {"LC_ALL=C"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, CodeFor(c.out));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramCases, testing::ValuesIn(vintrel_cases::AllCases()),
                         test_name::ByWhat());

TEST_F(Program, QuestionMarkShowsTheTemplateAndReadsTheName) {
    const std::string path = WriteFile("mein foto.jpg", Photo(Camera()));
    // The name holds a blank, so both typed lines put it in quotes; the second also gives the
    // keyword.
    for (const std::string& typed : {"\"" + path + "\"\n", "DATEINAME=\"" + path + "\"\n"}) {
        e2e::Result r = e2e::Run(VINTREL_PATH, {"?"}, {"LC_ALL=C"}, typed);
        // The typed line goes to standard input and does not show in r.out, so the summary follows
        // the prompt directly.
        EXPECT_EQ(r.out, std::string("DATEINAME/A: ") + kSummary) << typed;
        EXPECT_EQ(r.code, 0) << typed;
    }
    e2e::Result r = e2e::Run(VINTREL_PATH, {"?"}, {"LC_ALL=C"}, "\n");
    EXPECT_EQ(r.out, std::string("DATEINAME/A: ") + kNoName);
    EXPECT_EQ(r.code, 10);
}

TEST_F(Program, ReadsPipesAndNeverWaitsForAWriter) {
    const std::string fifo = dir_ + "/fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        const char* what;
        std::string name;
        std::string input;  // the program's standard input
        std::string out;
    } rows[] = {
        {"a named pipe that nobody writes to", fifo, "", kRead},
        {"standard input, a pipe with a photo", "/dev/stdin", Photo(Camera()), kSummary},
        // The APP0 in front cannot be passed by a seek on a pipe.
        {"standard input, a pipe with a JFIF photo", "/dev/stdin",
         fixture::soi() + fixture::jfif_app0() + Photo(Camera()).substr(2), kSummary},
        {"standard input, a pipe with no photo", "/dev/stdin", "Dies ist kein Foto.\n", kRead},
    };
    for (const auto& r : rows) {
        e2e::Result res = e2e::Run(VINTREL_PATH, {r.name}, {"LC_ALL=C"}, r.input);
        EXPECT_EQ(res.out, r.out) << r.what;
        EXPECT_EQ(res.code, CodeFor(r.out)) << r.what;
    }
}

TEST_F(Program, AFileNamedDashDashHelpIsReachedAsDotSlashDashDashHelp) {
    WriteFile("--help", Photo(Camera()));
    // With a null buffer and size 0, glibc allocates the result, hence the free below. The working
    // directory belongs to the whole process and has to be put back for the tests that follow.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const e2e::Result dotSlash = e2e::Run(VINTREL_PATH, {"./--help"}, {"LC_ALL=C"});
    const e2e::Result alone = e2e::Run(VINTREL_PATH, {"--help"}, {"LC_ALL=C"});
    // EXPECT, so that free is reached even when the way back fails.
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(dotSlash.out, kSummary);
    EXPECT_EQ(dotSlash.code, 0);
    EXPECT_EQ(alone.out, kHelp);
}

TEST_F(Program, WritesUtf8UnderAUtf8Locale) {
    const std::string path = WriteFile("vintrel_utf8.jpg", Photo(Camera()));
    e2e::Result r = e2e::Run(VINTREL_PATH, {path}, {"LC_ALL=C.UTF-8"});
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    EXPECT_EQ(r.out,
              "Marke:  Kamerawerk\nModell: KW 100\nDatum:  2025:11:29 14:03:07\n"
              "Gr\xc3\xb6\xc3\x9f" "e:  4000 x 3000\nAusric: 6\n");
    fixture::Tiff latin1(exif::Big);
    latin1.ascii(fixture::IFD0, 0x010F, "K\xf6nig\x9b");  // ISO-8859-1 text in the file
    r = e2e::Run(VINTREL_PATH, {WriteFile("vintrel_latin1.jpg", Photo(latin1))}, {"LC_ALL=C.UTF-8"});
    // Compares the first line with its newline. Without a newline in the output, npos + 1 is 0 and
    // the empty string fails the test. Byte F6 becomes C3 B6, the control code 9B a question mark.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Marke:  K\xc3\xb6nig?\n");
}

TEST_F(Program, CarriesItsVersionTagAfterANulByte) {
    const std::string binary = ReadFile(VINTREL_PATH);
    static const char kTag[] = "\0$VER: Vintrel 1.00 (01.12.2025)";
    // The length is needed: built from the pointer alone, the string would end at the leading NUL
    // and be empty, and an empty string is found in any file.
    const std::string tag(kTag, sizeof kTag);  // the NUL in front and the one that ends it
    EXPECT_NE(binary.find(tag), std::string::npos);
}

// Every photo of the real corpus prints exactly its recorded output.
TEST_F(Program, CorpusConformance) {
    DIR* dir = opendir(CORPUS_DIR);
    if (!dir) GTEST_SKIP() << "no photo corpus at " CORPUS_DIR ": conformance not checked";
    std::vector<std::string> photos;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The size test comes first because size() - 4 would wrap for a shorter name and compare
        // would throw.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) photos.push_back(name);
    }
    closedir(dir);
    std::sort(photos.begin(), photos.end());
    // A missing directory skips the test, but one without photos fails it.
    ASSERT_FALSE(photos.empty()) << "the corpus at " CORPUS_DIR " holds no photo";
    for (const std::string& name : photos) {
        const std::string base = std::string(CORPUS_DIR) + "/" + name.substr(0, name.size() - 4);
        e2e::Result r = e2e::Run(VINTREL_PATH, {base + ".jpg"}, {"LC_ALL=C"});
        // A photo without a recorded file is compared with an empty string.
        const std::string expected = ReadFile(base + ".expected");
        EXPECT_EQ(r.out, expected) << name;
        EXPECT_EQ(r.code, CodeFor(expected)) << name;
    }
}

}  // namespace
