/*
 * Lets GoogleTest take its own flags first, then runs all cases inside host::Run.
 */
#include "host_test_main.h"

#include <gtest/gtest.h>

int RunHostTests(int argc, char** argv, std::vector<const host::Service*> services) {
    testing::InitGoogleTest(&argc, argv);
    const host::Program tests = {{}, [] { return RUN_ALL_TESTS(); }, std::move(services)};
    return host::Run(tests, argc, argv);
}
