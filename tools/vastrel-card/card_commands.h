#pragma once
// The commands and options of vastrel-card: one table for its help and its completion.

#include <cli_table.h>

namespace vastrel_card {

const tool::CliTool& card_cli();

}  // namespace vastrel_card
