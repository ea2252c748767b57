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
        {"der Name des Datentr\xe4gers der Karte (etwa EOS_DIGITAL), gro\xdf und klein gleich, ein Doppelpunkt "
         "am Ende z\xe4hlt nicht"},
        {
            {0, "nach Ctrl-C oder einem anderen Signal zum Beenden"},
            {10, "nach einem fehlenden Namen oder einer Befehlszeile, die nicht passt, wenn sich die "
                 "Einh\xe4ngetabelle nicht \xfc" "berwachen oder lesen l\xe4sst, oder wenn sich die Ausgabe nicht "
                 "schreiben l\xe4sst"},
            {20, "wenn es nicht starten kann (keine Unterbrechungssignale)"},
        },
    },
    Pagomir_main,
    // Exec first: the mount monitor joins its Wait.
    {&host::kExec, &host::kDosList},
};
