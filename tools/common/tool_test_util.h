#pragma once
// Running a tool as a user would for the tools' tests: on a pipe, on a pseudo-terminal, and
// through its bash completion.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tool_test {

struct ToolRun {
    int code = -1;
    std::string out;  // standard output (with a terminal: everything the terminal got)
    std::string err;  // standard error
};

inline std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the child's two streams until both end, then reaps it.
inline ToolRun collect(pid_t pid, int out_fd, int err_fd) {
    ToolRun run;
    char buffer[4096];
    pollfd fds[2] = {{err_fd, POLLIN, 0}, {out_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                fds[i].fd = -1;  // a terminal's master ends with EIO once the child is gone
                open_fds--;
                continue;
            }
            (i == 0 ? run.err : run.out).append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out_fd);
    close(err_fd);
    return run;
}

[[noreturn]] inline void exec_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

/** Runs `argv` with standard output and standard error on pipes, as scripts run it. */
inline ToolRun run_piped(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        exec_tool(argv);
    }
    close(out[1]);
    close(err[1]);
    return collect(pid, out[0], err[0]);
}

/** Runs `argv` with standard error on a pseudo-terminal and standard output on a pipe;
 *  `err` holds what the terminal showed. */
inline ToolRun run_on_terminal(const std::vector<std::string>& argv) {
    int master = -1;
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]), close(out[1]);
        exec_tool(argv);
    }
    close(out[1]);
    return collect(pid, out[0], master);
}

/** What bash completes for `words` (the tool's name first, the word being completed last)
 *  with `script` sourced, one candidate per element. */
inline std::vector<std::string> complete(const std::string& script,
                                         const std::vector<std::string>& words) {
    char path[] = "/tmp/tool_completion_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    std::string program = script + "\nCOMP_WORDS=(";
    for (const std::string& word : words)
        program += quote(word) + " ";
    program += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
    program += "f=$(complete -p " + quote(words[0]) + " | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\n";
    program += "\"$f\" " + quote(words[0]) + " " + quote(words.back()) + " " +
               quote(words.size() > 1 ? words[words.size() - 2] : "") + "\n";
    program += "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    if (write(fd, program.data(), program.size()) != static_cast<ssize_t>(program.size())) {
        close(fd);
        return {};
    }
    close(fd);
    const std::string command = "bash " + std::string(path);
    std::vector<std::string> result;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof(line), p)) {
            std::string word = line;
            if (!word.empty() && word.back() == '\n')
                word.pop_back();
            if (!word.empty())
                result.push_back(word);
        }
        pclose(p);
    }
    unlink(path);
    return result;
}

/** The command names of a help text: the first word of each line indented by exactly two
 *  spaces within the "Commands:" section (or every such line when `heading` is empty). */
inline std::vector<std::string> help_commands(const std::string& help, const std::string& heading,
                                              const std::string& end_heading) {
    std::vector<std::string> names;
    size_t at = heading.empty() ? 0 : help.find(heading);
    if (at == std::string::npos)
        return names;
    size_t end = end_heading.empty() ? help.size() : help.find(end_heading, at);
    if (end == std::string::npos)
        end = help.size();
    size_t line_start = help.find('\n', at) + 1;
    while (line_start < end) {
        size_t line_end = help.find('\n', line_start);
        const std::string line = help.substr(line_start, line_end - line_start);
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
            const std::string word = line.substr(2, line.find(' ', 2) - 2);
            if (names.empty() || names.back() != word)
                names.push_back(word);
        }
        line_start = line_end + 1;
    }
    return names;
}

}  // namespace tool_test
