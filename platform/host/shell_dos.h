// The console IDOS's old header name, for the window parts that still include it.
#pragma once

#include "dos_linux.h"
