// What Pagomir says of itself under --help and --version.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
extern CONST_STRPTR version;

const host::About host::kAbout = {
    "Pagomir",
    "Melden, wenn die Speicherkarte einer Kamera angesteckt und entfernt wird, bis Ctrl-C.",
    &gb_ArgTemplate,
    &version,
};
