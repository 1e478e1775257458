/*
 * Keeps one status line on standard error up to date while long work runs. Callers report changes
 * through `add`, `set_bytes` and `set_note`, which store the figures and then ask
 * `redraw_now_and_then` whether enough time has passed to show them. `draw` passes the current
 * state to `format`, which builds the text and does no output itself. `finish` draws once more
 * whatever the interval, so the last figures are shown. Nothing here locks, so an object belongs
 * to one thread at a time.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tool {

namespace {

// Read once, in the constructor: a change affects only objects built afterwards.
bool allowed = true;
constexpr std::chrono::milliseconds kRedrawInterval(100);

std::string bytes_text(uint64_t bytes) {
    char text[32];
    // Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB".
    if (bytes < 1024)
        snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < (1u << 20))
        snprintf(text, sizeof(text), "%.1f KiB", bytes / 1024.0);
    else if (bytes < (1ull << 30))
        snprintf(text, sizeof(text), "%.1f MiB", bytes / 1048576.0);
    else
        snprintf(text, sizeof(text), "%.2f GiB", bytes / 1073741824.0);
    return text;
}

}  // namespace

// `last_draw_` starts at the start time, so work shorter than one interval draws nothing but its
// final line.
Progress::Progress(std::string label, uint64_t total_files, uint64_t total_bytes, std::string unit)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      total_files_(total_files),
      total_bytes_(total_bytes),
      enabled_(allowed && isatty(STDERR_FILENO)),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::set_enabled(bool enabled) {
    allowed = enabled;
}

// Does not redraw: new totals appear with the next line drawn.
void Progress::set_totals(uint64_t files, uint64_t bytes) {
    total_files_ = files;
    total_bytes_ = bytes;
}

void Progress::add(uint64_t files, uint64_t bytes) {
    files_ += files;
    bytes_ += bytes;
    redraw_now_and_then();
}

void Progress::set_bytes(uint64_t bytes) {
    bytes_ = bytes;
    redraw_now_and_then();
}

void Progress::set_note(std::string note) {
    note_ = std::move(note);
    redraw_now_and_then();
}

bool Progress::due() const {
    return enabled_ && !finished_ && Clock::now() - last_draw_ >= kRedrawInterval;
}

void Progress::redraw_now_and_then() {
    if (!enabled_ || finished_)
        return;
    const Clock::time_point now = Clock::now();
    if (now - last_draw_ < kRedrawInterval)
        return;
    last_draw_ = now;
    draw();
}

void Progress::finish() {
    if (finished_)
        return;
    // Makes the destructor's call harmless after an explicit `finish`.
    finished_ = true;
    if (!enabled_)
        return;
    draw();
    fputc('\n', stderr);
    fflush(stderr);
}

void Progress::draw() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // Clear to the end of the line: a shorter line must not leave the tail of a longer one.
    fprintf(
        stderr, "\r%s\x1b[K",
        format(label_, files_, total_files_, bytes_, total_bytes_, seconds, note_, unit_).c_str());
    fflush(stderr);
}

std::string Progress::format(const std::string& label, uint64_t files, uint64_t total_files,
                             uint64_t bytes, uint64_t total_bytes, double seconds,
                             const std::string& note, const std::string& unit) {
    std::string line = label + ": ";
    // With no figures at all, the line is just the label and the note.
    if (!files && !total_files && !bytes && !total_bytes)
        return line + note;
    line += std::to_string(files);
    if (total_files)
        line += "/" + std::to_string(total_files);
    // Drops the plural "s" for "1 file" or "1/1 file", but keeps it in "1/20 files".
    const bool one = files == 1 && total_files <= 1 && unit.size() > 1 && unit.back() == 's';
    line += " " + (one ? unit.substr(0, unit.size() - 1) : unit) + ", ";
    line += bytes_text(bytes);
    if (total_bytes)
        line += " of " + bytes_text(total_bytes);
    // A rate over almost no time would be meaningless, and at zero a division by zero.
    if (seconds > 0.001) {
        line +=
            ", " + bytes_text(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
    }
    return note.empty() ? line : line + ", " + note;
}

}  // namespace tool
