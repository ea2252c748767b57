// A case's description as a test name: letters and digits, the rest '_'.
#pragma once

#include <string>

namespace fake {

inline std::string TestName(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p) {
        const bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (alnum) name += *p;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace fake
