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

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos.h"
#include "types.h"

namespace host {

// The words after the program name, as the shell's IDOS takes them.
std::vector<std::string> CommandWords();
// The running program's argument template, by which it reads those words
// ("" when it has none).
const char* CommandTemplate();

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

// The DOS list of a host that has one (the mount table, on Linux). The
// console IDOS hands LockDosList, UnLockDosList, FindDosEntry, NextDosEntry
// and the change notification on to it unchanged.
struct DosListSource {
    virtual ~DosListSource() = default;
    virtual DosList* Lock(uint32 flags) = 0;
    virtual void UnLock(uint32 flags) = 0;
    virtual DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) = 0;
    virtual DosList* Next(const DosList* after, uint32 flags) = 0;
    // Signals `signal` on every change from now on; -1 withdraws. 0 on
    // success, else the error code for IoErr.
    virtual int32 Notify(int32 signal) = 0;
};

// The host's break signals, as far as the console needs them: a write that
// the reader does not take waits for the reader and for a break together.
struct BreakWatch {
    virtual ~BreakWatch() = default;
    // A descriptor that becomes readable when a break signal arrives.
    virtual int Fd() = 0;
    // Takes in the breaks that arrived and tells whether a Ctrl-C break is
    // pending. It stays pending: the program's next Wait sees it.
    virtual bool CtrlCPending() = 0;
    // Whether a Ctrl-C break was already waiting when the program started
    // (blocked and raised before it was run). Such a break is left for the
    // program's first Wait, whatever it does before; any later one also
    // ends work that yields to breaks outside Wait.
    virtual bool CtrlCFromStart() { return false; }
    // Sets the Ctrl-C break as one from outside does: the console can no
    // longer be written, and a program that waits must end rather than go
    // on with nobody to tell.
    virtual void RaiseCtrlC() = 0;
    // Ends the program as a Ctrl-C break ends it where it waits: return
    // code 0, nothing more printed. For a break that comes while the
    // argument prompt waits for its line, before the program can wait.
    [[noreturn]] virtual void EndByBreak() = 0;
};

// Plugs a DOS list into the shell's IDOS, which the start-up made; null
// takes it out again.
void SetDosListSource(DosListSource* source);
// Gives the shell's console the breaks that a blocked write yields to.
void SetConsoleBreaks(BreakWatch* breaks);

// The break signals, for work that must yield to them outside Wait (a
// picture that is still loading); null before exec has started.
BreakWatch* Breaks();

// Sets signal bits of this process; a sleeping Wait sees them at once.
void RaiseSignals(uint32 bits);

// What a program says of itself when --help or --version is its only
// argument, as Linux users expect of every command (the home platform has
// neither). Each program's record (Program, below) holds its own.
// Its texts are ISO-8859-1, without line ends: --help lays them out.
struct About {
    const char* name;                // the program's name, also its man page's; null: no such options
    const char* purpose;             // one sentence
    const CONST_STRPTR* templ;       // the program's argument template
    const CONST_STRPTR* versionTag;  // its version tag; null: the package's version and date
    // What each item of the template is, in the template's order; --help
    // adds what the template's modifiers (/A, /N, ...) make of it.
    std::vector<const char*> arguments;
    // The return codes the program gives, lowest first, and when.
    std::vector<std::pair<int, const char*>> returnCodes;
};

// A part of the host that is open while a program runs: an object that owns
// all its state. Its constructor opens it (or ends the process with
// StartupFailed), its destructor closes it.
struct OpenService {
    virtual ~OpenService() = default;
};

// A part of the host that a program opens before its entry runs and closes
// after it: the start-up opens each of the program's services in order and
// closes them in reverse.
class Service {
public:
    using Opener = std::unique_ptr<OpenService> (*)();
    constexpr Service(const char* name, Opener open) : name_(name), open_(open) {}

    const char* Name() const { return name_; }
    std::unique_ptr<OpenService> Open() const { return open_(); }

private:
    const char* name_;
    Opener open_;
};
// The object of `service` while it is open, for a later service that works
// with it (the picture datatypes hand their decodes to the decoder); null
// when the program has not opened it, or not yet.
OpenService* Opened(const Service& service);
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

// The one way out of the process other than the entry's return, for the
// program's own thread: the services that are open close in reverse, as
// after the entry, an output that was lost is told as then, and the process
// ends with rc. The console writes without a buffer: nothing printed is lost.
[[noreturn]] void EndProgram(int rc);

// --help or --version as the only argument: writes the answer and gives the
// return code; otherwise -1, and the command line goes to the program.
int AnswerOptions(const About& about);

// Start-up failure: one line on stderr (what: ISO-8859-1, prefixed with the
// program's name), then the return code 20.
[[noreturn]] void StartupFailed(const char* what);


}  // namespace host
