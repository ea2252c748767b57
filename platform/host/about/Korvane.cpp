// What Korvane says of itself under --help and --version. It carries no
// version tag: --version gives the package's version.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;

const host::About host::kAbout = {
    "Korvane",
    "Ein Bild in ein Fenster von 160 x 125 Punkten gestreckt anzeigen, bis Schlie\xdf" "en, Esc oder Ctrl-C.",
    &gb_ArgTemplate,
    nullptr,
};
