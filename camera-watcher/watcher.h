// Pagomir: reports when the camera's volume appears in the DOS list and
// when it goes.
#pragma once

#include "types.h"

extern CONST_STRPTR gb_ArgTemplate;
extern IPTR gb_Args[1];
extern CONST_STRPTR version;

// TRUE when a volume of that name is in the DOS list now. The name goes to
// the platform's search as given; the platform decides how names compare.
BOOL checkdigicam(CONST_STRPTR name);
