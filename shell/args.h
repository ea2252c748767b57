// Argument templates: the words of a command line matched against a template
// such as "NAME/A,SQ=SCALEQUALITY/N" the way the platform's parser does it,
// and a line of input split into such words.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace shell {

// One parsed command line. Owns every text and number the slots point to.
struct ParsedArgs;

// One word of a command line. A word the user quoted is always a value,
// never a keyword: that is how a file named like a keyword is passed.
struct Word {
    std::string text;
    bool quoted = false;

    Word(std::string t = {}, bool q = false) : text(std::move(t)), quoted(q) {}
    Word(const char* t) : text(t) {}
    bool operator==(const Word& o) const { return text == o.text && quoted == o.quoted; }
};

// Matches the words of a command line against a template. On success the
// slots are filled and the parse state returned; on failure null, with the
// platform error code in *error. Plain strings are words without quotes, as
// the words of argv are (the Linux shell has already taken them off).
ParsedArgs* ParseArgs(const char* templ, const std::vector<Word>& words, IPTR* array, int32* error);
ParsedArgs* ParseArgs(const char* templ, const std::vector<std::string>& words, IPTR* array,
                      int32* error);
void FreeParsedArgs(ParsedArgs* args);

// Splits one input line into words as the shell does: blanks separate,
// double quotes group (the word is then marked quoted), *" and *N inside
// quotes stand for a quote and a line end. KEY="a value" is one word
// KEY=a value, as the parser takes KEY=value. False on an unmatched quote.
bool SplitLine(const std::string& line, std::vector<Word>* words);

}  // namespace shell
