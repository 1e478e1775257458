// vastrel-card as its users run it: its quiet output, its progress line on a terminal and on
// a pipe, ls and check --json against the text on a clean and a damaged card, its completion.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <diskio.h>
#include <tool_test_util.h>

#include "card_image.h"

namespace fs = std::filesystem;
using tool_test::ToolRun;

namespace {

// The program under test, whose path the build passes in as a macro. The tests judge it by output
// and exit code; one test also links the card code to damage an image by hand.
const std::string kCard = VASTREL_CARD_EXE;

// Gives a test its own temporary directory with a source tree of three files, 5 + 70000 + 1 =
// 70006 bytes in all. The image is just a path at first: a test has to run create before any other
// command on it.
class CardCli : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/card_cli_test_XXXXXX";
        dir_ = mkdtemp(pattern);
        image_ = (dir_ / "card.img").string();
        fs::create_directories(dir_ / "tree/sub");
        std::ofstream(dir_ / "tree/a.txt") << "alpha";
        // 70000 bytes is more than the 65536-byte buffer of copy_file, so this file takes two
        // rounds of the copy loop: 65536 and 4464 bytes.
        std::ofstream(dir_ / "tree/sub/b.bin") << std::string(70000, 'b');
        std::ofstream(dir_ / "tree/sub/c.txt") << "c";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool with its output on pipes, where no progress line is expected. The program's
    // path goes in front as the first argument.
    ToolRun card(std::vector<std::string> args) {
        args.insert(args.begin(), kCard);
        return tool_test::run_piped(args);
    }

    fs::path dir_;
    std::string image_;
};

TEST_F(CardCli, PrintsOnlyWhatWasAskedFor) {
    const ToolRun create = card({"create", image_, "--size", "300M"});
    EXPECT_EQ(create.code, 0);
    EXPECT_EQ(create.out, "");
    EXPECT_EQ(create.err, "");
    // /ext is an existing directory, so the copy lands in /ext/tree.
    const ToolRun copy = card({"cp", "-r", image_, (dir_ / "tree").string(), "/ext"});
    EXPECT_EQ(copy.code, 0);
    EXPECT_EQ(copy.out + copy.err, "");
    const ToolRun check = card({"check", image_});
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out, "/bkp: clean\n/ext: clean\n");
    EXPECT_EQ(check.err, "");
}

TEST_F(CardCli, ProgressLineOnATerminalOnly) {
    const ToolRun create = tool_test::run_on_terminal({kCard, "create", image_, "--size", "300M"});
    EXPECT_EQ(create.code, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(create.err.rfind("\rcreate: ", 0), 0u) << create.err;
    EXPECT_NE(create.err.find("2/2 volumes"), std::string::npos) << create.err;

    const std::vector<std::string> copy = {kCard,    "cp", "-r", image_, (dir_ / "tree").string(),
                                           "/ext/t1"};
    const ToolRun terminal = tool_test::run_on_terminal(copy);
    EXPECT_EQ(terminal.code, 0);
    EXPECT_EQ(terminal.err.rfind("\rcp: ", 0), 0u) << terminal.err;
    // Directories are not counted, and 70006 / 1024 is 68.37, shown as 68.4 KiB.
    EXPECT_NE(terminal.err.find("3/3 files, 68.4 KiB of 68.4 KiB"), std::string::npos)
        << terminal.err;

    const ToolRun removed = tool_test::run_on_terminal({kCard, "rm", "-r", image_, "/ext/t1"});
    EXPECT_EQ(removed.code, 0);
    EXPECT_NE(removed.err.find("rm: 3/3 files"), std::string::npos) << removed.err;

    // The same copy fits again because /ext/t1 was just removed. Were it still there, the files
    // would go to /ext/t1/tree instead.
    const ToolRun piped = tool_test::run_piped(copy);
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.out + piped.err, "");
}

// Splits text into lines and keeps those that start with the prefix, with the prefix cut off; an
// empty prefix keeps them all. A final newline adds no empty line, and a last line without one is
// still taken.
std::vector<std::string> lines(const std::string& text, const std::string& prefix = "") {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The JSON findings are the text's, volume by volume, with the same exit code.
TEST_F(CardCli, CheckJsonAgreesWithTheTextOnACleanAndADamagedCard) {
    ASSERT_EQ(card({"create", image_, "--size", "300M"}).code, 0);
    ASSERT_EQ(card({"cp", "-r", image_, (dir_ / "tree").string(), "/ext"}).code, 0);
    // The order matters: the clean pass must run first, since the damage of the second pass stays
    // in the same image.
    for (bool damaged : {false, true}) {
        if (damaged) {
            // The first cluster of a file, free in the allocation bitmap.
            vastrel_card::CardImage image(image_);
            // Mounts the volume, which the library needs before it can open a path on "1:". The
            // image object lives to the end of this block, so it is flushed and closed before the
            // tool opens the file.
            FATFS* ext = image.volume("/ext");
            FIL file;
            ASSERT_EQ(f_open(&file, "1:/tree/a.txt", FA_READ), FR_OK);
            const DWORD cluster = file.obj.sclust;
            f_close(&file);
            BYTE sector[512];
            // Clusters are numbered from 2, and a 512-byte sector holds 4096 bits. Cluster 4100,
            // for example, has index 4098: the second bitmap sector, byte 0, bit 2.
            const LBA_t bit_sector = ext->bitbase + (cluster - 2) / 4096;
            ASSERT_EQ(disk_read(0, sector, bit_sector, 1), RES_OK);
            sector[(cluster - 2) % 4096 / 8] &= static_cast<BYTE>(~(1u << ((cluster - 2) % 8)));
            ASSERT_EQ(disk_write(0, sector, bit_sector, 1), RES_OK);
        }
        const ToolRun text = card({"check", image_});
        const ToolRun json = card({"check", image_, "--json"});
        // 4 is ExitCheck, the code for inconsistencies found.
        EXPECT_EQ(text.code, damaged ? 4 : 0) << text.err;
        EXPECT_EQ(json.code, text.code);
        EXPECT_EQ(json.err, "");
        cJSON* root = cJSON_Parse(json.out.c_str());
        ASSERT_TRUE(root) << json.out;
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItem(root, "clean")), !damaged);
        std::vector<std::string> clean, findings;
        const cJSON* volume = nullptr;
        cJSON_ArrayForEach(volume, cJSON_GetObjectItem(root, "volumes")) {
            const std::string name = cJSON_GetObjectItem(volume, "volume")->valuestring;
            if (cJSON_IsTrue(cJSON_GetObjectItem(volume, "clean")))
                clean.push_back(name + ": clean");
            const cJSON* finding = nullptr;
            cJSON_ArrayForEach(finding, cJSON_GetObjectItem(volume, "findings"))
                findings.push_back(finding->valuestring);
        }
        // Holds for the damaged pass too: /bkp is untouched there and still prints its clean line
        // on standard output.
        EXPECT_EQ(clean, lines(text.out));
        // In text form the findings go to standard error behind the tool's name, which has to come
        // off before comparing.
        EXPECT_EQ(findings, lines(text.err, "vastrel-card: "));
        EXPECT_EQ(findings.empty(), !damaged);
        cJSON_Delete(root);
    }
}

TEST_F(CardCli, LsJsonAgreesWithTheText) {
    ASSERT_EQ(card({"create", image_, "--size", "300M"}).code, 0);
    ASSERT_EQ(card({"cp", "-r", image_, (dir_ / "tree").string(), "/ext/t"}).code, 0);
    // A directory and a single file take different paths through cmd_ls, so both are tried.
    for (const std::string path : {"/ext/t", "/ext/t/sub/b.bin"}) {
        const ToolRun text = card({"ls", image_, path});
        const ToolRun json = card({"ls", image_, path, "--json"});
        ASSERT_EQ(text.code, 0);
        ASSERT_EQ(json.code, 0);
        cJSON* root = cJSON_Parse(json.out.c_str());
        ASSERT_TRUE(root) << json.out;
        const cJSON* listing = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "listings"), 0);
        EXPECT_EQ(std::string(cJSON_GetObjectItem(listing, "path")->valuestring), path);
        std::string rebuilt;
        const cJSON* e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItem(listing, "entries")) {
            char line[300];
            // The same format string as print_entry in main.cpp; a change to one has to be made in
            // the other.
            snprintf(line, sizeof(line), "%s %12llu  %s\n",
                     std::string(cJSON_GetObjectItem(e, "type")->valuestring) == "dir" ? "d" : "-",
                     static_cast<unsigned long long>(cJSON_GetObjectItem(e, "size")->valuedouble),
                     cJSON_GetObjectItem(e, "name")->valuestring);
            rebuilt += line;
        }
        EXPECT_EQ(rebuilt, text.out);
        cJSON_Delete(root);
    }
}

TEST_F(CardCli, CompletionOffersEveryCommandOfTheHelp) {
    const std::string help = card({"--help"}).out;
    const std::string script = card({"--completion"}).out;
    const std::vector<std::string> commands =
        tool_test::help_commands(help, "usage:", "In place of a command:");
    // The number guards against a help text that was cut wrongly and would make the loop below
    // pass with too few commands. It changes when a command is added.
    ASSERT_EQ(commands.size(), 9u) << help;
    const std::vector<std::string> top = tool_test::complete(script, {"vastrel-card", ""});
    for (const std::string& c : commands)
        EXPECT_NE(std::find(top.begin(), top.end(), c), top.end()) << c;
    // The expected order is that of the options in the command table.
    EXPECT_EQ(tool_test::complete(script, {"vastrel-card", "cp", "-"}),
              (std::vector<std::string>{"-r", "--force"}));
    EXPECT_EQ(tool_test::complete(script, {"vastrel-card", "check", "card.img", "--j"}),
              std::vector<std::string>{"--json"});
}

}  // namespace
