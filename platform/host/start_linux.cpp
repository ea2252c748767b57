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
#include <string>
#include <vector>

#include "console.h"
#include "dos.h"
#include "host.h"
#include "shell_dos.h"

namespace host {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
shell::ShellDOS* g_dos = nullptr;
// The running program's services, the first g_started of which are open.
const std::vector<const Service*>* g_services = nullptr;
size_t g_started = 0;

bool LocaleIsUtf8() {
    // Only the character type matters; nothing else of the locale is used.
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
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
        int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got == fd) continue;
        if (got >= 0) ::close(got);
        StartupFailed("/dev/null kann nicht ge\xf6" "ffnet werden");
    }
}

void StartShell() {
    OpenStandardDescriptors();
    shell::SetConsoleUtf8(LocaleIsUtf8());
    g_dos = new shell::ShellDOS(CommandWords());
    IDOS = g_dos;
}

void StopServices() {
    while (g_started > 0) (*g_services)[--g_started]->stop();
}

void StopShell() {
    if (IDOS == g_dos) IDOS = nullptr;
    delete g_dos;
    g_dos = nullptr;
}
}  // namespace

int Run(const Program& program, int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    StartShell();
    int rc = program.about.name ? AnswerOptions(program.about) : -1;
    if (rc < 0) {
        g_services = &program.services;
        for (const Service* service : program.services) {
            service->start();
            ++g_started;
        }
        rc = program.entry();
        StopServices();
    }
    StopShell();
    return rc;
}

void EndProgram(int rc) {
    StopServices();
    // The console stays: the call that ends the program may be its own.
    // What it holds goes with the process; it buffers nothing.
    std::exit(rc);
}

void SetDosListSource(shell::DosListSource* source) {
    if (g_dos) g_dos->SetDosListSource(source);
}

void SetConsoleBreaks(shell::BreakWatch* breaks) {
    if (g_dos) g_dos->SetBreakWatch(breaks);
}

std::vector<std::string> CommandWords() {
    std::vector<std::string> words;
    for (int i = 1; i < g_argc; ++i) words.emplace_back(g_argv[i]);
    return words;
}

void StartupFailed(const char* what) {
    const char* name = g_argc > 0 && g_argv[0] ? std::strrchr(g_argv[0], '/') : nullptr;
    name = name ? name + 1 : (g_argc > 0 && g_argv[0] ? g_argv[0] : "program");
    const std::string line = std::string(name) + ": " + what + "\n";
    const std::string bytes = shell::ToConsole(line, shell::ConsoleIsUtf8());
    if (::write(2, bytes.data(), bytes.size()) < 0) {
        // Nothing more can be said.
    }
    _exit(RETURN_FAIL);
}

}  // namespace host
