// A window of the Linux host under SDL's dummy driver: whatever its opening
// took it gives back, whether it is closed or its opening fails halfway.
#include <gtest/gtest.h>

#include <vector>

#include "exec.h"
#include "host_test_main.h"
#include "intuition.h"

namespace {

// How many of the program's signal bits are free now (all are, after).
int FreeSignalBits() {
    std::vector<int8> taken;
    for (int8 bit; (bit = IExec->AllocSignal(-1)) >= 0;) taken.push_back(bit);
    for (int8 bit : taken) IExec->FreeSignal(bit);
    return static_cast<int>(taken.size());
}

const TagItem kSmall[] = {{WA_InnerWidth, 160}, {WA_InnerHeight, 125}, {TAG_DONE, 0}};

TEST(Window, GivesBackItsSignalBitsWhenClosedAndWhenItCannotOpen) {
    ASSERT_NE(IIntuition, nullptr) << "the start-up opens the windows";
    const int free = FreeSignalBits();
    ASSERT_GE(free, 2);

    Window* window = IIntuition->OpenWindowTagList(nullptr, kSmall);
    ASSERT_NE(window, nullptr);
    IIntuition->CloseWindow(window);
    EXPECT_EQ(FreeSignalBits(), free);

    // One bit left, where a window needs two: it fails after taking the one.
    std::vector<int8> taken;
    for (int i = 0; i < free - 1; ++i) taken.push_back(IExec->AllocSignal(-1));
    EXPECT_EQ(IIntuition->OpenWindowTagList(nullptr, kSmall), nullptr);
    for (int8 bit : taken) IExec->FreeSignal(bit);
    EXPECT_EQ(FreeSignalBits(), free);
}

}  // namespace

int main(int argc, char** argv) { return RunHostTests(argc, argv, {&host::kExec, &host::kWindows}); }
