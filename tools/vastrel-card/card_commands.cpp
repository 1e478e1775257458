/*
 * Builds the table that describes the command line: commands with their synopses, descriptions and
 * options, then the notes and exit codes. The help text and the shell completion are both
 * generated from it, so they cannot disagree with each other. It does not drive the parsing: run()
 * in main.cpp compares the arguments itself, so a new command or option has to be added in both
 * places.
 */
#include "card_commands.h"

namespace vastrel_card {

namespace {

using tool::CliCommand;
using tool::CliOption;

const CliOption kJson = {"--json", "", {}, ""};
// Listed for the commands that change an existing volume. create does not have it, as it
// overwrites the whole image without a check.
const CliOption kForce = {"--force", "", {}, ""};

tool::CliTool make_table() {
    tool::CliTool t;
    t.name = "vastrel-card";
    t.usage = "usage: vastrel-card COMMAND IMAGE [ARGS]";
    t.column = 31;
    t.commands = {
        {"create",
         {"create IMAGE --size SIZE"},
         "new card image of SIZE bytes (suffix K, M, G or T), partitioned\n"
         "and formatted as the device does: /bkp (256 MiB) and /ext\n"
         "(the rest), both exFAT, labelled \"Vastrel SD\"",
         {{"--size", "SIZE", {"300M", "1G", "4G", "32G"}, ""}},
         {}},
        {"ls",
         {"ls IMAGE [PATH] [--json]"},
         "list a directory (or one file); --json: as a JSON object",
         {kJson},
         {}},
        {"tree", {"tree IMAGE [PATH]"}, "list a directory and everything below it", {}, {}},
        {"cat", {"cat IMAGE PATH"}, "write a file to standard output", {}, {}},
        {"mkdir", {"mkdir IMAGE PATH"}, "create a directory", {kForce}, {}},
        {"rm",
         {"rm [-r] IMAGE PATH"},
         "remove a file or an empty directory (-r: with its contents)",
         {{"-r", "", {}, ""}, kForce},
         {}},
        {"label",
         {"label IMAGE [PATH [LABEL]]"},
         "show the volume labels, or set the label of PATH's volume",
         {kForce},
         {}},
        {"check",
         {"check IMAGE [PATH] [--json]"},
         "check both volumes (or PATH's): boot region, entry-set\n"
         "checksums, cluster chains against the allocation bitmap, sizes;\n"
         "--json: the findings as a JSON object",
         {kJson},
         {}},
        {"cp",
         {"cp [-r] IMAGE SRC DST"},
         "copy a file (-r: a directory); a path starting with /ext or\n"
         "/bkp is on the card, any other on the host",
         {{"-r", "", {}, ""}, kForce},
         {}},
    };
    // The completion test finds the end of the command list by this heading, so the two have to
    // stay the same.
    t.options_heading = "In place of a command:";
    t.options = tool::cli_common_options();
    // The exit codes repeat enum Exit in card_image.h and have to follow it.
    t.notes =
        "mkdir, rm, label (setting one) and cp onto the card first check the volume they change, "
        "as\n"
        "check does, and refuse a damaged one; --force writes anyway.\n"
        "\n"
        "Card paths are named as the device names them: /ext/... and /bkp/...; PATH defaults to\n"
        "both volumes. On a terminal, create, check, cp -r and rm -r show their progress on\n"
        "standard error.\n"
        "\n"
        "Exit codes:\n"
        "  0  done\n"
        "  1  an operation on a file failed (the message names the file)\n"
        "  2  bad arguments\n"
        "  3  the image cannot be opened or a volume has no usable file system\n"
        "  4  check found inconsistencies, or a volume to change is damaged (see --force)\n";
    return t;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference.
const tool::CliTool& card_cli() {
    static const tool::CliTool table = make_table();
    return table;
}

}  // namespace vastrel_card
