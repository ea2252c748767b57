// Argument templates matched against command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"
#include "console.h"
#include "dos.h"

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

}  // namespace
