// Runs a built program as a user would from the shell, and hands back what it
// wrote to its standard output and its return code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace e2e {

struct Result {
    std::string out;
    int code = -1;  // exit status; -1 when it did not exit normally
};

// env: extra or replacing "NAME=value" settings; input: its standard input.
// A program built for another CPU (the cross build for the home CPU) runs
// through the emulator that the build names in E2E_EMULATOR.
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, const std::string& input = "") {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return {};
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        bool replaced = false;
        for (const std::string& x : env)
            if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envs.push_back(s);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> argv;
#ifdef E2E_EMULATOR
    static const std::string emulator[] = {E2E_EMULATOR};
    for (const std::string& e : emulator) argv.push_back(const_cast<char*>(e.c_str()));
#endif
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    Result r;
    if (rc != 0) {
        close(out[0]);
        close(in[1]);
        return r;
    }
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // The program may end without reading; its output still tells.
    }
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

}  // namespace e2e
