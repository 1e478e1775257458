// vastrel-sim's panel viewers from the command line: they leave the serial log as it is,
// write the same files for the same run, share the terminal with the log, and refuse
// what they cannot open.

#include <gif_lib.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

// Runs the simulator with its panel viewers switched on and compares logs, files and exit codes
// with a plain run or a repeated one. Most tests build on one base command line and add viewer
// options to it. The live view needs a real terminal, so those tests start the simulator on a
// pseudo-terminal and search the bytes it wrote there. Files are read whole and in binary, so
// comparisons are byte for byte.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Keys are bare file names, so two output folders compare equal when they hold the same names and
// bytes, whatever their paths and listing order.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

std::vector<std::string> base_args(const std::string& card) {
    // No update on the card: the run fails the update and goes on for a second.
    return {"--card", card, "--speed", "max", "--run-for", "1", "--coproc", "none"};
}

// The list is taken by value, so the caller's arguments stay as they were and base_args can be
// extended inline.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(SimPanels, FramesAndRecordingLeaveTheLogAloneAndRepeatByteForByte) {
    TempDir dir;
    const std::string card = make_card_dir(dir);
    SimRun plain = run_sim(base_args(card));
    SimRun first =
        run_sim(with(base_args(card), {"--frames", dir.file("a"), "--record", dir.file("a.gif")}));
    SimRun second =
        run_sim(with(base_args(card), {"--frames", dir.file("b"), "--record", dir.file("b.gif")}));
    EXPECT_EQ(plain.exit_code, 3) << plain.err;
    EXPECT_EQ(first.exit_code, 3) << first.err;
    // Compares standard output alone; what the viewers may say on standard error is checked
    // separately below.
    EXPECT_EQ(first.out, plain.out);
    // The panel models had nothing to complain about in what the drivers sent.
    EXPECT_EQ(first.err.find("led_chain: "), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("ssd1320: "), std::string::npos) << first.err;

    auto a = files_of(dir.file("a"));
    EXPECT_TRUE(a.count("front.png") && a.count("back.png") && a.count("front_000001.png") &&
                a.count("back_000001.png"));
    // A plain boolean check keeps the binary PNG contents out of the failure message.
    EXPECT_TRUE(a == files_of(dir.file("b")));
    EXPECT_EQ(read_file(dir.file("a.gif")), read_file(dir.file("b.gif")));
    int error = 0;
    GifFileType* gif = DGifOpenFileName(dir.file("a.gif").c_str(), &error);
    // Decoding needs a valid handle, so a file that does not open must end the test here.
    ASSERT_TRUE(gif) << GifErrorString(error);
    // Reads every image of the recording, so a file cut short or damaged inside fails here even if
    // its header opened.
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_GE(gif->ImageCount, 1);
    DGifCloseFile(gif, &error);
}

TEST(SimPanels, ViewersThatCannotOpenAreRefused) {
    TempDir dir;
    const std::string card = make_card_dir(dir);
    // An ordinary file in the place where --frames wants a folder.
    std::ofstream(dir.file("plain-file")) << "x";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--record", dir.file("run.png")}, "--record takes a file name ending in .gif"},
        {{"--record", dir.file("missing/run.gif")}, "--record: "},
        {{"--frames", dir.file("plain-file")}, "--frames: "},
        {{"--frames"}, "option --frames needs a value"},
    };
    for (const Case& c : cases) {
        SimRun run = run_sim(with(base_args(card), c.args));
        EXPECT_EQ(run.exit_code, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Without a display the window cannot open.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    // The old value was copied into a string first, because the pointer from getenv may not
    // outlive this change. It is put back after the run so that later tests in this process find
    // the same environment.
    unsetenv("DISPLAY");
    SimRun run = run_sim(with(base_args(card), {"--window"}));
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("--window: "), std::string::npos) << run.err;
}

TEST(SimPanels, LiveIsOffWithoutATerminal) {
    TempDir dir;
    const std::string card = make_card_dir(dir);
    SimRun plain = run_sim(base_args(card));
    SimRun live = run_sim(with(base_args(card), {"--live"}));
    EXPECT_EQ(live.exit_code, plain.exit_code);
    EXPECT_EQ(live.out, plain.out);
    EXPECT_NE(live.err.find("--live: standard output is not a terminal"), std::string::npos);
}

// vastrel-sim --live on a pseudo-terminal of `columns` x `rows`: its exit status and all
// it wrote there.
std::pair<int, std::string> run_on_terminal(const std::string& card, unsigned short columns,
                                            unsigned short rows) {
    int master = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    // The child gets the terminal as standard input, output and error, so log and error messages
    // arrive mixed in one stream.
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return {-1, ""};
    if (pid == 0) {
        std::vector<std::string> args = with(base_args(card), {"--live"});
        // The pointers refer to the strings in args, which must stay unchanged until execv has
        // replaced the process.
        std::vector<char*> argv = {const_cast<char*>(VASTREL_SIM_PATH)};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit leaves out the exit handlers and stream flushing copied
        // from the test process, which would otherwise run twice.
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd fd = {master, POLLIN, 0};
        // The 20 seconds are real time and apply to each wait for output, not to the whole run.
        if (poll(&fd, 1, 20000) <= 0)
            break;
        ssize_t n = read(master, buffer, sizeof(buffer));
        // On Linux, reading the master fails with EIO once the child's side is closed, so an error
        // is a normal end here, as zero bytes are.
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // -1 also stands for an end by signal, which is why callers look for empty output too before
    // they skip.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SimPanels, LiveDrawsAboveTheLogOnATerminal) {
    TempDir dir;
    const std::string card = make_card_dir(dir);
    auto [code, out] = run_on_terminal(card, 100, 50);
    if (code == -1 && out.empty())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    EXPECT_EQ(code, 3);
    // The panels keep the top 30 rows; the log scrolls below them; the terminal is
    // given back at the end.
    EXPECT_NE(out.find("\033[31;r"), std::string::npos);
    EXPECT_NE(out.find("\xE2\x96\x80"), std::string::npos);
    EXPECT_NE(out.find("Startup complete"), std::string::npos);
    // The sequence without margins gives the whole screen back to scrolling. The last one must
    // follow the last preview cell, or the preview would have drawn after the terminal was
    // returned.
    size_t restored = out.rfind("\033[r");
    ASSERT_NE(restored, std::string::npos);
    EXPECT_GT(restored, out.rfind("\xE2\x96\x80"));
}

TEST(SimPanels, LiveNeedsRoomOnTheTerminal) {
    TempDir dir;
    auto [code, out] = run_on_terminal(make_card_dir(dir), 60, 20);
    if (code == -1 && out.empty())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    // A terminal that is too small drops the preview, not the run: the exit code is still that of
    // the failed update.
    EXPECT_EQ(code, 3);
    EXPECT_NE(out.find("--live: the terminal has 60 x 20 cells, the preview needs 80 x 36"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\xE2\x96\x80"), std::string::npos);
    EXPECT_NE(out.find("Startup complete"), std::string::npos);
}

}  // namespace
