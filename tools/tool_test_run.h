// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the kel tool (or any program) in a child process for the tool's
// tests, with its output and exit status caught.
#ifndef KEL_TOOL_TEST_RUN_H
#define KEL_TOOL_TEST_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel_tool_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or -1 when the child did not exit
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// Runs program with args in dir; input is its standard input, standard
// output and standard error are caught in files. KEL_PORT is cleared so
// that only --sim chooses the box; XDG_CONFIG_HOME points into dir.
// With alarm_s, the child is killed after that many seconds (status -1),
// so that a command that would hang fails the test instead.
inline Result run_in(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "", unsigned alarm_s = 0) {
    const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
    spit(in, input);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fi < 0 || fo < 0 || fe < 0) _exit(126);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        unsetenv("KEL_PORT");
        // The kept settings go to the test's folder, never the user's, even
        // where the tool ignored XDG_CONFIG_HOME.
        setenv("XDG_CONFIG_HOME", (fs::absolute(dir) / ".config").c_str(), 1);
        setenv("HOME", fs::absolute(dir).c_str(), 1);
        // So does the state the tool keeps (the toggle store).
        setenv("XDG_STATE_HOME", (fs::absolute(dir) / ".local/state").c_str(), 1);
        if (alarm_s > 0) alarm(alarm_s);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {exit_status(wstatus), slurp(out), slurp(err)};
}

}  // namespace kel_tool_test

#endif
