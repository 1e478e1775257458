/*
 * Carries the pictures of both panel models to a list of sinks and implements two of those sinks,
 * numbered PNG files and a terminal preview. A model's change callback takes a snapshot of both
 * panels, compares it with the last one delivered and passes it to the sinks in list order. That
 * baseline and the finished flag live in one static Watch, which the preview's delayed redraw
 * reads too. Open a FramesWriter before panels_watch, since its show drops pictures while it has
 * no writer thread. After panels_finish no later change is delivered until another panels_watch
 * resets the state.
 */
#include "viewers.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../devices/led_chain/led_chain_model.h"
#include "../devices/ssd1320/ssd1320_model.h"
#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include "png_file.h"

namespace sim {
namespace {

// Viewer work is host work that happens to run on the simulated clock.
constexpr uint32_t kViewerException = 0;

// The sinks are plain pointers that are not deleted here, so their owner must keep them alive
// until panels_finish has returned.
struct Watch {
    std::vector<PanelSink*> sinks;
    PanelState last;
    bool finished = false;
};

Watch& watch() {
    static Watch w;
    return w;
}

void on_change() {
    HostAllocScope host;
    Watch& w = watch();
    if (w.finished)
        return;
    PanelState now = panels_state();
    // The flags come from comparing pixels, not from which model called. A report that leaves both
    // pictures as they were ends here, so resending an identical frame produces no new numbered
    // file.
    now.front_changed = now.front != w.last.front;
    now.back_changed = now.back != w.last.back;
    if (!now.front_changed && !now.back_changed)
        return;
    w.last = now;
    for (PanelSink* sink : w.sinks)
        sink->show(now);
}

uint64_t wall_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

PanelState panels_state() {
    HostAllocScope host;
    PanelState state;
    state.time_ns = clock_now_ns();
    state.front = board_led_chain().picture();
    state.back = board_oled().picture();
    return state;
}

void panels_watch(std::vector<PanelSink*> sinks) {
    HostAllocScope host;
    Watch& w = watch();
    w = Watch{};
    w.sinks = std::move(sinks);
    if (w.sinks.empty())
        return;
    w.last = panels_state();
    // Both flags are forced so that the sinks start with a full picture of each panel. The
    // callbacks are connected after this first show, which makes it the first delivery; for
    // FramesWriter it becomes number 000001 of both panels.
    w.last.front_changed = w.last.back_changed = true;
    for (PanelSink* sink : w.sinks)
        sink->show(w.last);
    board_led_chain().set_on_change(on_change);
    board_oled().set_on_change(on_change);
}

void panels_finish() {
    HostAllocScope host;
    Watch& w = watch();
    if (w.finished)
        return;
    // Set before the sinks finish, so a change reported meanwhile is ignored and a second call
    // returns early.
    w.finished = true;
    for (PanelSink* sink : w.sinks)
        sink->finish(clock_now_ns());
}

// ---- numbered PNG frames

struct FramesWriter::Writer {
    static constexpr size_t kMaxQueued = 32;
    std::thread thread;
    std::mutex mutex;
    // One condition serves three kinds of waiter: the thread waiting for work, show waiting for
    // room and flush waiting for idle. Wake-ups therefore use notify_all, as notify_one could pick
    // a waiter whose condition is still false.
    std::condition_variable changed;
    std::deque<Job> queue;
    bool writing = false;
    bool stop = false;
};

FramesWriter::FramesWriter(std::string dir) : dir_(std::move(dir)) {}

FramesWriter::~FramesWriter() {
    // Harmless after an explicit finish, which leaves writer_ empty.
    finish(0);
}

bool FramesWriter::open(std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_)) {
        error = dir_ + ": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    // The thread body reads writer_, so the pointer has to be set before the thread starts.
    writer_ = std::make_unique<Writer>();
    writer_->thread = std::thread([this] {
        Writer& w = *writer_;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(w.mutex);
                w.changed.wait(lock, [&w] { return w.stop || !w.queue.empty(); });
                // Stop alone does not end the loop: jobs still queued are written first, and the
                // thread leaves once the queue is empty.
                if (w.queue.empty())
                    return;
                job = std::move(w.queue.front());
                w.queue.pop_front();
                // Set under the same lock as the pop. Otherwise flush could see an empty queue
                // while the last picture is still being written.
                w.writing = true;
            }
            w.changed.notify_all();
            write(job);
            {
                std::lock_guard lock(w.mutex);
                w.writing = false;
            }
            w.changed.notify_all();
        }
    });
    return true;
}

void FramesWriter::write(const Job& job) {
    // After a failure jobs are still taken from the queue but discarded, so show and flush do not
    // block on a writer that has given up. Only the writer thread touches failed_, hence no lock.
    if (failed_)
        return;
    const char* panel = job.front ? "front" : "back";
    Image image = job.front ? render_front(job.picture) : render_back(job.picture);
    std::string bytes = encode_png(image), error;
    char name[32];
    snprintf(name, sizeof(name), "%s_%06u.png", panel, job.number);
    // The numbered file comes first; the unnumbered one gets the same bytes and is skipped if the
    // first write fails.
    bool ok = !bytes.empty() && write_file_atomic(dir_ + "/" + name, bytes, error) &&
              write_file_atomic(dir_ + "/" + panel + ".png", bytes, error);
    if (!ok) {
        fprintf(stderr, "vastrel-sim: --frames: %s; no more frames are written\n",
                error.empty() ? "cannot encode a picture" : error.c_str());
        failed_ = true;
    }
}

void FramesWriter::show(const PanelState& state) {
    if (!writer_)
        return;
    std::unique_lock lock(writer_->mutex);
    auto push = [this, &lock](Job job) {
        // Waiting releases the mutex, which the writer thread needs to take a job and make room.
        // With 32 jobs queued the caller stops here until one is taken.
        writer_->changed.wait(lock, [this] { return writer_->queue.size() < Writer::kMaxQueued; });
        writer_->queue.push_back(std::move(job));
    };
    if (state.front_changed)
        push({true, ++front_count_, state.front});
    if (state.back_changed)
        push({false, ++back_count_, state.back});
    writer_->changed.notify_all();
}

void FramesWriter::flush() {
    if (!writer_)
        return;
    std::unique_lock lock(writer_->mutex);
    writer_->changed.wait(lock, [this] { return writer_->queue.empty() && !writer_->writing; });
}

void FramesWriter::finish(uint64_t) {
    if (!writer_)
        return;
    {
        std::lock_guard lock(writer_->mutex);
        writer_->stop = true;
    }
    writer_->changed.notify_all();
    // The join must precede the reset, because the thread uses the Writer until it returns.
    if (writer_->thread.joinable())
        writer_->thread.join();
    writer_.reset();
}

// ---- terminal preview

namespace {

constexpr int kLiveRows = 8 + 1 + 20 + 1;  // front, gap, back, rule
constexpr int kLiveColumns = 80;
constexpr int kLiveLogRows = 6;  // at least this much room for the log below

}  // namespace

bool LiveView::available() {
    return isatty(STDOUT_FILENO) != 0;
}

bool LiveView::fits(std::string& why) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0)
        return true;  // a terminal that does not say its size: try
    // The rows add up to 30 for the preview plus 6 for the log, so 80 x 36 is the smallest size
    // accepted.
    if (size.ws_col >= kLiveColumns && size.ws_row >= kLiveRows + kLiveLogRows)
        return true;
    why = "the terminal has " + std::to_string(size.ws_col) + " x " + std::to_string(size.ws_row) +
          " cells, the preview needs " + std::to_string(kLiveColumns) + " x " +
          std::to_string(kLiveRows + kLiveLogRows);
    return false;
}

LiveView::LiveView() = default;

namespace {

constexpr uint64_t kLiveMinWallNs = 33 * kNsPerMs;
constexpr uint64_t kLiveRedrawSimNs = 40 * kNsPerMs;

// One character cell: the upper pixel as foreground of an upper half block, the lower one
// as background.
void cell(std::string& out, const uint8_t* top, const uint8_t* bottom) {
    char buf[64];
    snprintf(buf, sizeof(buf), "\033[38;2;%d;%d;%dm\033[48;2;%d;%d;%dm\xE2\x96\x80", top[0], top[1],
             top[2], bottom[0], bottom[1], bottom[2]);
    out += buf;
}

}  // namespace

// Keeps the newest state and limits drawing to one per 33 ms of wall time. Changes arriving sooner
// overwrite last_ and share a single scheduled redraw, so intermediate pictures may be skipped but
// the latest is not lost. The scheduled callback holds this object's address, so the view must
// outlive it.
void LiveView::show(const PanelState& state) {
    last_ = state;
    dirty_ = true;
    uint64_t now = wall_ns();
    if (now - last_draw_wall_ns_ >= kLiveMinWallNs) {
        draw();
        return;
    }
    // Too soon for the terminal: draw what is shown a little later on the simulated clock.
    if (!redraw_scheduled_) {
        redraw_scheduled_ = true;
        clock_schedule_in(kLiveRedrawSimNs, kViewerException, [this] {
            HostAllocScope host;
            redraw_scheduled_ = false;
            // An immediate draw may have shown the picture already, and after the finish the rows
            // belong to the log again.
            if (dirty_ && !watch().finished)
                draw();
        });
    }
}

namespace {

// An interrupted run gives the terminal back too (only async-signal-safe calls here).
void restore_terminal_and_die(int signal) {
    // Resets colours and the scroll region, then moves to row 999, which the terminal clamps to
    // its last row. The default action is then restored and the signal raised again, so the
    // process still ends by that signal.
    static const char restore[] = "\033[0m\033[r\033[999;1H\n";
    ssize_t ignored = ::write(STDOUT_FILENO, restore, sizeof(restore) - 1);
    (void)ignored;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void LiveView::draw() {
    std::string out;
    if (!started_) {
        // Keep the top rows for the panels; the log scrolls in the region below them.
        started_ = true;
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, restore_terminal_and_die);
        // Clears the screen, limits scrolling to row 31 and below, and puts the cursor there for
        // the log.
        out += "\033[2J\033[" + std::to_string(kLiveRows + 1) + ";r\033[" +
               std::to_string(kLiveRows + 1) + ";1H";
    }
    // An octal escape takes at most three digits, so this is ESC followed by 7, which saves the
    // log's cursor; ESC 8 at the end of the frame restores it.
    out += "\0337\033[1;1H";
    for (int row = 0; row < 8; ++row) {
        // Each text row covers two pixel rows of the front panel: row 1 takes pixel rows 2 and 3,
        // starting at bytes 432 and 648.
        for (int x = 0; x < 72; ++x)
            cell(out, &last_.front[((2 * row) * 72 + x) * 3],
                 &last_.front[((2 * row + 1) * 72 + x) * 3]);
        out += "\033[0m\033[K\r\n";
    }
    out += "\033[0m\033[K\r\n";
    // The back panel at half resolution: each cell is a 2 x 2 block, two blocks high.
    for (int row = 0; row < 20; ++row) {
        for (int x = 0; x < 80; ++x) {
            uint8_t px[2][3];
            for (int half = 0; half < 2; ++half) {
                // Row 19 with half 1 gives y = 78, so the block ends on the panel's last row, 79.
                // Four pixels of 255 sum to 1020, and a quarter of that fits a byte again.
                int y = row * 4 + half * 2;
                unsigned sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += last_.back[(y + dy) * 160 + 2 * x + dx];
                std::fill_n(px[half], 3, static_cast<uint8_t>(sum / 4));
            }
            cell(out, px[0], px[1]);
        }
        out += "\033[0m\033[K\r\n";
    }
    out += "\033[0m\033[2m" + std::string(80, '-') + "\033[0m\033[K\0338";
    // The frame goes out as one buffer, so the cursor moves and pixels are not spread over many
    // small writes.
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    dirty_ = false;
    last_draw_wall_ns_ = wall_ns();
}

void LiveView::finish(uint64_t) {
    if (!started_)
        return;
    // A picture held back by the rate limit is drawn now, as its scheduled redraw will no longer
    // do it.
    if (dirty_)
        draw();
    // Give the whole screen back to the log, the cursor below what was written.
    fputs("\033[r\033[999;1H\n", stdout);
    fflush(stdout);
}

}  // namespace sim
