// Vintrel: prints the make, model, date taken, size and orientation that a
// photo's EXIF block records: a JPEG photo's, a camera RAW file's, or a
// HEIF, AVIF, TIFF, PNG, WebP or JPEG XL picture's.
#include <istream>
#include <memory>
#include <string>

#include "dos.h"
#include "exif.h"
#include "files.h"

CONST_STRPTR gb_ArgTemplate = "DATEINAME/A";
IPTR gb_Args[1];
exif::Info exifdata;

// Found by the platform's version query, which searches the program file for
// "$VER:"; the NUL in front keeps it out of sight when read as a string.
__attribute__((used, retain)) CONST_STRPTR version = "\0$VER: Vintrel 1.00 (01.12.2025)";

// 0: exifdata is filled; -1: the file gave no EXIF block; -2: the block was
// rejected.
int readExif(const char* name) {
    // Opened by the platform rather than by the decoder's file form, whose
    // open would wait for ever on a named pipe that nobody writes to.
    const std::unique_ptr<std::streambuf> file = OpenForReading(name);
    std::istream in(file.get());  // no file: a failed stream, which gives no block
    // A JPEG file's APP1 payload, or the block that another kind of photo
    // file holds, found by its first bytes.
    return exif::read_exif(in, exifdata);
}

int main() {
    RDArgs* args = IDOS->ReadArgs(gb_ArgTemplate, gb_Args, nullptr);
    if (!args) {
        IDOS->Printf("FEHLER: Name der Bilddatei fehlt !\n");
        return RETURN_ERROR;
    }
    int32 rc = RETURN_ERROR;
    switch (readExif(reinterpret_cast<const char*>(gb_Args[0]))) {
        case 0:
            IDOS->Printf("Marke:  %s\n", exifdata.Make.c_str());
            IDOS->Printf("Modell: %s\n", exifdata.Model.c_str());
            IDOS->Printf("Datum:  %s\n", exifdata.DateTimeOriginal.c_str());
            // The sizes are unsigned 32-bit values: %lu, so that 2^31 and more
            // do not come out negative.
            IDOS->Printf("Gr\xf6\xdf" "e:  %lu x %lu\n", static_cast<uint32>(exifdata.PixelXDimension),
                         static_cast<uint32>(exifdata.PixelYDimension));
            IDOS->Printf("Ausric: %ld\n", static_cast<int32>(exifdata.Orientation));
            rc = RETURN_OK;
            break;
        case -1:
            IDOS->Printf("FEHLER: beim Lesen der Exif Daten !\n");
            break;
        default:
            IDOS->Printf("FEHLER: beim Parsen der Exif Daten !\n");
            break;
    }
    IDOS->FreeArgs(args);
    return rc;
}
