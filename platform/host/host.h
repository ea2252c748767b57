// What the Linux host layers share among themselves (never included by the
// programs): the command line, the process's signal bits and the sources
// that can set them while Wait sleeps.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace shell {
struct BreakWatch;
struct DosListSource;
}

namespace host {

// The order in which the host's parts start before main, as priorities of
// __attribute__((constructor)): a lower value runs first (values up to 100
// belong to the compiler's run-time). Each part registers its clean-up with
// atexit as it starts, so they end in the opposite order after main.
enum StartOrder : int {
    // The command line, the console and the shell's IDOS: what every
    // program has, and what a start-up failure needs to print its line.
    kStartShell = 101,
    // --help and --version, answered here and ended with 0, before anything
    // that a start-up could fail on (a display, the mount table) is opened.
    kStartOptions = 102,
    // exec: break signals and Wait. Blocks the break signals before any
    // library can start a thread that would inherit them unblocked.
    kStartExec = 103,
    // The further services, which join exec's Wait with sources of their
    // own: windows and pictures (Korvane), the DOS list of mounts (Pagomir).
    // A program links at most one of them.
    kStartServices = 104,
};

// The command line as the start-up received it (argv[0] included).
int Argc();
char** Argv();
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
// neither). Each program's host build defines its own, in host/about/.
struct About {
    const char* name;                // the program's name, also its man page's
    const char* purpose;             // one line (ISO-8859-1), without its line end
    const CONST_STRPTR* templ;       // the program's argument template
    const CONST_STRPTR* versionTag;  // its version tag; null: the package's version
};
extern const About kAbout;

// Start-up failure: one line on stderr (what: ISO-8859-1, prefixed with the
// program's name), then the return code 20.
[[noreturn]] void StartupFailed(const char* what);

}  // namespace host
