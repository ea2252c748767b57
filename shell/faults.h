// German fault texts for the platform's error codes, as PrintFault shows them,
// and the codes that Linux's errors stand for.
#pragma once

#include <string>

#include "dos.h"

namespace shell {

// The German text for a platform error code.
std::string FaultText(int32 code);
// The platform error code for an errno of Linux.
int32 ErrorFromErrno(int err);
// Why the console's output could not be written, in German, for an errno
// that a write gives.
std::string OutputErrorText(int err);

}  // namespace shell
