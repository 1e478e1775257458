#pragma once
// Command line of vastrel-sim.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::string card;
    std::string flash;
    std::string nvm;
    std::string otp;
    bool virtual_time = false;  // --speed max
    std::optional<double> timeout_s;
    std::optional<double> run_for_s;       // keep running at least this long (simulated)
    std::optional<int> battery_mv = 3700;  // open-circuit voltage at start; nullopt: none
    std::string usb_pd = "5v9v";           // USB-C source profile; "none": no cable
    // Co-processor on USART2: the bootloader model, with a folder for the images it received
    // (model_dir), a pseudo-terminal (pty_path), or none.
    enum class Coproc { Model, Pty, None } coproc = Coproc::Model;
    std::string coproc_model_dir;
    std::string coproc_pty_path;
    bool color = true;
    bool stats = false;  // the run's figures on standard error at the end
    bool help = false;
    bool version = false;     // --version: print the build's version record
    bool completion = false;  // --completion: print the bash completion script
    // Watching the panels.
    std::string frames_dir;  // --frames DIR
    std::string record_gif;  // --record FILE.gif
    bool live = false;       // --live
    bool window = false;     // --window
    std::string report;      // --report FILE
    // Fault injection: one power cut, and any number of failing blocks or pages.
    struct PowerCut {
        enum class After { CardWrites, CardReads, FlashOps } after;
        uint64_t count;
    };
    std::optional<PowerCut> cut_after;
    struct Failure {
        enum class What { CardRead, CardWrite, FlashProgram } what;
        uint32_t at;  // block or page
    };
    std::vector<Failure> failures;
};

/** Parses the arguments after the program name. On a bad command line returns nullopt
 *  and sets `error` to a one-line explanation. */
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

const char* usage();

}  // namespace sim
