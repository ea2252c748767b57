// The break watch under the name the window parts still use; it is the
// host's own (host.h) now, and this header goes once they name it so.
#pragma once

#include "host.h"

namespace shell {
using BreakWatch = host::BreakWatch;
}
