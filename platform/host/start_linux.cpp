// Start-up of every program on Linux, as the home platform's start-up code
// does it: records the command line, decides how the console is written and
// sets IDOS, opens the parts the program needs, runs the program and closes
// them again in reverse.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "dos.h"
#include "dos_linux.h"
#include "faults.h"
#include "host.h"
#include "unique_fd.h"

namespace host {

namespace {
// The command line as main was given it.
int g_argc = 0;
char** g_argv = nullptr;
const char* g_template = "";
// The console IDOS while a program runs, for the parts that plug into it.
ShellDOS* g_dos = nullptr;
// The services that are open, first opened first, while the entry runs.
struct OpenEntry {
    const Service* service;
    std::unique_ptr<OpenService> object;
};
std::vector<OpenEntry>* g_open = nullptr;

bool LocaleIsUtf8() {
    // Only the character type matters; nothing else of the locale is used.
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// The program's name as it was started, for its lines on stderr.
const char* ProgramName() {
    const char* name = g_argc > 0 && g_argv[0] ? std::strrchr(g_argv[0], '/') : nullptr;
    return name ? name + 1 : (g_argc > 0 && g_argv[0] ? g_argv[0] : "program");
}

// One line on stderr (ISO-8859-1, converted for the console), after the
// program's name.
void SayOnStderr(const char* what) {
    const std::string line = std::string(ProgramName()) + ": " + what + "\n";
    const std::string bytes = shell::ToConsole(line, g_dos ? g_dos->ConsoleIsUtf8() : LocaleIsUtf8());
    if (::write(2, bytes.data(), bytes.size()) < 0) {
        // Nothing more can be said.
    }
}

// A program started with a standard descriptor closed (`>&-`, a daemon's
// start) would hand that number to the first descriptor it opens: its break
// signals would become its output, and its lines would go to them. So each
// of 0, 1 and 2 that is closed is opened on /dev/null before anything else
// takes a descriptor.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open by now, so open() gives this very number.
        UniqueFd got(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (got.Get() == fd) {
            got.Release();  // it stays open as that standard descriptor
            continue;
        }
        StartupFailed("/dev/null kann nicht ge\xf6" "ffnet werden");
    }
}

// The console IDOS over the command line: the first part a program has and
// the last it loses.
class OpenShell {
public:
    OpenShell() : dos_(CommandWords(), 1, 0, LocaleIsUtf8()) {
        g_dos = &dos_;
        IDOS = &dos_;
    }
    ~OpenShell() {
        if (IDOS == &dos_) IDOS = nullptr;
        g_dos = nullptr;
    }
    OpenShell(const OpenShell&) = delete;
    OpenShell& operator=(const OpenShell&) = delete;

private:
    ShellDOS dos_;
};

// The program's entry among its services, which open in order before it and
// close in reverse after it.
void CloseServices() {
    while (g_open && !g_open->empty()) g_open->pop_back();  // in reverse
}

int RunEntry(const Program& program) {
    std::vector<OpenEntry> open;
    g_open = &open;
    for (const Service* service : program.services) {
        // Opened() may ask for the ones before while this one opens.
        std::unique_ptr<OpenService> object = service->Open();
        open.push_back({service, std::move(object)});
    }
    const int rc = program.entry();
    CloseServices();
    g_open = nullptr;
    return rc;
}

// Output that could not be written is no success, whatever the program
// returned: said once on stderr, and the return code is RETURN_ERROR.
int CheckOutput(int rc) {
    const int err = g_dos ? g_dos->OutputError() : 0;
    if (!err) return rc;
    SayOnStderr(("Ausgabe nicht m\xf6glich: " + shell::OutputErrorText(err)).c_str());
    return rc > RETURN_ERROR ? rc : RETURN_ERROR;
}
}  // namespace

OpenService* Opened(const Service& service) {
    if (!g_open) return nullptr;
    for (const OpenEntry& entry : *g_open)
        if (entry.service == &service) return entry.object.get();
    return nullptr;
}

int Run(const Program& program, int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    if (program.about.templ && *program.about.templ) g_template = *program.about.templ;
    OpenStandardDescriptors();
    OpenShell shell;
    int rc = program.about.name ? AnswerOptions(program.about) : -1;
    if (rc < 0) rc = RunEntry(program);
    return CheckOutput(rc);
}

void SetDosListSource(DosListSource* source) {
    if (g_dos) g_dos->SetDosListSource(source);
}

void SetConsoleBreaks(BreakWatch* breaks) {
    if (g_dos) g_dos->SetBreakWatch(breaks);
}

const char* CommandTemplate() { return g_template; }

std::vector<std::string> CommandWords() {
    std::vector<std::string> words;
    for (int i = 1; i < g_argc; ++i) words.emplace_back(g_argv[i]);
    return words;
}

void StartupFailed(const char* what) {
    SayOnStderr(what);
    EndProgram(RETURN_FAIL);
}

void EndProgram(int rc) {
    CloseServices();
    // The console stays: the call that ends the program may be its own.
    // What it holds goes with the process.
    _exit(CheckOutput(rc));
}

}  // namespace host
