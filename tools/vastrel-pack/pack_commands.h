#pragma once
// The commands and options of vastrel-pack: one table for its help, its completion and its
// argument parsing.

#include <cli_table.h>

namespace pack {

const tool::CliTool& pack_cli();

/** The entry of `command` (and `sub`, for "archive list"), or null. */
const tool::CliCommand* pack_command(const std::string& command, const std::string& sub = "");

}  // namespace pack
