// Console output. The programs' texts are ISO-8859-1; whatever shows them to
// a UTF-8 world (the console, a window title) converts them here, and only
// here.
#pragma once

#include <string>

#include "types.h"

namespace shell {

// Expands a Printf format (ISO-8859-1) with its slot values into the bytes
// for the console: ISO-8859-1 unchanged, or UTF-8. Values inserted by %s are
// written as given (under UTF-8, a value that is no valid UTF-8 is taken as
// ISO-8859-1), with terminal control characters (C0, DEL, C1) and Unicode's
// invisible format characters (the bidirectional controls, zero widths, the
// byte order mark, soft hyphen: category Cf) replaced by '?', so that text
// taken from a file cannot drive the terminal or rearrange the line.
std::string Format(const char* format, const IPTR* argv, bool utf8);

// Converts ISO-8859-1 bytes for the console: unchanged, or as UTF-8.
std::string ToConsole(const std::string& latin1, bool utf8);
std::string Latin1ToUtf8(const std::string& latin1);

}  // namespace shell
