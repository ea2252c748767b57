// A case's description as the name of its test: letters and digits, the
// rest '_'.
#pragma once

#include <string>

namespace test_name {

inline std::string Of(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p) {
        const bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (alnum) name += *p;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: each case of a table named by its `what`.
struct ByWhat {
    template <class Info>
    std::string operator()(const Info& row) const {
        return Of(row.param.what);
    }
};

}  // namespace test_name
