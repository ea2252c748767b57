// checkdigicam against a DOS list arranged entry by entry: which entries
// count, how far the walk goes, and that every call gets its flags and the
// lock is given back.
#include <gtest/gtest.h>

#include "fake_dos.h"
#include "test_name.h"
#include "watcher.h"

namespace {

using Entry = fake::DOS::Entry;
using Log = std::vector<std::string>;

// One DOS list and the answer expected for `name`. `calls` is the complete log the fake must hold
// afterwards, in order, so a case pins the flags and the number of steps as well as the result.
// The log names entries by their index in `list`: "Find #1 CAM 8 -> #2" starts at entry 1 and ends
// at entry 2.
struct Case {
    const char* what;
    std::vector<Entry> list;
    const char* name;
    BOOL expected;
    Log calls;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class CheckDigicam : public ::testing::TestWithParam<Case> {};

TEST_P(CheckDigicam, AnswersFromVolumesOnlyAndUnlocks) {
    const Case& c = GetParam();
    fake::Exec exec;
    fake::DOS dos(&exec);
    dos.list = c.list;
    // The fake lives in this stack frame, so the global pointer is put back before the test ends.
    DOSIFace* saved = IDOS;
    IDOS = &dos;
    BOOL result = checkdigicam(c.name);
    IDOS = saved;

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(dos.log, c.calls);
    // Has to hold for FALSE answers too: a search that finds nothing still unlocks.
    EXPECT_EQ(dos.lockDepth, 0);
    EXPECT_FALSE(dos.misuse);
    EXPECT_TRUE(dos.output.empty());
}

// A hit does not end the walk. With volumes at 0 and 2, the search goes on from #1 after the hit
// at #0 and stops only when Next returns null.
INSTANTIATE_TEST_SUITE_P(
    Lists, CheckDigicam,
    ::testing::Values(
        Case{"a device and an assign of the name, no volume",
             {{DLT_DEVICE, "CAM"}, {DLT_DIRECTORY, "CAM"}, {DLT_VOLUME, "Work"}},
             "CAM",
             FALSE,
             {"Lock 9 -> head", "Find head CAM 8 -> null", "Unlock 9"}},
        Case{"two volumes of the name",
             {{DLT_VOLUME, "CAM"}, {DLT_VOLUME, "Work"}, {DLT_VOLUME, "CAM"}},
             "CAM",
             TRUE,
             {"Lock 9 -> head", "Find head CAM 8 -> #0", "Next #0 8 -> #1", "Find #1 CAM 8 -> #2",
              "Next #2 8 -> null", "Unlock 9"}},
        Case{"the volume as the last entry",
             {{DLT_VOLUME, "Work"}, {DLT_DEVICE, "sdb1"}, {DLT_VOLUME, "CAM"}},
             "CAM",
             TRUE,
             {"Lock 9 -> head", "Find head CAM 8 -> #2", "Next #2 8 -> null", "Unlock 9"}},
        Case{"no volume of the name",
             {{DLT_VOLUME, "Work"}, {DLT_VOLUME, "RAM"}},
             "CAM",
             FALSE,
             {"Lock 9 -> head", "Find head CAM 8 -> null", "Unlock 9"}},
        Case{"an empty list", {}, "CAM", FALSE, {"Lock 9 -> head", "Find head CAM 8 -> null", "Unlock 9"}},
        Case{"a trailing colon reaches the search unchanged",
             {{DLT_VOLUME, "CAM"}},
             "CAM:",
             FALSE,
             {"Lock 9 -> head", "Find head CAM: 8 -> null", "Unlock 9"}}),
    test_name::ByWhat());

}  // namespace
