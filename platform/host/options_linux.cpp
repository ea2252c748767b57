// --help and --version as the only argument, the Linux dialect of every
// command: answered before the program opens anything, from what its About
// record says. Any other command line, "?" too, goes to the program's
// ReadArgs unchanged; a file named --help is reached as ./--help.
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "host.h"

namespace host {

namespace {

// What a version tag ("\0$VER: Vintrel 1.00 (01.12.2025)") carries after
// its "$VER: ".
std::string TagText(CONST_STRPTR tag) {
    const char* text = tag + 1;  // past the NUL that hides the tag
    static const char kMark[] = "$VER: ";
    if (std::strncmp(text, kMark, sizeof kMark - 1) == 0) text += sizeof kMark - 1;
    return text;
}

}  // namespace

int AnswerOptions(const About& about) {
    const std::vector<std::string> words = CommandWords();
    if (words.size() != 1) return -1;
    const std::string name = about.name;
    std::string text;
    if (words[0] == "--help") {
        text = "Aufruf: " + name + " " + *about.templ + "\n" + about.purpose + "\n" + "Siehe \xbbman " + name +
               "\xab.\n";
    } else if (words[0] == "--version") {
        text = (about.versionTag ? TagText(*about.versionTag) : name + " " CAMTOOLS_VERSION) + "\n";
    } else {
        return -1;
    }
    // An answer that could not be written is no success.
    return IDOS->PutStr(text.c_str()) < 0 ? RETURN_ERROR : RETURN_OK;
}

}  // namespace host
