// --help and --version as the only argument, the Linux dialect of every
// command: answered before main, from what the program's About record says,
// and ended with 0. Any other command line, "?" too, goes to the program's
// ReadArgs unchanged; a file named --help is reached as ./--help.
#include <unistd.h>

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

__attribute__((constructor(host::kStartOptions))) void AnswerOptions() {
    const std::vector<std::string> words = CommandWords();
    if (words.size() != 1) return;
    const std::string name = kAbout.name;
    std::string text;
    if (words[0] == "--help") {
        text = "Aufruf: " + name + " " + *kAbout.templ + "\n" + kAbout.purpose + "\n" + "Siehe \xbbman " + name +
               "\xab.\n";
    } else if (words[0] == "--version") {
        text = (kAbout.versionTag ? TagText(*kAbout.versionTag) : name + " " CAMTOOLS_VERSION) + "\n";
    } else {
        return;
    }
    // An answer that could not be written is no success.
    const int32 rc = IDOS->PutStr(text.c_str()) < 0 ? RETURN_ERROR : RETURN_OK;
    // Nothing is open yet that needs closing, and the run-time itself is not
    // fully started (a static program's exit would undo what never was):
    // the console is written unbuffered, so _exit loses nothing.
    _exit(rc);
}

}  // namespace

}  // namespace host
