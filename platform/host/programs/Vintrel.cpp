// Vintrel on Linux: what it says of itself under --help and --version. It
// reads one file and writes the console, so it opens nothing beyond them.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
extern CONST_STRPTR version;
int Vintrel_main();  // the program's main, renamed as its logic is compiled

const host::Program host::kProgram = {
    {
        "Vintrel",
        "Marke, Modell, Datum, Gr\xf6\xdf" "e und Ausrichtung eines JPEG-Fotos aus seinen EXIF-Daten ausgeben.",
        &gb_ArgTemplate,
        &version,
        {"das JPEG-Foto; /dev/stdin liest es von der Standardeingabe, auch aus einer Pipe"},
        {
            {0, "die Zusammenfassung wurde ausgegeben"},
            {10, "nach einer der Meldungen FEHLER: ..., oder wenn sich die Ausgabe nicht schreiben l\xe4sst"},
        },
    },
    Vintrel_main,
    {},
};
