// The host's tests run as a program does: the host opens the services the
// test binary names in HOST_TEST_SERVICES, in that order, and runs the cases
// as the program's entry; afterwards it closes them in reverse.
#include <gtest/gtest.h>

#include "host.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const host::Program tests = {{}, [] { return RUN_ALL_TESTS(); }, {HOST_TEST_SERVICES}};
    return host::Run(tests, argc, argv);
}
