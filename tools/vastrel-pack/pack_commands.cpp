/*
 * Builds one static table that describes the program's command line: commands with their usage
 * lines, help text, options and subcommands, then the options that can stand in place of a
 * command, then closing notes. pack_cli() builds it on the first call and hands out the same
 * object afterwards; pack_command() searches it by name and returns a pointer into it. The table
 * is constant once built, so those pointers can be kept while the program runs. It holds text and
 * names only, and carries out no command itself.
 */
#include "pack_commands.h"

namespace pack {

namespace {

using tool::CliCommand;
using tool::CliOption;

// Values listed for --parts by both stage and verify. parse_parts() in package.cpp compares
// against the same words in its own code, so a part added here needs a branch there too. It takes
// "all" only as the whole list, while the other four can be joined with commas.
const std::vector<std::string> kParts = {"all", "firmware", "917", "radio", "resources"};
// One entry copied into several option lists, so that -v reads the same in each. The empty second
// field means that no value follows the option, as with --json and --no-assets below.
const CliOption kVerbose = {"-v", "", {}, ""};

// Fills the table by position, not by field name, so the order inside the braces matters. A
// command is its name, usage lines, help text, options and subcommands; an option is its flag, the
// name of its value, the values to choose from and a text that is empty throughout this table.
// Subcommands have the same five fields as commands: archive keeps its help text in the parent
// entry and its usage lines in the children.
tool::CliTool make_table() {
    tool::CliTool t;
    t.name = "vastrel-pack";
    t.usage = "Usage: vastrel-pack COMMAND [ARGUMENTS]";
    t.commands_heading = "Commands:";
    // Commas carry meaning in these lists. Each element of a usage list is one line, whereas
    // adjacent literals without a comma join into one string: the first bat-cal usage is written
    // as two literals but is a single line ending in "[--current-range MA]". The help texts rely
    // on the same joining and therefore bring their own line ends.
    t.commands = {
        {"dfu",
         {"dfu OUT.dfu INPUT..."},
         "Writes a DfuSe file with one target and one page-aligned element per contiguous\n"
         "range, for the device's bootloader (vendor 0x0483, product 0xDF11, device 0xFFFF,\n"
         "DFU 0x011A). An INPUT is FILE.bin@0xADDRESS (a raw binary), an Intel HEX file or an\n"
         "ELF file (its load segments, at their physical addresses).",
         {},
         {}},
        {"create",
         {"create OUT_DIR --updater FILE [--dfu FILE] [--mcu|--917 FILE] [--radio FILE]",
          "       [--resources FILE] [--name TEXT] [--target N] [--security-flags N]",
          "       [--assets DIR | --no-assets]"},
         "--mcu (or --917) is the co-processor firmware image (.rps), --radio its radio stack.\n"
         "Copies the files into the package folder OUT_DIR and writes its manifest.json with\n"
         "every key, the paths relative to it and the CRC-32 of the updater image. The target\n"
         "defaults to this build's hardware target (" VASTREL_PACK_HW_TARGET_TEXT ").\n"
         "--resources is a folder or a tar (plain, gzip or heatshrink, read with the device's\n"
         "own code); the package holds it as a plain tar with a fresh Manifest.\n"
         "The resources archive also gets the updater's own card assets (apps_assets/shared/\n"
         "images, animations and fonts, built beside this program; --assets DIR takes another\n"
         "tree, --no-assets leaves them out); files of the same path in --resources win.",
         {{"--updater", "FILE", {}, ""},
          {"--dfu", "FILE", {}, ""},
          {"--mcu", "FILE", {}, ""},
          {"--917", "FILE", {}, ""},
          {"--radio", "FILE", {}, ""},
          {"--resources", "FILE", {}, ""},
          {"--name", "TEXT", {}, ""},
          {"--target", "N", {}, ""},
          {"--security-flags", "N", {}, ""},
          {"--assets", "DIR", {}, ""},
          {"--no-assets", "", {}, ""}},
         {}},
        {"stage",
         {"stage PACKAGE_DIR CARD [--name NAME] [--parts LIST] [-v]"},
         "Copies the package to /ext/NAME of a card (a directory holding ext/ and bkp/, or a\n"
         "card image, written through the device's storage code; NAME defaults to the package\n"
         "folder's name and must be new on an image) and writes /ext/.sys_update.txt and\n"
         "/ext/.update_session.json. LIST is \"all\" (default) or a comma-separated choice of\n"
         "firmware, 917, radio, resources.",
         {{"--name", "NAME", {}, ""}, {"--parts", "LIST", kParts, ""}, kVerbose},
         {}},
        {"verify",
         {"verify PACKAGE_DIR [--parts LIST] [--json] [-v]", "verify --card CARD [--json] [-v]"},
         "Runs the update task's own code on the simulated board: the preparation (pointer,\n"
         "session and manifest, hardware target, updater image CRC-32, files of the selected\n"
         "parts), then, when the firmware is selected, the firmware stage (DfuSe CRC, headers,\n"
         "write and compare on the simulated flash, with its address check), and prints what\n"
         "the device would show. The co-processor images and the resources archive are\n"
         "checked for presence only; the resources archive is read through as the resources stage\n"
         "reads it. A package folder is staged on a temporary card first.\n"
         "--json prints the result as one JSON object instead (ok, parts, warnings; after a\n"
         "failure the device's message and code, stage and percent; after a pass the firmware's\n"
         "figures and the parts whose contents were not checked), with the same exit code.",
         {{"--card", "CARD", {}, ""},
          {"--parts", "LIST", kParts, ""},
          {"--json", "", {}, ""},
          kVerbose},
         {}},
        {"archive",
         {},
         "list and extract open a tar archive, plain, gzip or heatshrink (format recognised from\n"
         "its content), with the device's own extraction code on the simulated board; extract\n"
         "writes its entries into the host folder DIR. pack writes the folders and regular files\n"
         "of SRC as a ustar archive, gzip-compressed, heatshrink-compressed (window and\n"
         "lookahead exponents W and L, after a 7-byte \"HSDS\" header) or plain.",
         {kVerbose},
         {{"list", {"archive list FILE [-v]"}, "", {}, {}},
          {"extract", {"archive extract FILE DIR [-v]"}, "", {}, {}},
          {"pack",
           {"archive pack (--gzip | --heatshrink W,L | --plain) SRC_DIR_OR_TAR OUT"},
           "",
           {{"--gzip", "", {}, ""},
            {"--heatshrink", "W,L", {"12,4", "10,5", "8,4"}, ""},
            {"--plain", "", {}, ""}},
           {}}}},
        {"bat-cal",
         {"bat-cal OUT.bat_cal (--csv TABLE.csv | --builtin) [--tolerance PCT] [--current-range "
          "MA]",
          "bat-cal --show FILE.bat_cal"},
         "Writes a battery calibration file (for /bkp/recovery/resources/power/factory.bat_cal)\n"
         "from a table, one line per current bucket from the strongest discharge (-range) to the\n"
         "strongest charge (+range), each the comma-separated voltages in mV at evenly spaced\n"
         "charge levels from 0 to 100 percent (at least 4); or the built-in calibration. The\n"
         "written file is read back with the power service's own parser. --show prints a file's\n"
         "table as the device reads it.",
         {{"--csv", "TABLE.csv", {}, ""},
          {"--builtin", "", {}, ""},
          {"--tolerance", "PCT", {}, ""},
          {"--current-range", "MA", {}, ""},
          {"--show", "FILE.bat_cal", {}, ""},
          kVerbose},
         {}},
        {"anim",
         {"anim OUT.anim (FRAME.png... | FOLDER | --gif FILE.gif) [--format bgr888|gray4|bgra8888]",
          "     [--fps N] [--section NAME:FIRST-LAST]... [-v]",
          "anim --decode FILE OUT_DIR [--section NAME] [--loop N] [-v]"},
         "Writes an animation (\".anim\", frames up to 255 x 255) from PNG frames (a folder: its\n"
         ".png files in name order) or an animated GIF (its frame delay gives the rate unless\n"
         "--fps says; default 10). Each frame takes the smallest of the mask and pixel encodings;\n"
         "the first frame of every section is stored whole. Bgra8888 is the default format;\n"
         "Gray4 keeps the luma in 16 levels. The file is read back with the device's reader.\n"
         "--decode plays FILE with the device's reader (the default section once, or NAME;\n"
         "--loop N plays it N times round with looping) into OUT_DIR/frame_NNNN.png (32-bit,\n"
         "as the reader's output holds them) and prints each frame's index and result flags.",
         {{"--gif", "FILE.gif", {}, ""},
          {"--format", "FORMAT", {"bgr888", "gray4", "bgra8888"}, ""},
          {"--fps", "N", {}, ""},
          {"--section", "NAME:FIRST-LAST", {}, ""},
          {"--decode", "", {}, ""},
          {"--loop", "N", {}, ""},
          kVerbose},
         {}},
        {"image",
         {"image IN.png OUT.image [--format i1|i4|l8|argb8888]",
          "image --decode FILE OUT.png [-v]"},
         "Writes the toolkit's version 9 binary image (\".image\"): I1 and I4 with a palette of\n"
         "the picture's colours (at most 2 or 16), L8 grey, or ARGB8888 (default), and reads it\n"
         "back with the toolkit's decoder. --decode decodes FILE through the toolkit's decoder\n"
         "into a 32-bit PNG.",
         {{"--format", "FORMAT", {"i1", "i4", "l8", "argb8888"}, ""},
          {"--decode", "", {}, ""},
          kVerbose},
         {}},
    };
    // These options come from the shared command-line code, so a change to them affects the other
    // users of that function as well.
    t.options_heading = "In place of a command:";
    t.options = tool::cli_common_options();
    // Exit codes 0 to 3 repeat the Exit enum of pack_error.h as plain text. Nothing ties the two
    // together at compile time, so renumbering the enum means editing this text too.
    t.notes =
        "-v copies the system's log (the simulated board's, where a command runs the device's\n"
        "code) to standard error; without it only this program's own lines are printed. On a\n"
        "terminal (and without -v), create, stage, verify and archive show their progress on\n"
        "standard error.\n"
        "\n"
        "Exit codes:\n"
        "  0  done; for verify: the device's checks passed\n"
        "  1  verify: the device would fail; its message and code are printed\n"
        "  2  bad arguments\n"
        "  3  an input or output file is missing or malformed (the message names it)\n"
        "  4  the system crashed during verify (its report is on standard error)\n";
    return t;
}

}  // namespace

// The table is a function-local static, built once even if several threads make the first call
// together. Building it reads kParts and kVerbose, which are themselves set up during program
// start, so the first call belongs in main() or later and not in the initialiser of a global in
// another file.
const tool::CliTool& pack_cli() {
    static const tool::CliTool table = make_table();
    return table;
}

// Looks names up by exact, case-sensitive comparison. ("archive", "list") gives the list entry,
// ("archive", "") the archive entry itself, and ("archive", "other") null.
const CliCommand* pack_command(const std::string& command, const std::string& sub) {
    for (const CliCommand& c : pack_cli().commands) {
        if (c.name != command)
            continue;
        // A command without subcommands matches whatever `sub` holds, so a caller may pass the
        // word after the command without knowing its kind: ("stage", "folder") still gives the
        // stage entry. An empty `sub` asks for the parent entry even where subcommands exist.
        if (c.subcommands.empty() || sub.empty())
            return &c;
        // When no subcommand matches, the outer loop simply goes on. Command names are unique in
        // the table, so the search then ends at the null below.
        for (const CliCommand& s : c.subcommands) {
            if (s.name == sub)
                return &s;
        }
    }
    // Null covers both an unknown command and an unknown subcommand. A second call with an empty
    // `sub` tells them apart, as it finds the parent in the latter case.
    return nullptr;
}

}  // namespace pack
