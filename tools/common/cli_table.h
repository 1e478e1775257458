#pragma once
// A tool's commands and options as one table, from which both its --help text and its bash
// completion script are made, so the two cannot drift apart.

#include <string>
#include <vector>

namespace tool {

struct CliOption {
    std::string name;                  // "--usb-pd", "-v"
    std::string value;                 // "PROFILE"; empty: a flag without a value
    std::vector<std::string> choices;  // the words its value completes to; empty: file names
    std::string help;                  // for an option listed in the help on its own line
};

struct CliCommand {
    std::string name;                     // "stage"; for a sub-command "list"
    std::vector<std::string> synopsis;    // its usage lines, each from the command's name on
    std::string text;                     // what it does, lines separated by '\n'
    std::vector<CliOption> options;       // what it takes after its name
    std::vector<CliCommand> subcommands;  // "archive list|extract|pack"
};

struct CliTool {
    std::string name;                  // "vastrel-pack"
    std::string usage;                 // the first line of the help
    std::string intro;                 // text after it, may be empty
    std::string commands_heading;      // "Commands:" or empty
    std::string options_heading;       // "Options:" or empty
    std::vector<CliCommand> commands;  // empty for a tool with options only
    std::vector<CliOption> options;    // options before (or without) a command, with help
    std::string notes;                 // text after the lists
    // Help layout: the description below its synopsis (0), or beside it from this column on.
    size_t column = 0;
};

/** The --help text. */
std::string cli_help_text(const CliTool& tool);

/** A bash script that completes the tool's commands, sub-commands, options and the values
 *  of options with choices (file names elsewhere); source it from a shell. */
std::string cli_bash_completion(const CliTool& tool);

/** The options every tool takes in place of a command: --help, --version, --completion. */
std::vector<CliOption> cli_common_options();

}  // namespace tool
