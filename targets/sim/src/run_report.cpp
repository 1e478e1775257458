/*
 * Gathers a run's history in one Report object while the system runs and writes it as JSON when
 * the run ends. run_report_start creates the object and registers two board hooks: start_reporter
 * at system start, write_report at the end. From then on two paths feed the object: the log
 * handler turns worker lines into stage records, and a polling thread turns the GUI tree into
 * scenes. The end of the run may interrupt either of them, so they change the lists that
 * write_report walks only with interrupts masked where a thread is running.
 */
#include "run_report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gui/gui.h>
#include <gui/gui_screen_texts.h>
#include <lvgl.h>
#include <FreeRTOS.h>
#include <portable.h>
#include <task.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_stats.h>

namespace sim {
namespace {

// What the models had done when a stage began.
struct Media {
    // Running totals that are not reset per stage; limits_between subtracts two snapshots to get
    // one stage's share.
    CardModel::Counters card;
    FlashModel::Counters flash;
    uint64_t line_ns = 0;
};

// The start is the tick printed in the log line itself, in milliseconds. No end is stored: a stage
// ends where the next record starts, or with the run.
struct StageRecord {
    int stage;
    uint32_t start_ms;
    Media at_start;
};

// One look at both displays. The texts are kept per display, the labels of both together in one
// list.
struct Screens {
    uint32_t at_ms = 0;
    std::vector<std::string> texts[GuiDisplayIdMax];
    // The label objects that showed them: another set of objects is another scene.
    std::vector<const void*> labels;
};

// stages and screens only grow, in time order, and write_report relies on that order. latest is
// replaced at every poll, so it also holds text changes that did not count as a new scene.
struct Report {
    std::string path;
    std::string line;  // the log line being assembled
    std::vector<StageRecord> stages;
    std::vector<Screens> screens;
    Screens latest;
};

// Null until run_report_start sets it. The callbacks use it unchecked, which holds because they
// are registered only after that.
Report* report = nullptr;

// Checked often enough to see every scene (the shortest is shown for seconds) while costing
// the run next to nothing.
constexpr uint32_t kScreenPollMs = 20;
constexpr uint32_t kReporterStack = 2048;

// Indexed by the stage number of the log line, 0 to 13. on_log_line lets only 1 to 13 through, so
// a new stage needs a name here and a wider range there.
const char* const kStageNames[] = {
    "Progress",
    "ReadManifest",
    "ValidateDFUImage",
    "FlashWrite",
    "FlashValidate",
    "917RadioWrite",
    "917RadioInstall",
    "917Write",
    "917Install",
    "ResourcesFileCleanup",
    "ResourcesDirCleanup",
    "ResourcesFileUnpack",
    "Completed",
    "Error",
};

// Taken at each new stage and once more at the end of the run, so that the last stage has a
// snapshot to be measured against.
Media media_now() {
    return {board_card().counters(), board_flash().counters(), board_coproc_counters().line_ns};
}

// "<tick> [I][UpdExecWorker] Stage <n>, progress <p>", colours already dropped.
void on_log_line(const std::string& line) {
    // The tag may stand anywhere in the line, since the tick and the level come before it; lines
    // of other modules stop here.
    const size_t tag = line.find("[UpdExecWorker] ");
    if (tag == std::string::npos)
        return;
    unsigned tick = 0;
    int stage = -1, percent = 0;
    // The 16 skips the tag, which is 16 characters long with its trailing space. Both scans must
    // match in full, so other messages of the same worker are ignored.
    if (sscanf(line.c_str(), "%u", &tick) != 1 ||
        sscanf(line.c_str() + tag + 16, "Stage %d, progress %d", &stage, &percent) != 2)
        return;
    if (stage < 1 || stage > 13)
        return;
    // The worker enters a stage once, but may say so twice.
    if (!report->stages.empty() && report->stages.back().stage == stage)
        return;
    // The run may end in an interrupt (the time limit) while a thread is here.
    const StageRecord record{stage, tick, media_now()};
    // The critical section is for threads only; in an interrupt or with interrupts masked, nothing
    // can cut in on the push anyway. Without it, write_report could find the vector half grown.
    const bool in_thread = !vorn_kernel_is_irq_or_masked();
    if (in_thread)
        taskENTER_CRITICAL();
    report->stages.push_back(record);
    if (in_thread)
        taskEXIT_CRITICAL();
}

// Runs on the thread that logs, inside the log's lock: no other lock is taken here.
void log_handler(const uint8_t* data, size_t size, void*) {
    // Data may come in pieces of any size: report->line keeps the unfinished line between calls
    // and is handed on at the newline. The log's lock keeps two threads from mixing their pieces
    // in it.
    HostAllocScope host;
    bool escape = false;
    for (size_t i = 0; i < size; i++) {
        const char c = static_cast<char>(data[i]);
        if (c == '\x1b') {
            escape = true;
            continue;
        }
        // An escape sequence ends at its first character from 0x40 to 0x7E, except '[', which
        // opens it. In ESC [ 3 2 m the '[', '3' and '2' are dropped and the 'm' is the last one
        // dropped.
        if (escape) {
            escape = !(c >= 0x40 && c <= 0x7E && c != '[');
            continue;
        }
        if (c == '\n') {
            on_log_line(report->line);
            // Characters beyond 512 are dropped until the newline, which bounds the memory a line
            // can take. The stage text stands near the start, so the cut does not reach it.
            report->line.clear();
        } else if (c != '\r' && report->line.size() < 512) {
            report->line += c;
        }
    }
}

// The GUI calls this once per visible text; context is the vector of the display being read. The
// text is copied into a string, so it outlives the GUI lock.
void collect_text(const char* text, void* context) {
    HostAllocScope host;
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// The label objects of both displays, to tell one scene from the next.
void collect_labels(lv_obj_t* obj, std::vector<const void*>& out, int depth) {
    // A hidden object hides its whole subtree, so the walk stops there as well as at the depth
    // bound.
    if (!obj || depth > 32 || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    if (lv_obj_has_class(obj, &lv_label_class))
        out.push_back(obj);
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
        collect_labels(lv_obj_get_child(obj, int32_t(i)), out, depth + 1);
}

// Reads both displays, decides whether they show a new scene, and stores the result. The slow
// part, walking the tree, happens under the GUI lock with interrupts on; only the storing is done
// in the critical section.
void take_screens(Gui* gui) {
    HostAllocScope host;
    Screens now;
    now.at_ms = vorn_get_tick();
    // Texts and labels must come from the same state of the tree, so the lock is held across both
    // displays.
    gui_lock(gui);
    for (int d = 0; d < GuiDisplayIdMax; d++) {
        const auto display = GuiDisplayId(d);
        gui_display_get_visible_texts(gui, display, collect_text, &now.texts[d]);
        GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);
        collect_labels(reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(main_layer, display)),
                       now.labels, 0);
    }
    gui_unlock(gui);
    bool same_scene = false;
    if (!report->screens.empty()) {
        const Screens& last = report->screens.back();
        // The scene is the same when the label objects are the same and the first text of display
        // 0 is unchanged. If only a later text moves from "10%" to "20%", no scene is added; if
        // the first text changes, one is, even with the same objects. The label pointers are only
        // compared, never followed.
        same_scene = last.labels == now.labels && last.texts[0].empty() == now.texts[0].empty() &&
                     (last.texts[0].empty() || last.texts[0][0] == now.texts[0][0]);
    }
    // A scene as it first showed; the last look at the displays is kept apart for the end.
    // The run may end in an interrupt (the time limit) while this thread is here.
    taskENTER_CRITICAL();
    // Copied here because the same look is moved into latest just below.
    if (!same_scene)
        report->screens.push_back(now);
    report->latest = std::move(now);
    taskEXIT_CRITICAL();
}

// Polls for the rest of the run and never leaves the loop. A scene that comes and goes between two
// looks, 20 ms apart, is not recorded.
int32_t reporter_thread(void*) {
    auto* gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
    for (;;) {
        vorn_delay_ms(kScreenPollMs);
        take_screens(gui);
    }
    return 0;
}

// Runs as the board's system-start hook. The log handler goes in before the thread is made, so
// stage lines are caught from here on.
void start_reporter() {
    vorn_log_add_handler({log_handler, nullptr});
    VornThread* thread =
        vorn_thread_alloc_ex("SimReport", kReporterStack, reporter_thread, nullptr);
    // As high as the GUI's own thread: a worker that keeps the processor busy must not hide a
    // scene from it. It holds the GUI lock only to read the tree.
    vorn_thread_set_priority(thread, VornThreadPriorityHigh);
    vorn_thread_start(thread);
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof(buf), "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string json_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); i++)
        out += (i ? ", " : "") + json_string(texts[i]);
    return out + "]";
}

// Exit codes without a case, the power cut among them, read "other"; the report's exit_code and
// exit_reason tell them apart.
const char* outcome_of(int code) {
    switch (code) {
        case RunExitUpdated:
            return "reset";
        case RunExitUpdateFailed:
            return "update failed";
        case RunExitCrash:
            return "crash";
        case RunExitTimeLimit:
            return "time limit";
        default:
            return "other";
    }
}

// Fixed to three decimals, so the report resolves milliseconds: 1.23449 gives 1.234.
std::string seconds(double s) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%.3f", s);
    return buf;
}

std::string u64(uint64_t v) {
    return std::to_string(v);
}

// The time the media of a stage need at least, from the models' own timings.
struct Limits {
    uint64_t card_ns, flash_ns, line_ns;
};

// a must be the earlier snapshot: the counters are unsigned and the differences would wrap the
// other way round. With 10 blocks read at a and 250 at b, the stage is charged 240 wire times plus
// one command time per read command. A written block costs its wire time and its programming time.
Limits limits_between(const Media& a, const Media& b) {
    const uint64_t read_cmds = b.card.read_commands - a.card.read_commands;
    const uint64_t write_cmds = b.card.write_commands - a.card.write_commands;
    const uint64_t read_blocks = b.card.blocks_read - a.card.blocks_read;
    const uint64_t written = b.card.blocks_written - a.card.blocks_written;
    const uint64_t card = read_cmds * CardModel::kReadCommandNs +
                          read_blocks * CardModel::kBlockWireNs +
                          write_cmds * CardModel::kWriteCommandNs +
                          written * (CardModel::kBlockWireNs + CardModel::kBlockProgramNs);
    const uint64_t flash = (b.flash.page_erases - a.flash.page_erases) * FlashModel::kPageEraseNs +
                           (b.flash.quad_words - a.flash.quad_words) * FlashModel::kQuadWordNs +
                           (b.flash.bursts - a.flash.bursts) * FlashModel::kBurstNs;
    return {card, flash, b.line_ns - a.line_ns};
}

// The board's run-end hook, which may run in an interrupt. It builds the whole text in memory
// first and then writes it in one go.
void write_report(int code, const char* why) {
    HostAllocScope host;
    const RunStats stats = board_stats();
    const uint32_t end_ms = uint32_t(stats.simulated_ns / kNsPerMs);
    const Media end_media = media_now();
    std::string j = "{\n";
    j += "  \"outcome\": " + json_string(outcome_of(code)) + ",\n";
    j += "  \"exit_code\": " + std::to_string(code) + ",\n";
    j += "  \"exit_reason\": " + json_string(why ? why : "") + ",\n";
    j += "  \"simulated_duration_s\": " + seconds(stats.simulated_ns / 1e9) + ",\n";
    j += "  \"stages\": [";
    uint64_t limit_total_ns = 0;
    for (size_t i = 0; i < report->stages.size(); i++) {
        const StageRecord& s = report->stages[i];
        const bool last = i + 1 == report->stages.size();
        // Stages starting at 1200 and 3700 ms give the first one an end of 3.700 s and a length of
        // 2.500 s. The last stage runs to the end of the run.
        const uint32_t end = last ? end_ms : report->stages[i + 1].start_ms;
        const Limits l =
            limits_between(s.at_start, last ? end_media : report->stages[i + 1].at_start);
        // Card, flash and line times are added as if they never overlapped. Work done before the
        // first stage is in no stage, and so not in the overall total either.
        const uint64_t limit = l.card_ns + l.flash_ns + l.line_ns;
        limit_total_ns += limit;
        j += std::string(i ? "," : "") + "\n    {\"stage\": " + std::to_string(s.stage) +
             ", \"name\": " + json_string(kStageNames[s.stage]) +
             ", \"start_s\": " + seconds(s.start_ms / 1e3) + ", \"end_s\": " + seconds(end / 1e3) +
             ", \"predicted_device_s\": " + seconds((end - s.start_ms) / 1e3) +
             ", \"media_limit_s\": {\"card\": " + seconds(l.card_ns / 1e9) +
             ", \"flash\": " + seconds(l.flash_ns / 1e9) +
             ", \"uart\": " + seconds(l.line_ns / 1e9) + ", \"total\": " + seconds(limit / 1e9) +
             "}}";
    }
    j += "\n  ],\n";
    j += "  \"media_limit_s\": " + seconds(limit_total_ns / 1e9) + ",\n";
    // min_free comes from the peak, so it is the least that was free at any time, not what is free
    // at the end.
    j += "  \"heap\": {\"size\": " + u64(stats.heap_size) + ", \"peak\": " + u64(stats.heap_peak) +
         ", \"min_free\": " + u64(stats.heap_size - stats.heap_peak) + "},\n";
    j += "  \"flash\": {\"pages_erased\": " + u64(stats.flash.page_erases) +
         ", \"quad_words_programmed\": " + u64(stats.flash.quad_words) +
         ", \"bursts_programmed\": " + u64(stats.flash.bursts) + "},\n";
    j += "  \"card\": {\"blocks_read\": " + u64(stats.card.blocks_read) +
         ", \"read_commands\": " + u64(stats.card.read_commands) +
         ", \"blocks_written\": " + u64(stats.card.blocks_written) +
         ", \"write_commands\": " + u64(stats.card.write_commands) + "},\n";
    j += "  \"coprocessor\": {\"line_s\": " + seconds(stats.coproc.line_ns / 1e9) +
         ", \"install_s\": " + seconds(stats.coproc.install_ns / 1e9) +
         ", \"images\": " + std::to_string(stats.coproc.images) + "},\n";
    j += "  \"screens\": [";
    for (size_t i = 0; i < report->screens.size(); i++) {
        const Screens& s = report->screens[i];
        j += std::string(i ? "," : "") + "\n    {\"at_s\": " + seconds(s.at_ms / 1e3) +
             ", \"front\": " + json_texts(s.texts[GuiDisplayIdFront]) +
             ", \"back\": " + json_texts(s.texts[GuiDisplayIdBack]) + "}";
    }
    j += "\n  ],\n";
    // What the displays said when the run ended: the last look at them.
    const Screens& end = report->latest;
    // Empty lists when the run ended before the first poll.
    j += "  \"final_screens\": {\"front\": " + json_texts(end.texts[GuiDisplayIdFront]) +
         ", \"back\": " + json_texts(end.texts[GuiDisplayIdBack]) + "}\n}\n";

    // fclose counts as part of the write, since buffered bytes may reach the file only then and
    // fail there.
    FILE* f = fopen(report->path.c_str(), "w");
    if (!f || fwrite(j.data(), 1, j.size(), f) != j.size() || fclose(f) != 0)
        fprintf(stderr, "vastrel-sim: cannot write the report %s\n", report->path.c_str());
}

}  // namespace

// Opening for writing also empties an older report, so the file stays empty until the run ends and
// write_report fills it.
bool run_report_start(const std::string& path, std::string& error) {
    HostAllocScope host;
    // Refused now rather than after a run that may take minutes.
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        error = path + ": " + strerror(errno);
        return false;
    }
    fclose(f);
    // Not freed, because the hooks use it until the run ends. It must be in place before the hooks
    // are set.
    report = new Report;
    report->path = path;
    board_config().on_system_start = start_reporter;
    board_config().on_run_end = write_report;
    return true;
}

}  // namespace sim
