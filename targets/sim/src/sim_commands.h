#pragma once
// The options of vastrel-sim: one table for its help and its bash completion.

#include <cli_table.h>

namespace sim {

const tool::CliTool& sim_cli();

/** The names --usb-pd takes. */
const std::vector<std::string>& usb_pd_profile_names();

}  // namespace sim
