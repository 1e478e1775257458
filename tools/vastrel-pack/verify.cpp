#include "verify.h"

#include <sim/harness/sim_harness.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <progress.h>

#include <storage/storage.h>
#include <toolbox/tar/tar_archive.h>
#include <system/updater/update_executor/worker/update_task_stages.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_heap.h>
#include <vorn_hal/vorn_hal_version.h>

#include "system_run.h"

namespace pack {

namespace {

// The outcome, kept in plain storage: the run's heap is gone when it ends.
struct Outcome {
    bool ok;
    uint8_t stage;
    uint8_t percent;
    uint8_t groups;
    DfuWalkSummary written;
    char status[128];
};

// The update task's own steps but the co-processor's: the preparation, the firmware stage on
// the simulated board's flash and the resources stage on the card. Runs on the calling
// thread instead of the worker.
void run_task(Outcome& out, tool::Progress& progress) {
    UpdateExecutorTask* task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(
        task,
        [](const char* status, UpdateExecutorTaskStage, uint8_t percent, void* context) {
            sim::HostAllocScope host;
            const std::string text = status;
            static_cast<tool::Progress*>(context)->set_note(text.substr(0, text.find('\n')) + " " +
                                                            std::to_string(percent) + "%");
        },
        &progress);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    out.ok = update_executor_task_parse_manifest(task);
    const UpdateExecutorTaskState* state = update_executor_task_get_state(task);
    out.groups = state->groups;
    if (out.ok && (state->groups & UpdateExecutorTaskStageGroupFirmware))
        out.ok = update_task_write_dfu(task);
    out.written = *update_task_get_flash_written(task);
    // The resources stage as the device runs it: the old Manifest's entries removed and the
    // archive extracted onto the card, whose file system refuses what the device's would.
    if (out.ok && (state->groups & UpdateExecutorTaskStageGroupResources))
        out.ok = update_task_handle_resources(task);
    out.stage = state->stage;
    out.percent = state->stage_progress;
    if (!out.ok) {
        update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
        snprintf(out.status, sizeof(out.status), "%s", vorn_string_get_cstr(state->status));
    }
    update_executor_task_free(task);
}

std::vector<std::string> problem_lines(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        // Only the update's own lines: the services around it have their own concerns.
        bool problem = false;
        for (const char* level : {"[E][", "[W]["}) {
            for (const char* tag :
                 {"Updater]", "DfuFile]", "UpdExecTask]", "UpdExecWorker]", "TarArch]"})
                problem = problem || line.find(std::string(level) + tag) != std::string::npos;
        }
        if (!problem)
            continue;
        // Drop the tick and the colour sequences.
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\x1b') {
                while (i < line.size() && line[i] != 'm')
                    i++;
            } else if (line[i] != '\r') {
                plain += line[i];
            }
        }
        lines.push_back(plain.substr(plain.find('[')));
    }
    return lines;
}

namespace fs = std::filesystem;

// A copy of a card for the resources stage to change: directories as they are, images with
// their runs of zeros left as holes.
std::string scratch_copy(const std::string& card) {
    char pattern[] = "/tmp/vastrel-verify-XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    const fs::path dir = pattern;
    std::error_code error;
    if (fs::is_directory(card)) {
        fs::copy(card, dir / "card", fs::copy_options::recursive, error);
    } else {
        std::ifstream in(card, std::ios::binary);
        std::ofstream out(dir / "card", std::ios::binary);
        std::vector<char> block(65536);
        uint64_t size = 0;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount()) {
            const size_t got = static_cast<size_t>(in.gcount());
            if (std::all_of(block.begin(), block.begin() + got, [](char c) { return c == 0; }))
                out.seekp(static_cast<std::streamoff>(got), std::ios::cur);
            else
                out.write(block.data(), static_cast<std::streamsize>(got));
            size += got;
        }
        out.close();
        fs::resize_file(dir / "card", size, error);
        error = in.bad() || !out ? std::make_error_code(std::errc::io_error) : error;
    }
    if (error) {
        fs::remove_all(dir);
        return {};
    }
    return (dir / "card").string();
}

}  // namespace

VerifyResult verify_card(const std::string& card, bool card_is_scratch) {
    const std::string scratch = card_is_scratch ? card : scratch_copy(card);
    if (scratch.empty()) {
        VerifyResult result;
        result.status = "cannot copy the card " + card + " to try the update on";
        return result;
    }
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            if (!dir.empty())
                fs::remove_all(dir);
        }
    } cleanup{card_is_scratch ? std::string() : fs::path(scratch).parent_path().string()};
    Outcome out{};
    tool::Progress progress("verify", 0, 0);
    system_run(scratch, Services::Storage, [&](Storage*) {
        vorn_hal_version_init();
        run_task(out, progress);
    });
    progress.finish();
    VerifyResult result;
    result.log = vorn_sim_harness_log();
    result.warnings = problem_lines(result.log);
    result.ok = out.ok;
    result.stage = out.stage;
    result.percent = out.percent;
    result.status = out.status;
    result.elements_written = out.written.elements_done;
    result.elements_skipped = out.written.elements_skipped;
    result.bytes_written = out.written.bytes_done;
    const std::pair<uint8_t, const char*> parts[] = {
        {UpdateExecutorTaskStageGroupFirmware, "firmware"},
        {UpdateExecutorTaskStageGroup917, "917 firmware"},
        {UpdateExecutorTaskStageGroup917Radio, "917 radio stack"},
        {UpdateExecutorTaskStageGroupResources, "resources"},
    };
    for (const auto& [group, name] : parts) {
        if (out.groups & group)
            result.parts.push_back(name);
    }
    return result;
}

}  // namespace pack
