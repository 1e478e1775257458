#pragma once
// A fuzz target's scratch folder for the files it writes per input: in memory where the host
// has a memory file system (/dev/shm), else under /tmp. A fuzzer in fork mode ends its
// workers with a kill, so a worker's folder can outlive it: each new one first removes the
// folders whose process is gone, and removes its own when it ends normally.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline std::string scratch_dir(const std::string& prefix) {
    namespace fs = std::filesystem;
    struct stat shm;
    const fs::path base =
        stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    const std::string stem = prefix + "_";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(base, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::string digits = name.substr(stem.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ignored);
    }
    const fs::path dir = base / (stem + std::to_string(getpid()));
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    return dir.string();
}

}  // namespace fuzz
