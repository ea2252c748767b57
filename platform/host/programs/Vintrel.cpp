// Vintrel on Linux: what it says of itself under --help and --version. It
// reads one file and writes the console, so it opens nothing beyond them.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
extern CONST_STRPTR version;
int Vintrel_main();  // the program's main, renamed as its logic is compiled

const host::Program host::kProgram = {
    {
        "Vintrel",
        "Marke, Modell, Datum, Gr\xf6\xdf" "e und Ausrichtung eines Fotos aus seinen EXIF-Daten ausgeben: "
        "JPEG, HEIF/HEIC, AVIF, TIFF, PNG, WebP, JPEG XL und Kamera-RAW (CR2, CR3, NEF, ARW, DNG, ORF, RW2, "
        "PEF, RAF, SRW).",
        &gb_ArgTemplate,
        &version,
        {"das Foto; /dev/stdin liest es von der Standardeingabe, auch aus einer Pipe"},
        {
            {0, "die Zusammenfassung wurde ausgegeben"},
            {10, "nach einer der Meldungen FEHLER: ..., oder wenn sich die Ausgabe nicht schreiben l\xe4sst"},
        },
    },
    Vintrel_main,
    {},
};
