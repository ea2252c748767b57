// Vintrel's cases, run twice: by its main on the fake platform
// (vintrel_unit_test.cpp) and by the built program as a user runs it
// (vintrel_e2e_test.cpp). Each is a command line, the photo it names and the
// exact console bytes; the return code goes with what was printed. The
// photos are written with the decoder tests' fixture writer.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "exif_fixture.h"

namespace vintrel_cases {

// A photo as a camera writes it: SOI, APP1 with the block, then a little of
// what follows in a real file.
inline std::string Photo(const fixture::Tiff& t) {
    return fixture::soi() + fixture::segment(0xE1, t.exif_block()) +
           fixture::bytes({0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00}) + fixture::eoi();
}

// The block of the summary below; the sizes as LONGs, or as SHORTs.
inline fixture::Tiff Camera(exif::Endian e = exif::Big, bool shortSizes = false) {
    fixture::Tiff t(e);
    t.ascii(fixture::IFD0, 0x010F, "Kamerawerk")
        .ascii(fixture::IFD0, 0x0110, "KW 100")
        .shorts(fixture::IFD0, 0x0112, {6})
        .ascii(fixture::EXIF, 0x9003, "2025:11:29 14:03:07");
    if (shortSizes) t.shorts(fixture::EXIF, 0xA002, {4000}).shorts(fixture::EXIF, 0xA003, {3000});
    else t.longs(fixture::EXIF, 0xA002, {4000}).longs(fixture::EXIF, 0xA003, {3000});
    return t;
}

const std::string kSummary =
    "Marke:  Kamerawerk\n"
    "Modell: KW 100\n"
    "Datum:  2025:11:29 14:03:07\n"
    "Gr\xf6\xdf" "e:  4000 x 3000\n"
    "Ausric: 6\n";
const std::string kNoName = "FEHLER: Name der Bilddatei fehlt !\n";
const std::string kRead = "FEHLER: beim Lesen der Exif Daten !\n";
const std::string kParse = "FEHLER: beim Parsen der Exif Daten !\n";
// What --help says, laid out for help2man: the forms of the command, each
// argument with what its template modifier means, the options, the return
// codes and the manual page.
const std::string kHelp =
    "Aufruf: Vintrel DATEINAME/A\n"
    "  oder: Vintrel ?\n"
    "  oder: Vintrel --help\n"
    "  oder: Vintrel --version\n"
    "Marke, Modell, Datum, Gr\xf6\xdf" "e und Ausrichtung eines JPEG-Fotos aus seinen\n"
    "EXIF-Daten ausgeben.\n"
    "\n"
    "Argumente nach der Vorlage DATEINAME/A:\n"
    "  DATEINAME         das JPEG-Foto; /dev/stdin liest es von der Standardeingabe,\n"
    "                    auch aus einer Pipe. /A: muss angegeben werden.\n"
    "Ein Argument steht an seiner Stelle oder hinter seinem Schl\xfcsselwort (in\n"
    "beliebiger Schreibweise): SCHL\xdcSSEL=Wert oder SCHL\xdcSSEL Wert.\n"
    "\n"
    "Optionen:\n"
    "  ?                 zeigt die Vorlage und liest die Argumente aus einer Zeile\n"
    "                    der Standardeingabe\n"
    "  --help            zeigt diese Hilfe\n"
    "  --version         zeigt Name, Version und Datum\n"
    "Jede nur als einziges Argument; --help und --version enden mit 0.\n"
    "\n"
    "R\xfc" "ckgabewerte:\n"
    "  0                 die Zusammenfassung wurde ausgegeben\n"
    "  10                nach einer der Meldungen FEHLER: ..., oder wenn sich die\n"
    "                    Ausgabe nicht schreiben l\xe4sst\n"
    "\n"
    "Siehe \xbbman Vintrel\xab.\n";

// The return code that goes with what was printed: 10 after an error line,
// 0 after the summary.
inline int CodeFor(const std::string& out) { return out.rfind("FEHLER: ", 0) == 0 ? 10 : 0; }

// A case's command line with its photo's path where it says '@'.
inline std::vector<std::string> WithPhoto(std::vector<std::string> args, const std::string& path) {
    for (std::string& a : args) {
        const size_t at = a.find('@');
        if (at != std::string::npos) a.replace(at, 1, path);
    }
    return args;
}

struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the file the case writes
    std::string file;
    std::string out;
    // Answered by the Linux host before Vintrel's main runs (--help and
    // --version alone), so only the built program shows it.
    bool byTheHost = false;
};

// How gtest names a case in its output.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

inline std::vector<Case> AllCases() {
    fixture::Tiff noMake(exif::Little);
    noMake.ascii(fixture::IFD0, 0x0110, "KW 100").shorts(fixture::EXIF, 0xA002, {640});
    fixture::Tiff noExif(exif::Big);
    noExif.ascii(fixture::IFD0, 0x010F, "Kamerawerk").ascii(fixture::IFD0, 0x0110, "KW 100");
    fixture::Tiff huge(exif::Big);
    huge.ascii(fixture::IFD0, 0x010F, "Kamerawerk")
        .longs(fixture::EXIF, 0xA002, {0xFFFFFFFFu})
        .longs(fixture::EXIF, 0xA003, {0x80000000u});
    fixture::Tiff nulInside(exif::Big);
    nulInside.entry(fixture::IFD0, 0x010F, fixture::ASCII, 12, std::string("Kamera\0werk\0", 12));
    fixture::Tiff hostile(exif::Big);
    hostile.ascii(fixture::IFD0, 0x010F, "Evil\x1b]0;pwned\x07\x1b[2J")
        .ascii(fixture::IFD0, 0x0110, "M\x9b" "1m")
        .ascii(fixture::EXIF, 0x9003, "2025\n:11");
    // IFD0 is read, then the Exif sub-IFD claims 40 entries, far more than
    // the block holds: rejected, and nothing of what was read is shown.
    const fixture::Tiff camera = Camera(exif::Little);
    std::string cutShort = camera.exif_block();
    cutShort[6 + camera.ifd_offset(fixture::EXIF)] = 40;
    const std::string xmp = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>";

    return {
        {"no argument", {}, "", kNoName},
        {"two names", {"a.jpg", "b.jpg"}, "", kNoName},
        {"the keyword without its value", {"DATEINAME"}, "", kNoName},
        {"the keyword's value and a second name", {"DATEINAME=@", "b.jpg"}, Photo(Camera()), kNoName},
        {"a missing file", {"/nonexistent/foto.jpg"}, "", kRead},
        // The Linux dialect: alone, --help and --version are answered.
        {"--help", {"--help"}, "", kHelp, true},
        {"--version", {"--version"}, "", "Vintrel 1.00 (01.12.2025)\n", true},
        {"--help and a name", {"--help", "a.jpg"}, "", kNoName},
        {"the summary", {"@"}, Photo(Camera()), kSummary},
        {"the keyword form", {"DATEINAME=@"}, Photo(Camera()), kSummary},
        {"the keyword in small letters", {"dateiname=@"}, Photo(Camera()), kSummary},
        {"a little-endian block", {"@"}, Photo(Camera(exif::Little)), kSummary},
        {"after a JFIF APP0", {"@"},
         fixture::soi() + fixture::jfif_app0() + fixture::segment(0xE1, Camera().exif_block()), kSummary},
        {"16-bit dimensions print as 32-bit ones", {"@"}, Photo(Camera(exif::Little, true)), kSummary},
        {"sizes of 2^31 and more print unsigned", {"@"}, Photo(huge),
         "Marke:  Kamerawerk\nModell: \nDatum:  \nGr\xf6\xdf" "e:  4294967295 x 2147483648\nAusric: 0\n"},
        {"a text value ends at its first NUL", {"@"}, Photo(nulInside),
         "Marke:  Kamera\nModell: \nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
        {"an APP2 before the APP1", {"@"},
         fixture::soi() + fixture::segment(0xE2, "ICC_PROFILE") + fixture::segment(0xE1, Camera().exif_block()),
         kRead},
        {"an XMP APP1", {"@"}, fixture::soi() + fixture::segment(0xE1, xmp), kParse},
        {"a block rejected after some values were read", {"@"}, fixture::soi() + fixture::segment(0xE1, cutShort),
         kParse},
        {"a text file", {"@"}, "Dies ist kein Foto.\n", kRead},
        {"an empty file", {"@"}, "", kRead},
        {"no Make", {"@"}, Photo(noMake),
         "Marke:  \nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  640 x 0\nAusric: 0\n"},
        {"no Exif sub-IFD", {"@"}, Photo(noExif),
         "Marke:  Kamerawerk\nModell: KW 100\nDatum:  \nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
        {"control characters from the file", {"@"}, Photo(hostile),
         "Marke:  Evil?]0;pwned??[2J\nModell: M?1m\nDatum:  2025?:11\nGr\xf6\xdf" "e:  0 x 0\nAusric: 0\n"},
    };
}

// The cases that Vintrel's main answers itself, for the fake platform.
inline std::vector<Case> MainCases() {
    std::vector<Case> cases;
    for (Case& c : AllCases())
        if (!c.byTheHost) cases.push_back(std::move(c));
    return cases;
}

}  // namespace vintrel_cases
