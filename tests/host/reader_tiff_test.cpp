// The tiff reader against its library's own whole decode.
#include <gtest/gtest.h>

#include "reader_harness.h"
