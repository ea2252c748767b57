// Argument templates: the command line's words matched against a template
// such as "NAME/A,SQ=SCALEQUALITY/N" the way the platform's parser does it.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "ascii.h"
#include "dos.h"

namespace shell {

// Turns a template and a list of words into slot values in three stages: ParseTemplate builds one
// Item per template entry, Match hands the words to the items, and FillSlot converts each filled
// item into a slot value. The slots mostly hold addresses inside the ParsedArgs that is returned,
// so they stay usable only until FreeParsedArgs is called on it. SplitLine is the step before this
// for input that arrives as one line; the quoted mark it sets on a word keeps Match from reading
// that word as a keyword.
struct ParsedArgs {
    std::deque<std::string> texts;   // deque: the slots point into it, so no element moves
    std::deque<int32> numbers;
    // One null-terminated pointer array per filled /M item; its entries point into texts, or into
    // numbers when the item is also /N.
    std::deque<std::vector<char*>> lists;
};

namespace {

// One template entry. ParseTemplate sets the names and flags, Match sets filled and values, and
// FillSlot reads them. A switch is filled without having a value, so filled is tracked apart from
// values.
struct Item {
    std::vector<std::string> names;  // keyword and its aliases
    bool required = false;           // /A
    bool keyOnly = false;            // /K
    bool isSwitch = false;           // /S
    bool toggle = false;             // /T
    bool number = false;             // /N
    bool multi = false;              // /M
    bool rest = false;               // /F
    bool filled = false;
    std::vector<std::string> values;
};

// Cuts the template at commas, then each entry into names and one-letter attributes.
// "SQ=SCALEQUALITY/N" becomes one item with two names and number set. A null or empty template
// fails, since its single entry has no name.
bool ParseTemplate(const char* templ, std::vector<Item>* items) {
    std::string t = templ ? templ : "";
    size_t pos = 0;
    // The comparison is <= so that a trailing comma gives one more, empty entry, which the name
    // check then rejects.
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        if (comma == std::string::npos) comma = t.size();
        std::string spec = t.substr(pos, comma - pos);
        pos = comma + 1;
        Item item;
        size_t slash = spec.find('/');
        std::string names = spec.substr(0, slash);
        size_t start = 0;
        while (true) {
            size_t eq = names.find('=', start);
            std::string name = names.substr(start, eq == std::string::npos ? eq : eq - start);
            if (name.empty()) return false;
            item.names.push_back(name);
            if (eq == std::string::npos) break;
            start = eq + 1;
        }
        while (slash != std::string::npos) {
            if (slash + 1 >= spec.size()) return false;
            // Clearing bit 0x20 folds a lowercase letter to uppercase, so /a and /A are the same.
            switch (spec[slash + 1] & ~0x20) {
                case 'A': item.required = true; break;
                case 'K': item.keyOnly = true; break;
                case 'S': item.isSwitch = true; break;
                case 'T': item.toggle = true; break;
                case 'N': item.number = true; break;
                case 'M': item.multi = true; break;
                case 'F': item.rest = true; break;
                default: return false;
            }
            // Each attribute is exactly one letter: "/A/K" passes, "/AK" does not.
            if (slash + 2 < spec.size() && spec[slash + 2] != '/') return false;
            slash = spec.find('/', slash + 1);
        }
        items->push_back(item);
        if (comma == t.size()) break;
    }
    return !items->empty();
}

// Any alias matches, without regard to case. The pointer refers to an element of the vector, so
// items must not grow while it is in use.
Item* FindKeyword(std::vector<Item>& items, const std::string& word) {
    for (Item& item : items)
        for (const std::string& name : item.names)
            if (EqualNoCase(name, word)) return &item;
    return nullptr;
}

// A decimal number with an optional sign that fits 32 bits.
bool ParseNumber(const std::string& text, int32* out) {
    if (text.empty()) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    // strtoll by itself would accept leading blanks and stop quietly at trailing text, so every
    // character after the sign is checked first.
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32>(v);
    return true;
}

// The result says whether the word was recognised; the state goes to *out. "OFF" therefore returns
// true with *out false.
bool ParseToggle(const std::string& text, bool* out) {
    for (const char* yes : {"YES", "ON"})
        if (EqualNoCase(text, yes)) return *out = true, true;
    for (const char* no : {"NO", "OFF"})
        if (EqualNoCase(text, no)) return *out = false, true;
    return false;
}

// Rebuilds the rest of the line for an /F item with one blank between words, whatever separated
// them originally. Gives an empty string when from is past the end.
std::string JoinFrom(const std::vector<Word>& words, size_t from) {
    std::string s;
    for (size_t k = from; k < words.size(); ++k) {
        if (k > from) s += ' ';
        s += words[k].text;
    }
    return s;
}

// Walks the words once, keywords before positions, and returns 0 or the error code. Values are
// still plain text here; whether they are valid numbers or toggles is decided in FillSlot.
int32 Match(std::vector<Item>& items, const std::vector<Word>& words) {
    for (size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w].text;
        Item* key = words[w].quoted ? nullptr : FindKeyword(items, word);
        std::string value;
        bool haveValue = false;
        // The whole word has been tried as a keyword, so now the part before the first '=' is.
        // With "SQ=5", key is the SQ item and value is "5"; if the prefix is no keyword, the word
        // stays whole and is placed by position.
        if (!key && !words[w].quoted) {
            size_t eq = word.find('=');
            if (eq != std::string::npos && eq > 0) {
                key = FindKeyword(items, word.substr(0, eq));
                if (key) value = word.substr(eq + 1), haveValue = true;
            }
        }
        if (key) {
            if (key->isSwitch) {
                if (haveValue) return ERROR_TOO_MANY_ARGS;
                key->filled = true;
                continue;
            }
            // An /F item swallows everything that is left, keywords included, so matching ends
            // here. The text after '=' comes first: "KEY=a b c" gives "a b c".
            if (key->rest) {
                key->values = {haveValue ? value + (w + 1 < words.size() ? " " + JoinFrom(words, w + 1) : "")
                                         : JoinFrom(words, w + 1)};
                key->filled = true;
                break;
            }
            if (!haveValue) {
                if (w + 1 >= words.size()) return ERROR_KEY_NEEDS_ARG;
                // The next word is taken as it is, even if it spells a keyword, and the increment
                // keeps the loop from seeing it again.
                value = words[++w].text;
            }
            // A repeated keyword adds to an /M item but replaces the earlier value of any other.
            if (key->multi) key->values.push_back(value);
            else key->values = {value};
            key->filled = true;
            continue;
        }
        // A positional word goes to the first free item that takes one.
        Item* target = nullptr;
        for (Item& item : items) {
            if (item.isSwitch || item.keyOnly || item.toggle) continue;
            // An /M item never counts as used up, so it takes all further positional words and
            // later items are not reached by position.
            if (item.multi || item.rest || !item.filled) { target = &item; break; }
        }
        if (!target) return ERROR_TOO_MANY_ARGS;
        if (target->rest) {
            target->values = {JoinFrom(words, w)};
            target->filled = true;
            break;
        }
        target->values.push_back(word);
        target->filled = true;
    }
    // Required items after a multiple one take their words from its end, as
    // in "FROM/M,TO/A".
    for (size_t m = 0; m < items.size(); ++m) {
        if (!items[m].multi) continue;
        // Runs from the last item back, so the words keep their order. With "FROM/M,A/A,B/A" and
        // the words 1 2 3, B takes 3, A takes 2 and FROM keeps 1. A required /M item always keeps
        // at least one word.
        for (size_t k = items.size(); k-- > m + 1;) {
            Item& item = items[k];
            if (item.required && !item.filled && !item.keyOnly && !item.isSwitch &&
                items[m].values.size() > (items[m].required ? 1u : 0u)) {
                item.values = {items[m].values.back()};
                items[m].values.pop_back();
                item.filled = true;
            }
        }
    }
    for (const Item& item : items)
        if (item.required && !item.filled) return ERROR_REQUIRED_ARG_MISSING;
    return 0;
}

// The slot value of a filled item; its texts and numbers are kept in
// `parsed`. False when a value does not read as the item's kind says.
bool FillSlot(const Item& item, ParsedArgs* parsed, IPTR* slot) {
    if (item.isSwitch) {
        *slot = ToIPTR(-1);
    } else if (item.toggle) {
        bool on = false;
        if (!ParseToggle(item.values[0], &on)) return false;
        *slot = on ? ToIPTR(-1) : 0;
    } else if (item.multi) {
        std::vector<char*>& list = parsed->lists.emplace_back();
        for (const std::string& v : item.values) {
            if (item.number) {
                int32 n;
                if (!ParseNumber(v, &n)) return false;
                // A number is stored as the address of an int32, cast so that both kinds of list
                // share one element type.
                list.push_back(reinterpret_cast<char*>(&parsed->numbers.emplace_back(n)));
            } else {
                list.push_back(parsed->texts.emplace_back(v).data());
            }
        }
        // The terminator goes in before data() is read, because a push_back may move the array.
        list.push_back(nullptr);
        *slot = reinterpret_cast<IPTR>(list.data());
    } else if (item.number) {
        int32 n;
        if (!ParseNumber(item.values[0], &n)) return false;
        *slot = reinterpret_cast<IPTR>(&parsed->numbers.emplace_back(n));
    } else {
        *slot = reinterpret_cast<IPTR>(parsed->texts.emplace_back(item.values[0]).data());
    }
    return true;
}

}  // namespace

ParsedArgs* ParseArgs(const char* templ, const std::vector<std::string>& words, IPTR* array,
                      int32* error) {
    return ParseArgs(templ, std::vector<Word>(words.begin(), words.end()), array, error);
}

// Needs one array slot per template item, and reads the slots of unfilled items too. *error is
// written only on failure. The caller owns the result and releases it with FreeParsedArgs.
ParsedArgs* ParseArgs(const char* templ, const std::vector<Word>& words, IPTR* array, int32* error) {
    std::vector<Item> items;
    if (!ParseTemplate(templ, &items)) {
        *error = ERROR_BAD_TEMPLATE;
        return nullptr;
    }
    if (int32 e = Match(items, words)) {
        *error = e;
        return nullptr;
    }
    // Held by a unique_ptr so that a value failing halfway frees the texts and numbers already
    // stored.
    auto parsed = std::make_unique<ParsedArgs>();
    std::vector<IPTR> slots(items.size(), 0);
    for (size_t k = 0; k < items.size(); ++k) {
        if (!items[k].filled) {
            slots[k] = array[k];  // untouched: the caller's default stays
        } else if (!FillSlot(items[k], parsed.get(), &slots[k])) {
            *error = ERROR_BAD_NUMBER;
            return nullptr;
        }
    }
    // Only a successful parse touches the caller's array.
    for (size_t k = 0; k < items.size(); ++k) array[k] = slots[k];
    return parsed.release();
}

void FreeParsedArgs(ParsedArgs* args) { delete args; }

// Appends to *words without clearing it; when it returns false, the words split before the bad
// quote are still there.
bool SplitLine(const std::string& line, std::vector<Word>* words) {
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [&](size_t k) {
        return line[k] == ' ' || line[k] == '\t' || line[k] == '\n' || line[k] == '\r';
    };
    // The text between quotes, line[i] being the opening one; false when the
    // closing one is missing.
    auto readQuoted = [&](std::string* word) {
        ++i;
        while (i < n) {
            char c = line[i++];
            if (c == '"') return true;
            // A '*' takes the next character with it, so an escaped quote does not end the text.
            // As the last character of the line it is kept as itself.
            if (c == '*' && i < n) {
                char e = line[i++];
                if (e == 'N' || e == 'n') *word += '\n';
                else if (e == 'E' || e == 'e') *word += '\x1b';
                else *word += e;  // *" and ** stand for themselves
                continue;
            }
            *word += c;
        }
        return false;
    };
    while (i < n) {
        while (i < n && blank(i)) ++i;
        if (i >= n) break;
        std::string word;
        const bool quoted = line[i] == '"';
        if (quoted) {
            // The word ends at its closing quote even without a blank after it: "a"b gives a,
            // marked quoted, and then b. An empty pair of quotes gives an empty word.
            if (!readQuoted(&word)) return false;
        } else {
            while (i < n && !blank(i)) {
                // KEY="a value" is KEY=a value: the '=' ends the keyword, so
                // the quotes group the value as they would after a blank.
                if (line[i] == '"' && !word.empty() && word.back() == '=') {
                    if (!readQuoted(&word)) return false;
                    break;
                }
                word += line[i++];
            }
        }
        // quoted reflects only how the word began, so KEY="a value" stays unquoted and Match can
        // still split it at the '='.
        words->emplace_back(word, quoted);
    }
    return true;
}

}  // namespace shell
