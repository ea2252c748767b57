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
        {
            "die Bilddatei, eine gew\xf6hnliche Datei (JPEG, PNG, TIFF, GIF, WebP, HEIF, AVIF, Kamera-RAW, "
            "IFF ILBM, BMP, TGA und was gdk-pixbuf liest)",
            "wie das Bild gestreckt wird: 0 n\xe4" "chster Nachbar (am schnellsten), 1 der Mittelwert der Pixel "
            "(die Voreinstellung), 2 und mehr ein Filter im linearen Licht (sch\xe4rfer, etwa viermal so langsam)",
        },
        {
            {0, "das Bild wurde gezeigt, wie auch immer das Fenster dann geschlossen wurde, auch nach Ctrl-C "
                "w\xe4hrend des Ladens"},
            {10, "nach einer Befehlszeile, die nicht passt, einem Bild, das sich nicht laden l\xe4sst, einem "
                 "Fenster, das sich nicht \xf6" "ffnen l\xe4sst, oder wenn sich die Ausgabe nicht schreiben l\xe4sst"},
            {20, "wenn es nicht starten kann (keine Anzeige, keine Bildlader, keine Unterbrechungssignale)"},
        },
    },
    Korvane_main,
    // Exec first: SDL's threads, if any, inherit the blocked break signals.
    // The decoder before the windows: its processes hold nothing of SDL's.
    {&host::kExec, &host::kDecoder, &host::kWindows},
};
