// What Vintrel says of itself under --help and --version.
#include "host.h"

extern CONST_STRPTR gb_ArgTemplate;
extern CONST_STRPTR version;

const host::About host::kAbout = {
    "Vintrel",
    "Marke, Modell, Datum, Gr\xf6\xdf" "e und Ausrichtung eines JPEG-Fotos aus seinen EXIF-Daten ausgeben.",
    &gb_ArgTemplate,
    &version,
};
