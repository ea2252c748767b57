// Korvane on Linux: what it says of itself under --help and --version (it
// carries no version tag: --version gives the package's), and what it opens.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
int Korvane_main();  // the program's main, renamed as its logic is compiled

const host::Program host::kProgram = {
    {
        "Korvane",
        "Ein Bild in ein Fenster von 160 x 125 Punkten gestreckt anzeigen, bis Schlie\xdf" "en, Esc oder Ctrl-C.",
        &gb_ArgTemplate,
        nullptr,
    },
    Korvane_main,
    // Exec first: SDL's threads, if any, inherit the blocked break signals.
    // The decoder before the windows: its processes hold nothing of SDL's.
    {&host::kExec, &host::kDecoder, &host::kWindows},
};
