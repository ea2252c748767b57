// Names compared as the platform compares keywords and DOS names: ASCII
// letters without regard to case, every other byte as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

}  // namespace shell
