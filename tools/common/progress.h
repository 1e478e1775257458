#pragma once
// The progress line of long work, on standard error: files and bytes done of the total and
// the rate, redrawn in place (carriage return) on a terminal; nothing when standard error is
// no terminal, so logs and pipes stay clean.

#include <chrono>
#include <cstdint>
#include <string>

namespace tool {

class Progress {
public:
    /** `label` starts the line ("stage"); totals of 0 are unknown and left out. `unit` names
     *  what is counted ("volumes" for work on whole volumes). */
    Progress(std::string label, uint64_t total_files, uint64_t total_bytes,
             std::string unit = "files");
    /** Ends the line (as `finish`). */
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void set_totals(uint64_t files, uint64_t bytes);
    /** Counts work done; redraws at most ten times a second. */
    void add(uint64_t files, uint64_t bytes);
    /** Sets the bytes done so far (for work that knows its position, not its steps). */
    void set_bytes(uint64_t bytes);
    /** What the work is at, shown after the figures ("firmware 40%"). */
    void set_note(std::string note);
    /** Draws the final figures and ends the line; later calls do nothing. */
    void finish();

    bool shown() const { return enabled_; }
    /** Whether the next change would be drawn: figures that cost something to find out
     *  (a request to the running system) are worth finding out only then. */
    bool due() const;

    /** Whether progress lines are drawn at all: standard error is a terminal (unless forced
     *  off, as --json and -v runs do). */
    static void set_enabled(bool enabled);

    /** The line for these figures, without the carriage return. */
    static std::string format(const std::string& label, uint64_t files, uint64_t total_files,
                              uint64_t bytes, uint64_t total_bytes, double seconds,
                              const std::string& note = "", const std::string& unit = "files");

private:
    void draw();
    void redraw_now_and_then();

    using Clock = std::chrono::steady_clock;
    std::string label_;
    std::string note_;
    std::string unit_;
    uint64_t total_files_, total_bytes_;
    uint64_t files_ = 0, bytes_ = 0;
    bool enabled_;
    bool finished_ = false;
    Clock::time_point start_, last_draw_;
};

}  // namespace tool
