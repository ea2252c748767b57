// Printf formatting and the console's character set.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "faults.h"

namespace {

std::string Fmt(const char* format, std::initializer_list<IPTR> values, bool utf8 = false) {
    std::vector<IPTR> argv(values);
    argv.push_back(0);
    return shell::Format(format, argv.data(), utf8);
}

IPTR S(const char* s) { return ToIPTR(s); }

TEST(Format, Conversions) {
    EXPECT_EQ(Fmt("Marke:  %s\n", {S("Canon")}), "Marke:  Canon\n");
    EXPECT_EQ(Fmt("%ld x %ld", {ToIPTR(3648), ToIPTR(2736)}), "3648 x 2736");
    EXPECT_EQ(Fmt("%ld", {ToIPTR(-1)}), "-1");
    EXPECT_EQ(Fmt("%ld", {ToIPTR(0xFFFFFFFFu)}), "-1") << "%ld is a signed 32-bit value";
    EXPECT_EQ(Fmt("%lu", {ToIPTR(0xFFFFFFFFu)}), "4294967295");
    EXPECT_EQ(Fmt("100%% %q", {}), "100% %q");
    EXPECT_EQ(Fmt("<%s>", {S("")}), "<>");
}

TEST(Format, ValuesCannotDriveTheTerminal) {
    // An escape sequence that would retitle the terminal, a bell, a newline,
    // DEL and the C1 control CSI, as a crafted photo could carry them.
    const char* hostile = "Cam\x1b]0;owned\x07\n\x7f\x9b" "2J";
    EXPECT_EQ(Fmt("%s|", {S(hostile)}), "Cam?]0;owned????2J|");
    // The program's own format text is not touched.
    EXPECT_EQ(Fmt("\t%s\n", {S("a")}), "\ta\n");
}

TEST(Format, Utf8Console) {
    // Format text is ISO-8859-1 and becomes UTF-8.
    EXPECT_EQ(Fmt("Gr\xf6\xdf" "e", {}, true), "Gr\xc3\xb6\xc3\x9f" "e");
    // A value in UTF-8 (a file name typed in a UTF-8 shell) stays as it is.
    EXPECT_EQ(Fmt("%s", {S("R\xc3\xb8m\xc3\xb8.jpg")}, true), "R\xc3\xb8m\xc3\xb8.jpg");
    // A value that is no UTF-8 is taken as ISO-8859-1.
    EXPECT_EQ(Fmt("%s", {S("R\xf8m\xf8")}, true), "R\xc3\xb8m\xc3\xb8");
    // The decision is made for the whole value: a Latin-1 make whose first
    // bytes happen to form a UTF-8 sequence (dc a7, a Syriac letter) is still
    // ISO-8859-1 throughout.
    EXPECT_EQ(Fmt("%s", {S("X\xdc\xa7Y K\xf6nig")}, true), "X\xc3\x9c\xc2\xa7Y K\xc3\xb6nig");
    // C1 controls in either spelling are replaced, as are overlong forms,
    // which make the whole value ISO-8859-1.
    EXPECT_EQ(Fmt("%s", {S("a\xc2\x9b" "b")}, true), "a?b");
    EXPECT_EQ(Fmt("%s", {S("a\xc2\x9b" "b\x9b" "c")}, true), "a\xc3\x82?b?c");
    EXPECT_EQ(Fmt("%s", {S("\xc0\x80")}, true), "\xc3\x80?");
    // Under ISO-8859-1 a UTF-8 value is written byte for byte, control bytes aside.
    EXPECT_EQ(Fmt("%s", {S("R\xc3\xb8m")}, false), "R\xc3\xb8m");
}

// Invisible format characters in a valid UTF-8 value: a right-to-left
// override would turn the rest of the terminal line around, a zero width
// space hide a difference of names. Each becomes '?' as a control does; the
// characters beside each range stay.
TEST(Format, Utf8FormatCharactersAreReplaced) {
    struct Row {
        const char* what;
        const char* value;
        const char* shown;
    } rows[] = {
        {"U+202E right-to-left override", "gpj.\xe2\x80\xae" "exe", "gpj.?exe"},
        {"U+202A to U+202E embeddings", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
        {"U+200B to U+200F zero widths and marks", "a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f" "b",
         "a?????b"},
        {"U+2060 to U+2064, U+2066 to U+2069", "\xe2\x81\xa0\xe2\x81\xa4\xe2\x81\xa6\xe2\x81\xa9", "????"},
        {"U+FEFF byte order mark", "\xef\xbb\xbf" "Kamera", "?Kamera"},
        {"U+061C Arabic letter mark", "x\xd8\x9c" "y", "x?y"},
        {"U+00AD soft hyphen, printable in ISO-8859-1", "Foto\xc2\xad" "apparat", "Foto\xc2\xad" "apparat"},
        {"U+E0001 language tag, 4 bytes", "\xf3\xa0\x80\x81", "?"},
        {"neighbours: U+2010 hyphen, U+2065, U+2070, U+FEFE", "\xe2\x80\x90\xe2\x81\xa5\xe2\x81\xb0\xef\xbb\xbe",
         "\xe2\x80\x90\xe2\x81\xa5\xe2\x81\xb0\xef\xbb\xbe"},
        {"printable text beside them", "R\xc3\xb8m\xc3\xb8 \xe2\x80\x8f\xd7\xa9", "R\xc3\xb8m\xc3\xb8 ?\xd7\xa9"},
    };
    for (const Row& r : rows) EXPECT_EQ(Fmt("%s", {S(r.value)}, true), r.shown) << r.what;
    // A value taken as ISO-8859-1 keeps its soft hyphen in either charset,
    // as the camera wrote it.
    EXPECT_EQ(Fmt("%s", {S("Foto\xad\xff")}, true), "Foto\xc2\xad\xc3\xbf");
    EXPECT_EQ(Fmt("%s", {S("Foto\xad\xff")}, false), "Foto\xad\xff");
}

TEST(ToConsole, Latin1ToUtf8) {
    EXPECT_EQ(shell::ToConsole("\xd6" "ffnen \xfc\xe4", true), "\xc3\x96" "ffnen \xc3\xbc\xc3\xa4");
    EXPECT_EQ(shell::ToConsole("\xd6" "ffnen", false), "\xd6" "ffnen");
}

TEST(FaultText, KnownAndUnknownCodes) {
    EXPECT_EQ(shell::FaultText(ERROR_REQUIRED_ARG_MISSING), "Ben\xf6tigtes Argument fehlt");
    EXPECT_EQ(shell::FaultText(4711), "Fehler 4711");
}

}  // namespace
