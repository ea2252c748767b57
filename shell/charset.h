// The programs' texts are ISO-8859-1. Whatever shows them to a UTF-8 world
// (the console, a window title) converts them here, and only here.
#pragma once

#include <string>

namespace shell {

std::string Latin1ToUtf8(const std::string& latin1);

}  // namespace shell
