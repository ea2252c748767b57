// Pagomir on Linux: what it says of itself under --help and --version, and
// what it opens.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
extern CONST_STRPTR version;
int Pagomir_main();  // the program's main, renamed as its logic is compiled

const host::Program host::kProgram = {
    {
        "Pagomir",
        "Melden, wenn die Speicherkarte einer Kamera angesteckt und entfernt wird, bis Ctrl-C.",
        &gb_ArgTemplate,
        &version,
    },
    Pagomir_main,
    // Exec first: the mount monitor joins its Wait.
    {&host::kExec, &host::kDosList},
};
