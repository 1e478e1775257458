// vastrel-pack: DfuSe files and update packages, checked with the updater's own code.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <heatshrink_common.h>
#include <cjson/cJSON.h>
#include <progress.h>
#include <tool_version.h>

#include "archive.h"
#include "bat_cal.h"
#include "dfu_build.h"
#include "media.h"
#include "pack_error.h"
#include "pack_commands.h"
#include "package.h"
#include "system_run.h"
#include "verify.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// Turns a command line into one packing operation and its outcome into an exit code. main picks a
// cmd_ function by argv[1]; parse sorts the arguments into Args by the command's table entry, and
// the command reads them back through option, flag and the number helpers before it calls the code
// that does the work. Bad arguments are thrown as Usage, which main answers with ExitUsage, while
// other standard exceptions end as ExitInput. anim and image get the raw argv and parse it
// themselves; archive first takes its subcommand from argv[2].
class Usage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments after the command, sorted by kind. Names keep their leading dashes, and options
// keep command-line order with repeats, so which repeat counts is decided by the lookup in option.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;
    bool verbose = false;
};

// Options take one value; flags and -v stand alone. What a command takes is its entry in the
// command table, the one its help and completion come from.
Args parse(int argc, char** argv, int from, const tool::CliCommand& command) {
    std::vector<std::string> known;
    std::vector<std::string> known_flags;
    // A table entry with an empty value text is a flag; one with a value text is an option that
    // takes the next argument.
    for (const tool::CliOption& o : command.options)
        (o.value.empty() ? known_flags : known).push_back(o.name);
    Args args;
    for (int i = from; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-v") {
            args.verbose = true;
            // Unlike the other arguments, -v acts at once and on process-wide state, so the
            // setting outlives the returned Args.
            system_log_set_verbose(true);
            // The log tells how far the work has come; a progress line would cut into it.
            tool::Progress::set_enabled(false);
        } else if (std::find(known_flags.begin(), known_flags.end(), arg) != known_flags.end()) {
            args.flags.push_back(arg);
        } else if (arg.rfind("--", 0) == 0) {
            // Known flags were matched in the branch before, so a dashed name that gets here is
            // either an option with a value or a mistake.
            if (std::find(known.begin(), known.end(), arg) == known.end())
                throw Usage("unknown option " + arg);
            if (i + 1 >= argc)
                throw Usage(arg + " needs a value");
            // The value is taken as it stands, even when it starts with dashes, and the index
            // moves past it so that it is not read again as a positional.
            args.options.emplace_back(arg, argv[++i]);
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

Args parse(int argc, char** argv, int from, const std::string& command,
           const std::string& sub = "") {
    // The lookup gives null for a command or subcommand without a table entry; that becomes a
    // usage error here, before the entry is dereferenced.
    const tool::CliCommand* entry = pack_command(command, sub);
    if (!entry)
        throw Usage("unknown command '" + command + (sub.empty() ? "" : " " + sub) + "'");
    return parse(argc, argv, from, *entry);
}

bool flag(const Args& args, const std::string& name) {
    return std::find(args.flags.begin(), args.flags.end(), name) != args.flags.end();
}

// Gives the first match, so of two --name options the earlier one counts. An option given with an
// empty value returns that empty value and not the fallback.
std::string option(const Args& args, const std::string& name, const std::string& fallback = "") {
    for (const auto& [key, value] : args.options) {
        if (key == name)
            return value;
    }
    return fallback;
}

// Reads a whole number in C notation: base 0 makes "0x1F" 31 and "010" 8. The caller's max must
// fit the type it casts the result to.
uint32_t number(const std::string& name, const std::string& text, uint32_t max) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoull stops at the first character it cannot use, so "12k" leaves used at 2 of 3 and is
    // refused. Empty text needs its own test: after the exception used is 0, which equals its
    // size.
    if (text.empty() || used != text.size() || value > max)
        throw Usage(name + ": '" + text + "' is not a number from 0 to " + std::to_string(max));
    return static_cast<uint32_t>(value);
}

// The first positional is the output and the rest are inputs, whose segments are pooled before
// make_elements sees them, so an element is not tied to one input file.
int cmd_dfu(const Args& args) {
    if (args.positional.size() < 2)
        throw Usage("dfu needs OUT.dfu and at least one input");
    std::vector<Segment> segments;
    for (size_t i = 1; i < args.positional.size(); i++) {
        std::vector<Segment> more = read_input(args.positional[i]);
        // An input without data stops the run with its own name in the message; in the pooled list
        // it would go unnoticed.
        if (more.empty())
            throw Error(args.positional[i], "holds no data");
        segments.insert(segments.end(), more.begin(), more.end());
    }
    const std::vector<Segment> elements = make_elements(std::move(segments));
    // The check comes before write_file, so when it throws, no output has been written.
    check_elements_in_flash(elements);
    write_file(args.positional[0], make_dfuse(elements));
    for (const Segment& e : elements)
        printf("element 0x%08X, %zu bytes\n", e.address, e.data.size());
    printf("%s: %zu element(s)\n", args.positional[0].c_str(), elements.size());
    return ExitOk;
}

int cmd_create(const Args& args) {
    if (args.positional.size() != 1)
        throw Usage("create needs exactly one OUT_DIR");
    PackageInputs in;
    in.updater = option(args, "--updater");
    in.dfu = option(args, "--dfu");
    // The inner lookup is the fallback of the outer one: --917 is used when --mcu is absent, and
    // --mcu wins when both are given.
    in.sil_fw = option(args, "--mcu", option(args, "--917"));
    in.sil_radio_fw = option(args, "--radio");
    in.resources = option(args, "--resources");
    in.assets = option(args, "--assets");
    in.no_assets =
        std::find(args.flags.begin(), args.flags.end(), "--no-assets") != args.flags.end();
    // Refused here because the two contradict each other; leaving out both is allowed and reaches
    // create_package as an empty assets path with no_assets false.
    if (in.no_assets && !in.assets.empty())
        throw Usage("create takes --assets DIR or --no-assets, not both");
    in.name = option(args, "--name");
    // The limit of 255 is what makes the cast to uint8_t lossless: 256 would otherwise become
    // target 0.
    in.target = static_cast<uint8_t>(
        number("--target", option(args, "--target", std::to_string(VASTREL_PACK_HW_TARGET)), 255));
    in.security_flags =
        number("--security-flags", option(args, "--security-flags", "0"), UINT32_MAX);
    create_package(args.positional[0], in);
    printf("%s: package written\n", args.positional[0].c_str());
    return ExitOk;
}

int cmd_stage(const Args& args) {
    if (args.positional.size() != 2)
        throw Usage("stage needs PACKAGE_DIR and CARD");
    const std::string package = args.positional[0];
    // Without --name the last component of the normalised path is used, so a package in out/rel-1
    // is staged under the name rel-1.
    const std::string name =
        option(args, "--name", fs::path(package).lexically_normal().filename().string());
    stage_package(package, args.positional[1], name.empty() ? "update" : name,
                  parse_parts(option(args, "--parts", "all")));
    printf("%s: staged as /ext/%s\n", args.positional[1].c_str(), name.c_str());
    return ExitOk;
}

// The status the device shows after a failure is the message, then a line with the code.
void print_verify_json(const VerifyResult& r) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "ok", r.ok);
    cJSON* parts = cJSON_AddArrayToObject(root, "parts");
    for (const std::string& p : r.parts)
        cJSON_AddItemToArray(parts, cJSON_CreateString(p.c_str()));
    if (!r.ok) {
        // Splits the status at its last line break, but only if "#[" follows. "Bad file\n#[7]"
        // gives message "Bad file" and code "#[7]"; a status whose last line starts otherwise
        // stays whole as the message, with an empty code.
        const size_t newline = r.status.rfind('\n');
        const bool coded =
            newline != std::string::npos && r.status.compare(newline, 3, "\n#[") == 0;
        cJSON_AddStringToObject(root, "message",
                                (coded ? r.status.substr(0, newline) : r.status).c_str());
        cJSON_AddStringToObject(root, "code", coded ? r.status.substr(newline + 1).c_str() : "");
        cJSON_AddNumberToObject(root, "stage", r.stage);
        cJSON_AddNumberToObject(root, "percent", r.percent);
    } else {
        // These figures are added on success alone and need "firmware" to be the first part in the
        // list, the same test cmd_verify makes for its text output.
        if (!r.parts.empty() && r.parts.front() == "firmware") {
            cJSON* firmware = cJSON_AddObjectToObject(root, "firmware");
            cJSON_AddNumberToObject(firmware, "elements_written", r.elements_written);
            // cJSON holds numbers as doubles, which are exact for whole numbers up to 2 to the
            // power 53.
            cJSON_AddNumberToObject(firmware, "bytes_written",
                                    static_cast<double>(r.bytes_written));
            cJSON_AddNumberToObject(firmware, "elements_skipped", r.elements_skipped);
        }
        // Lists the parts that were present but whose contents were not looked into, so that a
        // reader of "ok" does not take it to cover them.
        cJSON* unchecked = cJSON_AddArrayToObject(root, "unchecked");
        for (const std::string& p : r.parts) {
            if (p != "firmware" && p != "resources")
                cJSON_AddItemToArray(unchecked, cJSON_CreateString(p.c_str()));
        }
    }
    cJSON* warnings = cJSON_AddArrayToObject(root, "warnings");
    for (const std::string& w : r.warnings)
        cJSON_AddItemToArray(warnings, cJSON_CreateString(w.c_str()));
    // cJSON_Print allocates the text apart from the tree, so both are released: the text with
    // cJSON_free, the tree with cJSON_Delete, which also frees the items added to it.
    char* text = cJSON_Print(root);
    printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

// Checks either a package or an existing card. A package is first staged onto a temporary card
// directory, so both ways end in the same verify_card call; a non-empty temporary marks the card
// as ours to delete.
int cmd_verify(const Args& args) {
    const std::string card_option = option(args, "--card");
    std::string card = card_option;
    fs::path temporary;
    if (card.empty()) {
        if (args.positional.size() != 1)
            throw Usage("verify needs PACKAGE_DIR or --card CARD");
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vastrel-pack-XXXXXX";
        if (!mkdtemp(pattern))
            throw Error("/tmp", "cannot create a temporary card");
        temporary = pattern;
        card = temporary.string();
        try {
            stage_package(args.positional[0], card, "update",
                          parse_parts(option(args, "--parts", "all")));
        } catch (...) {
            // Staging can fail halfway, for example on a bad --parts value, so the directory is
            // removed before the exception goes on to main.
            fs::remove_all(temporary);
            throw;
        }
    } else if (!args.positional.empty() || !option(args, "--parts").empty()) {
        // With --card the parts come from the card itself, so a package or --parts beside it would
        // have no effect and is refused.
        throw Usage("verify --card takes no package and no --parts (the card's session says)");
    } else if (!fs::is_regular_file(card) && !fs::is_directory(fs::path(card) / "ext")) {
        throw Error(card, "is neither a card image nor a card directory (no ext/)");
    }
    const bool json = flag(args, "--json");
    if (json)
        tool::Progress::set_enabled(false);
    // The second argument tells verify_card whether the card is the temporary one made above or
    // one the user named.
    const VerifyResult r = verify_card(card, !temporary.empty());
    if (!temporary.empty())
        fs::remove_all(temporary);
    if (json) {
        print_verify_json(r);
        // The exit code is the same as for the text output, so scripts can test it without reading
        // the JSON.
        return r.ok ? ExitOk : ExitVerifyFailed;
    }
    for (const std::string& line : r.warnings)
        fprintf(stderr, "%s\n", line.c_str());
    std::string parts;
    // The separator goes before each name but the first, so two parts read "firmware, resources".
    for (const std::string& p : r.parts)
        parts += (parts.empty() ? "" : ", ") + p;
    printf("parts: %s\n", parts.empty() ? "none" : parts.c_str());
    if (!r.ok) {
        printf("FAILED: %s\n", r.status.c_str());
        return ExitVerifyFailed;
    }
    const bool firmware = !r.parts.empty() && r.parts.front() == "firmware";
    printf("OK: the preparation passed");
    if (firmware)
        printf(
            "; the firmware was written and compared on the simulated flash: %u element(s), "
            "%llu bytes (%u outside the flash skipped)",
            r.elements_written, static_cast<unsigned long long>(r.bytes_written),
            r.elements_skipped);
    // Resources are searched for in the whole list, since other parts may come before them.
    if (std::find(r.parts.begin(), r.parts.end(), "resources") != r.parts.end())
        printf("; the resources were extracted as on the device");
    printf("\n");
    std::string unchecked;
    for (const std::string& p : r.parts) {
        if (p != "firmware" && p != "resources")
            unchecked += (unchecked.empty() ? "" : ", ") + p;
    }
    if (!unchecked.empty())
        printf("present, contents not checked: %s\n", unchecked.c_str());
    return ExitOk;
}

int cmd_archive(int argc, char** argv) {
    const std::string sub = argc > 2 ? argv[2] : "";
    // A missing subcommand is refused even if the table lookup finds an entry for plain "archive".
    if (!pack_command("archive", sub) || sub.empty())
        throw Usage("archive needs list, extract or pack");
    const Args args = parse(argc, argv, 3, "archive", sub);
    if (sub == "pack") {
        if (args.positional.size() != 2)
            throw Usage("archive pack needs SRC_DIR_OR_TAR and OUT");
        const std::string hs = option(args, "--heatshrink");
        const bool gzip = flag(args, "--gzip");
        const bool plain = flag(args, "--plain");
        // The sum counts how many of the three were given: 0 means no choice was made, 2 or 3 that
        // they conflict.
        if (int(gzip) + int(plain) + int(!hs.empty()) != 1)
            throw Usage("archive pack needs one of --gzip, --heatshrink W,L and --plain");
        Compression compression = gzip ? Compression::Gzip : Compression::Plain;
        uint32_t window = 0;
        uint32_t lookahead = 0;
        if (!hs.empty()) {
            // Splits at the first comma: "8,4" gives window 8 and lookahead 4, while "8,4,2"
            // leaves "4,2" as the second number, which number refuses at its comma.
            const size_t comma = hs.find(',');
            if (comma == std::string::npos)
                throw Usage("--heatshrink takes W,L");
            window = number("--heatshrink W", hs.substr(0, comma), 255);
            lookahead = number("--heatshrink L", hs.substr(comma + 1), 255);
            // With window 8 a lookahead of 7 passes and 8 does not. Both values are at most 255 by
            // now, so the casts to uint8_t below lose nothing.
            if (window < HEATSHRINK_MIN_WINDOW_BITS || window > HEATSHRINK_MAX_WINDOW_BITS ||
                lookahead < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead >= window)
                throw Usage(
                    "--heatshrink W,L takes a window of 4 to 15 bits and a lookahead of 3 "
                    "bits up to one below the window, not " +
                    hs);
            compression = Compression::Heatshrink;
        }
        pack_archive(args.positional[0], args.positional[1], compression,
                     static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead));
        printf("%s: archive written\n", args.positional[1].c_str());
        return ExitOk;
    }
    const bool list = sub == "list";
    // The table has already accepted sub, so this catches a subcommand that is in the table but
    // has no branch here.
    if (!list && sub != "extract")
        throw Usage("archive needs list, extract or pack");
    if (args.positional.size() != (list ? 1u : 2u))
        throw Usage(list ? "archive list needs FILE" : "archive extract needs FILE and DIR");
    const ArchiveRun run = list ? list_archive(args.positional[0])
                                : extract_archive(args.positional[0], args.positional[1]);
    // Names are printed before the result is tested, so those gathered in a failed run are still
    // shown.
    for (const std::string& name : run.entries)
        printf("%s\n", name.c_str());
    if (!run.ok) {
        fprintf(stderr, "%s: the device cannot read this archive%s\n", args.positional[0].c_str(),
                args.verbose ? "" : " (-v shows its log)");
        return ExitInput;
    }
    if (!list)
        printf("%s: extracted into %s\n", args.positional[0].c_str(), args.positional[1].c_str());
    return ExitOk;
}

// Reads plain decimal, unlike number: "010" is 10 here. An absent or empty option keeps the
// fallback, which lets cmd_bat_cal override single fields of a table.
uint16_t number_option(const Args& args, const std::string& name, uint16_t fallback) {
    const std::string text = option(args, name);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // "12x" leaves end at the x and is refused; "-1" wraps to the largest unsigned long and fails
    // the range test.
    if (*end != '\0' || value > 0xFFFF)
        throw Usage(name + " takes a number from 0 to 65535, not '" + text + "'");
    return static_cast<uint16_t>(value);
}

// Prints one line per bucket with the current it stands for. The table needs at least one row,
// because the level count is taken from the first.
void print_table(const BatCalTable& table) {
    const size_t buckets = table.rows.size();
    printf("tolerance %u%%, current range %u mA, %zu buckets of %zu levels\n", table.tolerance,
           table.current_range, buckets, table.rows.front().size());
    for (size_t r = 0; r < buckets; ++r) {
        // Spreads the buckets evenly from minus to plus the current range. With 3000 mA and 5
        // buckets, row 1 is -3000 + 6000 * 1 / 4 = -1500, row 2 is 0 and row 4 is +3000. A single
        // bucket is shown as 0, which also avoids dividing by zero.
        long ma = buckets > 1 ? -static_cast<long>(table.current_range) +
                                    static_cast<long>(2 * table.current_range * r / (buckets - 1))
                              : 0;
        printf("%+6ld mA:", ma);
        for (uint16_t mv : table.rows[r]) printf(" %u", mv);
        printf("\n");
    }
}

int cmd_bat_cal(const Args& args) {
    const std::string show = option(args, "--show");
    // --show is a mode of its own: it decodes, prints and returns before the output arguments are
    // looked at.
    if (!show.empty()) {
        std::ifstream in(show, std::ios::binary);
        if (!in)
            throw Error(show, "cannot be read");
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        print_table(bat_cal_decode(file, show));
        return ExitOk;
    }
    if (args.positional.size() != 1)
        throw Usage("bat-cal needs OUT.bat_cal (or --show FILE)");
    const std::string csv = option(args, "--csv");
    const bool builtin = flag(args, "--builtin");
    // True when both sources are missing or both are given: with neither, both sides are true;
    // with both, both are false.
    if (csv.empty() == !builtin)
        throw Usage("bat-cal needs one of --csv TABLE.csv and --builtin");
    BatCalTable table = builtin ? bat_cal_builtin() : bat_cal_read_csv(csv);
    table.tolerance = number_option(args, "--tolerance", table.tolerance);
    table.current_range = number_option(args, "--current-range", table.current_range);
    const std::string out = args.positional[0];
    std::vector<uint8_t> file = bat_cal_encode(table, builtin ? "the built-in calibration" : csv);
    // The result is dropped; the call is there to throw if the encoded bytes do not decode. It
    // runs before the output is opened, so an existing file is untouched in that case.
    bat_cal_decode(file, out);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
    printf("%s: %zu bytes, %zu buckets of %zu levels\n", out.c_str(), file.size(), table.rows.size(),
           table.rows.front().size());
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        // Help that was asked for is a success on stdout; a bare call gets the same text on stderr
        // with ExitUsage, so it does not pass as output in a pipe.
        fputs(tool::cli_help_text(pack_cli()).c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? ExitUsage : ExitOk;
    }
    const std::string command = argv[1];
    if (command == "--version") {
        fputs(tool::version_text("vastrel-pack").c_str(), stdout);
        return ExitOk;
    }
    if (command == "--completion") {
        fputs(tool::cli_bash_completion(pack_cli()).c_str(), stdout);
        return ExitOk;
    }
    // Parsing happens inside the try as well, so argument errors from parse and from the commands
    // get the same report.
    try {
        if (command == "dfu")
            return cmd_dfu(parse(argc, argv, 2, command));
        if (command == "create")
            return cmd_create(parse(argc, argv, 2, command));
        if (command == "stage")
            return cmd_stage(parse(argc, argv, 2, command));
        if (command == "verify")
            return cmd_verify(parse(argc, argv, 2, command));
        if (command == "archive")
            return cmd_archive(argc, argv);
        // cmd_anim and cmd_image report their own usage errors and return the code; their other
        // exceptions arrive at the handlers below.
        if (command == "anim")
            return cmd_anim(argc, argv);
        if (command == "image")
            return cmd_image(argc, argv);
        if (command == "bat-cal")
            return cmd_bat_cal(parse(argc, argv, 2, command));
        throw Usage("unknown command '" + command + "'");
    } catch (const Usage& e) {
        fprintf(stderr, "vastrel-pack: %s (see --help)\n", e.what());
        return ExitUsage;
    } catch (const std::exception& e) {
        fprintf(stderr, "vastrel-pack: %s\n", e.what());
        return ExitInput;
    }
}
