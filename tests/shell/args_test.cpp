// Argument templates matched against command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "args.h"
#include "console.h"
#include "dos.h"
#include "shell_dos.h"

namespace shell {
// Lives in namespace shell because gtest finds PrintTo by argument-dependent lookup. The quotes
// keep a quoted word apart from a plain one in failure messages.
void PrintTo(const Word& w, std::ostream* os) { *os << (w.quoted ? "\"" + w.text + "\"" : w.text); }
}  // namespace shell

namespace {

using Words = std::vector<shell::Word>;

// A plain literal in the tables below converts to a Word by itself; this is the way to write one
// with its quoted flag set.
shell::Word Quoted(const char* text) { return shell::Word(text, true); }

// A row with an error needs no slots, as the test returns before it looks at them. With fewer
// slots than the template has items, the rest go unchecked.
struct Case {
    const char* templ;
    Words words;
    int32 error;  // 0: parses
    // Expected slots, as text; "#n" a number, "-" an empty slot, "S" a set
    // switch, "*" not checked here.
    std::vector<std::string> slots;
};

// Turns a slot into text in the form that want asks for, so that the caller can compare the two as
// strings. The slot itself carries no type: with want "#3" it is read as a pointer to an int32,
// with "foto.jpg" as a pointer to characters. A null where a value is wanted gives "null" rather
// than a crash.
std::string Slot(IPTR v, const std::string& want) {
    if (want == "*") return want;
    if (want == "-") return v ? "set" : "-";
    // A set switch is the value -1 itself, not a pointer, so it must be caught before the branches
    // below that dereference.
    if (want == "S") return v == ToIPTR(-1) ? "S" : "not set";
    // A number is stored by pointer, which keeps a given 0 ("#0") apart from an item that was not
    // given ("-").
    if (!want.empty() && want[0] == '#')
        return v ? "#" + std::to_string(*reinterpret_cast<const int32*>(v)) : "null";
    return v ? reinterpret_cast<const char*>(v) : "null";
}

class ParseArgsTest : public testing::TestWithParam<Case> {};

TEST_P(ParseArgsTest, MatchesLikeThePlatformParser) {
    const Case& c = GetParam();
    // Zeroed, because both checks rest on it: an empty slot reads as 0, and a failed parse must
    // leave all eight at 0. Eight is more than the longest template here needs, which has four
    // items.
    IPTR array[8] = {};
    int32 error = 0;
    shell::ParsedArgs* parsed = shell::ParseArgs(c.templ, c.words, array, &error);
    if (c.error) {
        EXPECT_EQ(parsed, nullptr);
        EXPECT_EQ(error, c.error);
        for (IPTR v : array) EXPECT_EQ(v, 0u) << "a failed parse leaves the array alone";
        return;
    }
    ASSERT_NE(parsed, nullptr) << "error " << error;
    for (size_t k = 0; k < c.slots.size(); ++k)
        EXPECT_EQ(Slot(array[k], c.slots[k]), c.slots[k]) << "slot " << k;
    // Only after the last look at the slots, since they are pointers that are read through.
    shell::FreeParsedArgs(parsed);
}

// Slot 0 is the required name, slot 1 the optional number, which answers to either SQ or
// SCALEQUALITY.
const char* kViewer = "NAME/A,SQ=SCALEQUALITY/N";

// In the FROM/M/A,TO/A row the multiple item would take a, b and c, but TO is required as well and
// gets the last, c; ALL sets its switch and BUF stays empty. Slot 0 is "*" there because it holds
// a list, which MultipleItemListsEveryValue looks into. "ALL=1" does not set the switch: it counts
// as one more positional word, and FROM is already filled.
INSTANTIATE_TEST_SUITE_P(
    Templates, ParseArgsTest,
    testing::Values(
        // One required name.
        Case{"DATEINAME/A", {"foto.jpg"}, 0, {"foto.jpg"}},
        Case{"DATEINAME/A", {}, ERROR_REQUIRED_ARG_MISSING, {}},
        Case{"DATEINAME/A", {"a.jpg", "b.jpg"}, ERROR_TOO_MANY_ARGS, {}},
        Case{"DATEINAME/A", {"dateiname=x.jpg"}, 0, {"x.jpg"}},
        Case{"DATEINAME/A", {"DATEINAME", "x.jpg"}, 0, {"x.jpg"}},
        Case{"DATEINAME/A", {"DATEINAME"}, ERROR_KEY_NEEDS_ARG, {}},
        // A quoted word is a value, never a keyword, also in the KEY=value form.
        Case{"DATEINAME/A", {Quoted("dateiname")}, 0, {"dateiname"}},
        Case{kViewer, {Quoted("SQ=2")}, 0, {"SQ=2", "-"}},
        // A word with '=' that names no keyword is an ordinary value.
        Case{"DATEINAME/A", {"a=b.jpg"}, 0, {"a=b.jpg"}},
        Case{"DATEINAME/A", {""}, 0, {""}},
        // Number with alias keywords, in any case, with '=' or as the next word.
        Case{kViewer, {"bild.png"}, 0, {"bild.png", "-"}},
        Case{kViewer, {"bild.png", "SQ=3"}, 0, {"bild.png", "#3"}},
        Case{kViewer, {"bild.png", "scalequality", "3"}, 0, {"bild.png", "#3"}},
        Case{kViewer, {"Sq", "0", "bild.png"}, 0, {"bild.png", "#0"}},
        Case{kViewer, {"bild.png", "SQ=-1"}, 0, {"bild.png", "#-1"}},
        Case{kViewer, {"bild.png", "SQ=abc"}, ERROR_BAD_NUMBER, {}},
        Case{kViewer, {"bild.png", "SQ=3x"}, ERROR_BAD_NUMBER, {}},
        Case{kViewer, {"bild.png", "SQ="}, ERROR_BAD_NUMBER, {}},
        Case{kViewer, {"bild.png", "SQ=99999999999"}, ERROR_BAD_NUMBER, {}},
        Case{kViewer, {"bild.png", "SQ"}, ERROR_KEY_NEEDS_ARG, {}},
        // A positional word fills the number item too, as on the platform.
        Case{kViewer, {"bild.png", "2"}, 0, {"bild.png", "#2"}},
        Case{kViewer, {"bild.png", "2", "3"}, ERROR_TOO_MANY_ARGS, {}},
        Case{kViewer, {"SQ=2"}, ERROR_REQUIRED_ARG_MISSING, {}},
        // Switches, keyword-only items, multiple values.
        Case{"FROM/M/A,TO/A,ALL/S,BUF/K/N", {"a", "b", "c", "ALL"}, 0, {"*", "c", "S", "-"}},
        Case{"FROM/A,TO/K", {"a", "b"}, ERROR_TOO_MANY_ARGS, {}},
        Case{"FROM/A,TO/K", {"a", "to", "b"}, 0, {"a", "b"}},
        Case{"FROM/A,ALL/S", {"a", "ALL=1"}, ERROR_TOO_MANY_ARGS, {}},
        // Broken templates.
        Case{"NAME/X", {"a"}, ERROR_BAD_TEMPLATE, {}},
        Case{"", {"a"}, ERROR_BAD_TEMPLATE, {}},
        Case{"NAME/", {"a"}, ERROR_BAD_TEMPLATE, {}}));

TEST(ParseArgs, MultipleItemListsEveryValue) {
    IPTR array[3] = {};
    int32 error = 0;
    shell::ParsedArgs* parsed =
        shell::ParseArgs("FROM/M/A,TO/A", Words{"a", "b", "c"}, array, &error);
    ASSERT_NE(parsed, nullptr);
    // The slot of a /M item points to an array of strings that ends with a null pointer.
    auto** list = reinterpret_cast<char**>(array[0]);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(array[1]), "c");
    shell::FreeParsedArgs(parsed);
}

// Inside quotes a * escapes the next character, so "a*"b" is the one word a"b. An unclosed quote
// makes the split fail, and the words are then not compared.
TEST(SplitLine, QuotesAndEscapes) {
    struct {
        const char* line;
        bool ok;
        Words words;
    } cases[] = {
        {"foto.jpg", true, {"foto.jpg"}},
        {"  a   b\t c \n", true, {"a", "b", "c"}},
        {"\"mein foto.jpg\" SQ=2", true, {Quoted("mein foto.jpg"), "SQ=2"}},
        {"\"a*\"b\"", true, {Quoted("a\"b")}},
        {"\"\"", true, {Quoted("")}},
        {"\"offen", false, {}},
        // After KEY= the quotes group the value: one word, as KEY=value is.
        {"DATEINAME=\"mein foto.jpg\"", true, {"DATEINAME=mein foto.jpg"}},
        {"NAME=\"a*\"b\" SQ=\"2\"", true, {"NAME=a\"b", "SQ=2"}},
        {"NAME=\"\"", true, {"NAME="}},
        {"NAME=\"offen", false, {}},
        // Elsewhere in a word a quote is an ordinary character.
        {"ab\"c d\"", true, {"ab\"c", "d\""}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        Words words;
        EXPECT_EQ(shell::SplitLine(c.line, &words), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

// The shell's IDOS on pipes instead of the terminal.
struct Pipes {
    // The shell reads in[0] and writes out[1]; the test holds the other ends, in[1] to type and
    // out[0] to see what was shown.
    int in[2], out[2];
    Pipes() {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
    }
    // Type and Shown set the ends they close to -1, so that no descriptor is closed twice here.
    ~Pipes() {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
    }
    // Works once per object, as it closes the write end. That close is the end of input: without
    // it a reader would wait forever on a line with no line end, or on nothing typed at all.
    void Type(const std::string& s) {
        EXPECT_EQ(write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        close(in[1]);
        in[1] = -1;
    }
    // Closes the write end first, or the loop would never see the end of the output. The shell was
    // given this same descriptor, so call this after its last output.
    std::string Shown() {
        close(out[1]);
        out[1] = -1;
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

// A lone "?" shows the template and takes the arguments from one line, in
// every form the command line has.
TEST(ShellDOS, QuestionMarkShowsTemplateAndReadsOneLine) {
    const char* kName = "DATEINAME/A";
    struct {
        const char* templ;
        const char* typed;
        const char* name;
        int32 quality;  // -1: SQ not given
    } rows[] = {
        {kViewer, "\"mein bild.png\" SQ=2\nignored line\n", "mein bild.png", 2},
        {kViewer, "NAME=\"mein bild.png\" SQ=\"2\"\n", "mein bild.png", 2},
        {kViewer, "name \"mein bild.png\" scalequality 2\n", "mein bild.png", 2},
        {kViewer, "NAME=bild.png\n", "bild.png", -1},
        {kName, "DATEINAME=\"mein foto.jpg\"\n", "mein foto.jpg", -1},
        {kName, "dateiname=foto.jpg\n", "foto.jpg", -1},
        {kName, "DATEINAME \"mein foto.jpg\"\n", "mein foto.jpg", -1},
        // Quoted, a keyword is the file's name.
        {kName, "\"dateiname\"\n", "dateiname", -1},
        {"NAME/A", "NAME=\"EOS DIGITAL\"", "EOS DIGITAL", -1},
    };
    for (const auto& r : rows) {
        Pipes p;
        shell::ShellDOS dos({"?"}, p.out[1], p.in[0]);
        p.Type(r.typed);
        // The templates with a single item have no slot 1; it stays 0 from here, which is what a
        // quality of -1 expects.
        IPTR array[2] = {};
        RDArgs* args = dos.ReadArgs(r.templ, array, nullptr);
        ASSERT_NE(args, nullptr) << r.typed << ": IoErr " << dos.IoErr();
        EXPECT_STREQ(reinterpret_cast<char*>(array[0]), r.name) << r.typed;
        if (r.quality < 0) EXPECT_EQ(array[1], 0u) << r.typed;
        else EXPECT_EQ(*reinterpret_cast<int32*>(array[1]), r.quality) << r.typed;
        dos.FreeArgs(args);
        // The prompt is the whole output: the template once, then a colon and a blank, with
        // nothing echoed.
        EXPECT_EQ(p.Shown(), std::string(r.templ) + ": ") << r.typed;
    }
}

// The input ends at once, which counts as an empty line: the parse runs without words and misses
// the required name.
TEST(ShellDOS, QuestionMarkWithNothingTypedFailsAsMissing) {
    Pipes p;
    shell::ShellDOS dos({"?"}, p.out[1], p.in[0]);
    p.Type("");
    IPTR array[1] = {};
    EXPECT_EQ(dos.ReadArgs("DATEINAME/A", array, nullptr), nullptr);
    EXPECT_EQ(dos.IoErr(), ERROR_REQUIRED_ARG_MISSING);
}

TEST(ShellDOS, FailedParseSetsIoErrAndPrintFaultNamesIt) {
    Pipes p;
    shell::ShellDOS dos({"bild.png", "SQ=abc"}, p.out[1], p.in[0]);
    IPTR array[2] = {};
    EXPECT_EQ(dos.ReadArgs("NAME/A,SQ=SCALEQUALITY/N", array, nullptr), nullptr);
    EXPECT_EQ(dos.IoErr(), ERROR_BAD_NUMBER);
    dos.PrintFault(dos.IoErr(), "Korvane");
    // Without a header the message stands alone, with no "name: " before it, as the second
    // expected line shows.
    dos.PrintFault(ERROR_REQUIRED_ARG_MISSING, nullptr);
    shell::SetConsoleUtf8(false);
    EXPECT_EQ(p.Shown(), "Korvane: Ung\xfcltige Zahl\nBen\xf6tigtes Argument fehlt\n");
}

}  // namespace
