// vastrel-pack as its users run it: what it prints with and without -v, its progress line on a
// terminal and on a pipe, verify --json against the text, and its bash completion.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tool_test_util.h>
#include <version/version.h>

#include <sim/harness/sim_harness.h>
#include <storage/storage.h>
#include <vorn/core/kernel.h>

#include "dfu_build.h"
#include "package.h"
#include "system_run.h"

namespace fs = std::filesystem;
using tool_test::ToolRun;

namespace {

const std::string kPack = VASTREL_PACK_PATH;

// Gives every test its own folder with a small package, "pkg", made by the tool itself from an
// updater, a firmware file of one element and a resource. The tests run the tool as a child
// process and compare exit code, standard output and standard error.
class PackCli : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pack_cli_test_XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "in/res/fonts");
        pack::write_file((dir_ / "in/updater.bin").string(), std::vector<uint8_t>(3000, 7));
        pack::write_file(
            (dir_ / "in/fw.dfu").string(),
            pack::make_dfuse(pack::make_elements({{0x08000000, std::vector<uint8_t>(5000, 9)}})));
        pack::write_file((dir_ / "in/res/fonts/big.bin").string(), std::vector<uint8_t>(70, 3));
        // A fatal failure here keeps the test's body from running, so no test works on a package
        // that was not made.
        ASSERT_EQ(
            tool_test::run_piped(
                {kPack, "create", package(), "--updater", (dir_ / "in/updater.bin").string(),
                 "--dfu", (dir_ / "in/fw.dfu").string(), "--resources", (dir_ / "in/res").string()})
                .code,
            0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string package() const { return (dir_ / "pkg").string(); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(PackCli, StagingPrintsOnlyItsOwnLineAndVerboseAddsTheSystemsLog) {
    const std::string card = path("card.img");
    ASSERT_EQ(tool_test::run_piped({VASTREL_CARD_PATH, "create", card, "--size", "300M"}).code, 0);

    // --name chooses the folder under /ext. Without it the package folder's own name is used, as
    // the progress test expects with /ext/pkg.
    const ToolRun quiet = tool_test::run_piped({kPack, "stage", package(), card, "--name", "a"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, card + ": staged as /ext/a\n");
    // Standard error is a pipe here, so not even the progress line may appear.
    EXPECT_EQ(quiet.err, "");

    // The log is the check's: the update's own lines, and nothing of a power service, which
    // staging and checking do not start. (A card folder: a copy of it is quicker to make than
    // one of an image, which the check also works on.)
    const std::string folder = path("card");
    fs::create_directories(folder);
    ASSERT_EQ(tool_test::run_piped({kPack, "stage", package(), folder}).code, 0);
    const ToolRun verbose = tool_test::run_piped({kPack, "verify", "--card", folder, "-v"});
    EXPECT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("[UpdExecWorker]"), std::string::npos) << verbose.err;
    // The bracket is left open so that longer tags beginning with "Power" are caught as well.
    EXPECT_EQ(verbose.err.find("[Power"), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.out.find("[UpdExecWorker]"), std::string::npos);

    // Without -v only the update's warnings remain, as the tool words them: no ticks, no
    // colours, no information lines.
    const ToolRun plain = tool_test::run_piped({kPack, "verify", "--card", folder});
    EXPECT_EQ(plain.code, 0);
    // "[I][" marks an information line of the log, and the escape character checked next begins a
    // terminal colour sequence.
    EXPECT_EQ(plain.err.find("[I]["), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
    // The plain run's text must appear word for word, in one piece, inside the verbose log.
    EXPECT_NE(verbose.err.find(plain.err), std::string::npos);
    // The -v switch may add to standard error only.
    EXPECT_EQ(plain.out, verbose.out);
}

TEST_F(PackCli, ProgressLineOnATerminalOnly) {
    fs::create_directories(path("card"));
    // The same command runs twice on one card, so the second run stages over the first one's
    // result and must succeed with the same output.
    const std::vector<std::string> stage = {kPack, "stage", package(), path("card")};
    const ToolRun terminal = tool_test::run_on_terminal(stage);
    EXPECT_EQ(terminal.code, 0);
    // Redrawn in place, then ended: the four files of the package, the pointer and the session.
    EXPECT_EQ(terminal.err.rfind("\rstage: ", 0), 0u) << terminal.err;
    EXPECT_NE(terminal.err.find("6/6 files"), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.out, path("card") + ": staged as /ext/pkg\n");

    const ToolRun piped = tool_test::run_piped(stage);
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, terminal.out);
}

// The JSON holds what the text says: parts, outcome, and on a failure the device's message
// and code, with the exit code of the text run.
TEST_F(PackCli, VerifyJsonAgreesWithTheText) {
    // Only the firmware file of a copy is replaced. The rest of the package stays valid, so the
    // check gets as far as the firmware's CRC.
    fs::copy(package(), path("broken"), fs::copy_options::recursive);
    pack::write_file(path("broken/fw.dfu"), std::vector<uint8_t>(1024, 1));
    struct Case {
        std::string package;
        int code;
    };
    for (const Case& c : {Case{package(), 0}, Case{path("broken"), 1}}) {
        const ToolRun text = tool_test::run_piped({kPack, "verify", c.package});
        const ToolRun json = tool_test::run_piped({kPack, "verify", c.package, "--json"});
        EXPECT_EQ(text.code, c.code) << text.out << text.err;
        EXPECT_EQ(json.code, c.code);
        // In JSON mode the warnings are part of the document, so standard error stays empty even
        // where the text run prints some.
        EXPECT_EQ(json.err, "");
        cJSON* root = cJSON_Parse(json.out.c_str());
        ASSERT_TRUE(root) << json.out;
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItem(root, "ok")), c.code == 0);
        std::string parts;
        // The macro expands to the head of a for loop, so the appending statement after it is the
        // loop's body. An absent array gives no rounds and leaves the string empty.
        const cJSON* part = nullptr;
        cJSON_ArrayForEach(part, cJSON_GetObjectItem(root, "parts")) parts +=
            (parts.empty() ? "" : ", ") + std::string(part->valuestring);
        EXPECT_NE(text.out.find("parts: " + parts + "\n"), std::string::npos) << text.out;
        std::string warnings;
        const cJSON* warning = nullptr;
        cJSON_ArrayForEach(warning, cJSON_GetObjectItem(root, "warnings")) warnings +=
            std::string(warning->valuestring) + "\n";
        // Joined with a newline after each, the warnings must make up the whole standard error of
        // the text run, nothing more and in the same order.
        EXPECT_EQ(warnings, text.err);
        if (c.code == 0) {
            const cJSON* firmware = cJSON_GetObjectItem(root, "firmware");
            ASSERT_TRUE(firmware) << json.out;
            // Rebuilds the text run's wording from the JSON numbers, so this string has to change
            // together with the tool's.
            const std::string figures =
                std::to_string(cJSON_GetObjectItem(firmware, "elements_written")->valueint) +
                " element(s), " +
                std::to_string(cJSON_GetObjectItem(firmware, "bytes_written")->valueint) + " bytes";
            EXPECT_NE(text.out.find(figures), std::string::npos) << text.out << json.out;
        } else {
            // Copied into strings, because valuestring points into the tree that cJSON_Delete
            // frees below.
            const std::string message = cJSON_GetObjectItem(root, "message")->valuestring;
            const std::string code = cJSON_GetObjectItem(root, "code")->valuestring;
            EXPECT_EQ(message, "DFU file CRC mismatch");
            EXPECT_EQ(code.rfind("#[", 0), 0u) << code;
            EXPECT_NE(text.out.find("FAILED: " + message + "\n" + code + "\n"), std::string::npos)
                << text.out;
        }
        cJSON_Delete(root);
    }
}

TEST_F(PackCli, VersionIsTheBuildsRecord) {
    const ToolRun run = tool_test::run_piped({kPack, "--version"});
    EXPECT_EQ(run.code, 0);
    // This is the record linked into the test itself, so the test and the tool have to come from
    // the same build.
    const Version* v = version_get();
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the text.
    EXPECT_EQ(run.out.rfind(std::string("vastrel-pack ") + version_get_version(v), 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find(std::string("commit ") + version_get_githash(v)), std::string::npos);
    EXPECT_NE(run.out.find("hardware target " + std::to_string(version_get_target(v)) + "\n"),
              std::string::npos);
}

// Every command of the help completes, and within each command every option its help names.
TEST_F(PackCli, CompletionOffersWhatTheHelpNames) {
    const std::string help = tool_test::run_piped({kPack, "--help"}).out;
    const std::string script = tool_test::run_piped({kPack, "--completion"}).out;
    const std::vector<std::string> commands =
        tool_test::help_commands(help, "Commands:", "In place of a command:");
    // Guards the loops below: with no commands found in the help they would have nothing to check
    // and would pass.
    ASSERT_GE(commands.size(), 6u) << help;
    // An empty last word asks for everything that can stand there.
    std::vector<std::string> top = tool_test::complete(script, {"vastrel-pack", ""});
    for (const std::string& c : commands)
        EXPECT_NE(std::find(top.begin(), top.end(), c), top.end()) << c;
    for (const char* o : {"--help", "--version", "--completion"})
        EXPECT_NE(std::find(top.begin(), top.end(), o), top.end()) << o;

    for (const std::string& c : commands) {
        // This command has subcommands of its own and is checked with exact lists at the end.
        if (c == "archive")
            continue;
        // A command's entry starts at its name, indented by two spaces, and runs to the next blank
        // line.
        const std::string block = help.substr(help.find("\n  " + c + " "));
        const std::string entry = block.substr(0, block.find("\n\n"));
        const std::vector<std::string> options =
            tool_test::complete(script, {"vastrel-pack", c, "-"});
        // Takes each word that follows a space and begins with a dash, up to the next space,
        // bracket or punctuation mark. From " --name NAME" it takes "--name". A lone dash, "--"
        // and "-range" belong to the prose and are skipped below.
        for (size_t at = entry.find(" -"); at != std::string::npos; at = entry.find(" -", at + 1)) {
            const size_t end = entry.find_first_of(" ]|)\n.,", at + 1);
            const std::string option = entry.substr(at + 1, end - at - 1);
            if (option.size() > 1 && option != "-range" && option != "--") {
                EXPECT_NE(std::find(options.begin(), options.end(), option), options.end())
                    << c << " " << option;
            }
        }
    }
    EXPECT_EQ(tool_test::complete(script, {"vastrel-pack", "archive", ""}),
              (std::vector<std::string>{"list", "extract", "pack"}));
    EXPECT_EQ(tool_test::complete(script, {"vastrel-pack", "archive", "pack", "--g"}),
              (std::vector<std::string>{"--gzip"}));
    // After --parts the completion offers the option's values and no longer file names or options.
    EXPECT_EQ(tool_test::complete(script, {"vastrel-pack", "stage", "p", "c", "--parts", "f"}),
              (std::vector<std::string>{"firmware"}));
}

// Storage alone is a working card without a power service; the full set adds the service.
TEST(SystemRun, StartsOnlyTheServicesAsked) {
    char pattern[] = "/tmp/pack_cli_test_XXXXXX";
    const fs::path card = mkdtemp(pattern);
    fs::create_directories(card / "ext");
    fs::create_directories(card / "bkp");
    for (pack::Services services : {pack::Services::Storage, pack::Services::StorageAndPower}) {
        // Starts as success, so the FSE_NOT_EXIST expected below can come only from the body
        // having run and the storage service having answered.
        FS_Error missing = FSE_OK;
        pack::system_run(card.string(), services, [&](Storage* storage) {
            missing = storage_common_stat(storage, "/ext/none", nullptr);
            vorn_delay_ms(2000);  // long enough for the power service's first rounds
        });
        EXPECT_EQ(missing, FSE_NOT_EXIST);
        const bool power = vorn_sim_harness_log().find("[Power]") != std::string::npos;
        // Checks both directions: the power service's tag has to be missing when storage alone was
        // asked for, and present with the full set.
        EXPECT_EQ(power, services == pack::Services::StorageAndPower) << vorn_sim_harness_log();
    }
    fs::remove_all(card);
}

}  // namespace
