// A directory of a test's own for the files it writes: made under gtest's
// TEST_TMPDIR, else TMPDIR, else /tmp, with a unique name, so that tests
// running at the same time (or another user's files) never meet.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_dir {

// The new directory's path; empty when it cannot be made.
inline std::string Make(const std::string& prefix) {
    const char* base = getenv("TEST_TMPDIR");
    if (!base || !*base) base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string templ = std::string(base) + "/" + prefix + "-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

// Writes bytes to path, replacing what was there; false when that fails.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return static_cast<bool>(out);
}

// Removes the directory and all it holds; nothing when path is empty.
inline void Remove(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace test_dir
