// Vintrel's main on the fake platform: for each case of the table that the
// built program is run with too (vintrel_cases.h), the exact console bytes,
// the return code and the pairing of ReadArgs and FreeArgs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exif.h"
#include "fake_dos.h"
#include "test_dir.h"
#include "test_name.h"
#include "vintrel_cases.h"

int Vintrel_main();
extern exif::Info exifdata;
extern IPTR gb_Args[1];

namespace {

using vintrel_cases::Case;
using vintrel_cases::kNoName;

class Main : public testing::TestWithParam<Case> {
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
        EXPECT_TRUE(test_dir::WriteFile(photo_, bytes)) << "cannot write " << photo_;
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

std::string Main::dir_;

TEST_P(Main, PrintsExactlyItsLinesAndFreesWhatItParsed) {
    const Case& c = GetParam();
    std::vector<std::string> trace;
    dos.trace = &trace;
    dos.words = vintrel_cases::WithPhoto(c.args, WritePhoto(c.file));
    EXPECT_EQ(Vintrel_main(), vintrel_cases::CodeFor(c.out));
    EXPECT_EQ(dos.output, c.out);
    EXPECT_EQ(dos.argsAllocated, 0);
    // FreeArgs comes once, last, and only after a successful parse.
    const std::vector<std::string> calls =
        c.out == kNoName ? std::vector<std::string>{"ReadArgs"} : std::vector<std::string>{"ReadArgs", "FreeArgs"};
    EXPECT_EQ(trace, calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, Main, testing::ValuesIn(vintrel_cases::MainCases()),
                         test_name::ByWhat());

}  // namespace
