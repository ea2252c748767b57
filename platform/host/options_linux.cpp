// --help and --version as the only argument, the Linux dialect of every
// command: answered before the program opens anything, from what its About
// record says. Any other command line, "?" too, goes to the program's
// ReadArgs unchanged; a file named --help is reached as ./--help.
//
// Both are laid out as GNU tools lay theirs out, so that help2man makes a
// manual page of them: "Aufruf:" and "oder:" lines, then paragraphs and
// lists whose entries are indented by two columns and explained from column
// 20 on, and a --version of one line, NAME VERSION (DATE).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "host.h"

namespace host {

namespace {

constexpr size_t kWidth = 79;   // no line longer
constexpr size_t kColumn = 20;  // where an entry's explanation starts

// What a version tag ("\0$VER: Vintrel 1.00 (01.12.2025)") carries after
// its "$VER: ".
std::string TagText(CONST_STRPTR tag) {
    const char* text = tag + 1;  // past the NUL that hides the tag
    static const char kMark[] = "$VER: ";
    if (std::strncmp(text, kMark, sizeof kMark - 1) == 0) text += sizeof kMark - 1;
    return text;
}

// text's words in lines of at most kWidth columns (one byte is one column in
// ISO-8859-1); `line` holds what stands on the first line already, and each
// further line begins with `indent` blanks.
std::string Fill(std::string line, const std::string& text, size_t indent) {
    std::string out;
    const size_t start = line.size();
    for (size_t i = 0; i < text.size();) {
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        i = end + 1;
        if (line.size() > start && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
        } else if (line.size() > start) {
            line += ' ';
        }
        line += word;
    }
    return out + line + "\n";
}

// An entry of a list: its tag from column 2, its explanation from kColumn,
// on a line of its own when the tag leaves no room for two blanks.
std::string Entry(const std::string& tag, const std::string& text) {
    std::string head = "  " + tag;
    if (head.size() + 2 > kColumn) {
        head += "\n";
        return head + Fill(std::string(kColumn, ' '), text, kColumn);
    }
    return Fill(head + std::string(kColumn - head.size(), ' '), text, kColumn);
}

// What the modifiers of a template item ("SQ=SCALEQUALITY/N") make of it.
std::string Modifiers(const std::string& item) {
    std::vector<std::string> said;
    bool required = false;
    for (size_t slash = item.find('/'); slash != std::string::npos; slash = item.find('/', slash + 1)) {
        const char m = slash + 1 < item.size() ? item[slash + 1] : '\0';
        switch (m) {
            case 'A': required = true; said.push_back("/A: muss angegeben werden"); break;
            case 'N': said.push_back("/N: eine ganze Zahl"); break;
            case 'K': said.push_back("/K: nur mit seinem Schl\xfcsselwort"); break;
            case 'S': said.push_back("/S: ein Schalter, das Schl\xfcsselwort allein"); break;
            case 'T': said.push_back("/T: ein Umschalter, das Schl\xfcsselwort allein"); break;
            case 'M': said.push_back("/M: nimmt mehrere Werte"); break;
            case 'F': said.push_back("/F: nimmt den Rest der Zeile"); break;
            default: break;
        }
    }
    if (!required) said.push_back("darf fehlen");
    std::string text;
    for (const std::string& s : said) text += (text.empty() ? "" : "; ") + s;
    return text + ".";
}

// The item's keywords ("SQ=SCALEQUALITY/N": "SQ, SCALEQUALITY").
std::string Keywords(const std::string& item) {
    std::string names = item.substr(0, item.find('/'));
    for (size_t eq; (eq = names.find('=')) != std::string::npos;) names.replace(eq, 1, ", ");
    return names;
}

std::vector<std::string> Items(const std::string& templ) {
    std::vector<std::string> items;
    for (size_t i = 0; i <= templ.size();) {
        const size_t comma = std::min(templ.find(',', i), templ.size());
        if (comma > i) items.push_back(templ.substr(i, comma - i));
        i = comma + 1;
    }
    return items;
}

std::string Help(const About& about) {
    const std::string name = about.name;
    const std::string templ = *about.templ ? *about.templ : "";
    std::string text = "Aufruf: " + name + " " + templ + "\n";
    for (const char* alone : {"?", "--help", "--version"}) text += "  oder: " + name + " " + alone + "\n";
    text += Fill("", about.purpose, 0);

    text += "\nArgumente nach der Vorlage " + templ + ":\n";
    const std::vector<std::string> items = Items(templ);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string what = i < about.arguments.size() ? std::string(about.arguments[i]) + ". " : "";
        text += Entry(Keywords(items[i]), what + Modifiers(items[i]));
    }
    text += Fill("", "Ein Argument steht an seiner Stelle oder hinter seinem Schl\xfcsselwort (in beliebiger "
                     "Schreibweise): SCHL\xdcSSEL=Wert oder SCHL\xdcSSEL Wert.",
                 0);

    text += "\nOptionen:\n";
    text += Entry("?", "zeigt die Vorlage und liest die Argumente aus einer Zeile der Standardeingabe");
    text += Entry("--help", "zeigt diese Hilfe");
    text += Entry("--version", "zeigt Name, Version und Datum");
    text += Fill("", "Jede nur als einziges Argument; --help und --version enden mit 0.", 0);

    text += "\nR\xfc" "ckgabewerte:\n";
    for (const auto& rc : about.returnCodes) text += Entry(std::to_string(rc.first), rc.second);

    return text + "\nSiehe \xbbman " + name + "\xab.\n";
}

std::string Version(const About& about) {
    if (about.versionTag) return TagText(*about.versionTag) + "\n";
    return std::string(about.name) + " " CAMTOOLS_VERSION " (" CAMTOOLS_DATE ")\n";
}

}  // namespace

int AnswerOptions(const About& about) {
    const std::vector<std::string> words = CommandWords();
    if (words.size() != 1) return -1;
    std::string text;
    if (words[0] == "--help") text = Help(about);
    else if (words[0] == "--version") text = Version(about);
    else return -1;
    // An answer that could not be written is no success.
    return IDOS->PutStr(text.c_str()) < 0 ? RETURN_ERROR : RETURN_OK;
}

}  // namespace host
