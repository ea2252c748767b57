// What the Linux host layers share among themselves (never included by the
// programs): how a program is started and stopped, the command line, the
// process's signal bits and the sources that can set them while Wait sleeps.
//
// Errors: a host function that can fail returns 0 for success, else what
// went wrong: a positive errno where it speaks of Linux, a DOS error code
// (what IoErr gives) where it speaks for the platform. The platform's own
// calls keep the platform's convention: TRUE or an object for success, the
// reason in IoErr.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace shell {
struct BreakWatch;
struct DosListSource;
}

namespace host {

// The words after the program name, as the shell's IDOS takes them.
std::vector<std::string> CommandWords();

// A file descriptor that Wait watches. When poll reports it readable,
// Ready() runs and may raise signal bits. Prepare() runs before every sleep,
// so a source whose library queues data internally (SDL, say) can deliver it
// first.
struct WaitSource {
    virtual ~WaitSource() = default;
    virtual int Fd() = 0;  // -1: nothing to poll, Prepare() only
    virtual void Ready() = 0;
    virtual void Prepare() {}
};
void AddWaitSource(WaitSource* source);
void RemoveWaitSource(WaitSource* source);

// Plugs a DOS list into the shell's IDOS, which the start-up made; null
// takes it out again.
void SetDosListSource(shell::DosListSource* source);
// Gives the shell's console the breaks that a blocked write yields to.
void SetConsoleBreaks(shell::BreakWatch* breaks);

// The break signals, for work that must yield to them outside Wait (a
// picture that is still loading); null before exec has started.
shell::BreakWatch* Breaks();

// Sets signal bits of this process; a sleeping Wait sees them at once.
void RaiseSignals(uint32 bits);

// What a program says of itself when --help or --version is its only
// argument, as Linux users expect of every command (the home platform has
// neither). Each program's record (Program, below) holds its own.
struct About {
    const char* name;                // the program's name, also its man page's; null: no such options
    const char* purpose;             // one line (ISO-8859-1), without its line end
    const CONST_STRPTR* templ;       // the program's argument template
    const CONST_STRPTR* versionTag;  // its version tag; null: the package's version
};

// A part of the host that a program opens before its entry runs and closes
// after it. start() either opens it or ends the process with StartupFailed.
struct Service {
    const char* name;
    void (*start)();
    void (*stop)();
};
// exec: break signals and Wait (exec_linux.cpp). Blocks the break signals
// before any library can start a thread that would inherit them unblocked,
// so it comes before the others.
extern const Service kExec;
// The decode process's parent, forked before the windows so that it is
// small and single-threaded (gui/decode_process.cpp).
extern const Service kDecoder;
// Windows, bitmaps and picture datatypes (gui/startup_gui.cpp).
extern const Service kWindows;
// The DOS list of mounts and its change notification (mount/mount_service.cpp).
extern const Service kDosList;

// What the host runs: a program's own main, the parts it needs, in the
// order they open, and what it says of itself. Each program's executable
// defines its own, in programs/<name>.cpp.
struct Program {
    About about;
    int (*entry)();
    std::vector<const Service*> services;
};
extern const Program kProgram;

// Starts a program and returns its return code: the console and IDOS, then
// --help and --version (answered before anything that could fail is opened),
// then the services in order; after the entry, the services in reverse and
// the console last.
int Run(const Program& program, int argc, char** argv);

// --help or --version as the only argument: writes the answer and gives the
// return code; otherwise -1, and the command line goes to the program.
int AnswerOptions(const About& about);

// Start-up failure: one line on stderr (what: ISO-8859-1, prefixed with the
// program's name), then the return code 20.
[[noreturn]] void StartupFailed(const char* what);

}  // namespace host
