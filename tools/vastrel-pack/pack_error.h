#pragma once
// Errors of the packaging commands: each names the file and what is wrong with it.

#include <stdexcept>
#include <string>

namespace pack {

/** Exit codes of vastrel-pack. */
enum Exit : int {
    ExitOk = 0,
    ExitVerifyFailed = 1,
    ExitUsage = 2,
    ExitInput = 3,
};

class Error : public std::runtime_error {
public:
    Error(const std::string& file, const std::string& what)
        : std::runtime_error(file + ": " + what) {}
};

}  // namespace pack
