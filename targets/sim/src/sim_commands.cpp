/*
 * Holds the command line as data: one table with the options, their value hints, the help texts
 * and the closing notes. The table is built on first use and then shared read-only; main makes the
 * completion script from it. The list of USB-C profile names is kept apart because the table, the
 * error message in main and the tests all use it.
 */
#include "sim_commands.h"

namespace sim {

namespace {

// Only describes the options. Their effect lies in the parsed Options that main acts on, so a new
// entry here does nothing by itself.
tool::CliTool make_table() {
    tool::CliTool t;
    t.name = "vastrel-sim";
    t.usage = "usage: vastrel-sim --card PATH [options]";
    t.intro = "Runs the updater on the simulated board.";
    t.column = 23;
    // Each entry gives the option, its value's placeholder, the values to complete, and the help
    // text. The completion list is empty where the value is free, such as a file name, or where
    // there is no value. Hints ending in a colon, such as "pty:" or "card-writes:", are beginnings
    // that the user completes with a path or a number. The --usb-pd help spells its profiles out
    // by hand, so it has to be changed together with usb_pd_profile_names.
    t.options = {
        {"--card", "PATH", {}, "card: a disk image, or a directory holding ext/ and bkp/"},
        {"--flash", "FILE", {}, "flash image (created erased when missing)"},
        {"--nvm", "FILE", {}, "backup SRAM image (the persistent record survives runs)"},
        {"--otp", "FILE", {}, "OTP blocks of the hardware identity (4 x 128 bytes)"},
        {"--speed", "1|max", {"1", "max"}, "paced (1, default) or virtual time (max)"},
        {"--timeout", "SECONDS", {}, "simulated-time limit"},
        {"--run-for",
         "SECONDS",
         {},
         "keep running at least this long (simulated), even after the\nupdate has ended"},
        {"--battery",
         "MV|none",
         {"none", "3700"},
         "battery at this open-circuit voltage (2500..4400 mV, default\n3700), or none"},
        {"--usb-pd", "PROFILE", usb_pd_profile_names(),
         "USB-C source: none, 5v, 5v9v (default), pps, hardreset,\ntypec1.5a or typec3a"},
        {"--coproc",
         "WHAT",
         {"model", "model:", "pty:", "none"},
         "co-processor on USART2: model (default, the bootloader\n"
         "model), model:DIR (also writes the received images as\n"
         "DIR/nwp.rps and DIR/mcu.rps), pty:PATH (a pseudo-terminal)\n"
         "or none"},
        {"--frames",
         "DIR",
         {},
         "write DIR/front.png and DIR/back.png whenever a panel's\n"
         "picture changes, and numbered frames front_NNNNNN.png and\n"
         "back_NNNNNN.png"},
        {"--record",
         "FILE.gif",
         {},
         "the whole run as an animated GIF at simulated-time pace,\nboth panels side by side"},
        {"--live",
         "",
         {},
         "both panels at the top of the terminal, the log below them\n"
         "(only when standard output is a terminal)"},
        {"--window", "", {}, "an SDL2 window with both panels"},
        {"--no-color", "", {}, "strip the colour sequences from the log"},
        {"--stats",
         "",
         {},
         "at the end, one line on standard error with the card's and the\n"
         "flash's operations, the heap peak and the simulated time"},
        {"--report",
         "FILE",
         {},
         "at the end, a JSON report of the run: outcome, simulated\n"
         "duration, each stage's times and media limits, heap, flash\n"
         "and card figures, and the texts both displays showed"},
        {"--cut-after",
         "card-writes:N|card-reads:N|flash-ops:N",
         {"card-writes:", "card-reads:", "flash-ops:"},
         "power cut after N card blocks written or read (N >= 1), or\n"
         "after N flash operations (erases, quad-words, bursts; the\n"
         "next one is left half done); the run ends with exit code 6"},
        {"--fail",
         "card-read:BLOCK|card-write:BLOCK|flash-program:PAGE",
         {"card-read:", "card-write:", "flash-program:"},
         "that card block fails to read or write, or programming that\n"
         "flash page fails (repeatable; a card image only for the card)"},
    };
    // Appended last, so the options shared with the other tools follow the simulator's own.
    for (const tool::CliOption& o : tool::cli_common_options())
        t.options.push_back(o);
    // The hardware target is joined in at compile time, so its macro must be a string literal. The
    // exit codes are typed by hand and must be kept equal to the RunExit values the board ends
    // with.
    t.notes =
        "The serial log goes to standard output. This build is for hardware "
        "target " VASTREL_HW_TARGET_TEXT
        "; without\n"
        "--otp the board reports that target (a provisioned OTP block 1 names its own).\n"
        "Exit codes: 0 the system reset after a successful update; 3 the update failed and the\n"
        "failure screen is shown; 4 a crash (report on the log); 5 simulated-time limit reached\n"
        "or nothing left to happen; 6 the power cut of --cut-after; 2 bad arguments.\n";
    return t;
}

}  // namespace

// The order matters: main lists the names in this order when it rejects a profile, and the
// completion test compares against it. Each name must also be known to
// UsbPdSourceModel::profile_from_name.
const std::vector<std::string>& usb_pd_profile_names() {
    // A static inside the function is built at the first call, so make_table can use it whatever
    // the order in which the files' globals are set up. The returned reference stays valid for the
    // rest of the program.
    static const std::vector<std::string> names = {"none",      "5v",        "5v9v",   "pps",
                                                   "hardreset", "typec1.5a", "typec3a"};
    return names;
}

const tool::CliTool& sim_cli() {
    // Built once, at the first call; later calls return the same table.
    static const tool::CliTool table = make_table();
    return table;
}

}  // namespace sim
