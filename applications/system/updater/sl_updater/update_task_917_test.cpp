// The co-processor stage of the update task: its attempts, its stage progress and its end
// when the image cannot be opened.

#include <gtest/gtest.h>

#include <package_writer.h>
#include <test_models.h>
#include <storage/storage_test_fixture.h>
#include <toolbox/crc32.h>
#include <version/version.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include <filesystem>
#include <string>
#include <vector>

#include "worker/update_task_stages.h"

using namespace storage_test;

namespace {

struct Report {
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

struct StageRun {
    // Must be set before the progress callback can fire, because record reads the stage progress
    // through it.
    UpdateExecutorTask* task = nullptr;
    bool result = false;
    std::vector<Report> reports;  // the stage and its own percent at every change
    std::string log;
};

// Ignores the percentage passed in and reads stage_progress from the task instead, so the tests
// see the progress of the stage alone.
void record(const char*, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    auto* run = static_cast<StageRun*>(context);
    // The report vector outlives the simulated run, so its growth is kept inside a host allocation
    // scope.
    sim::HostAllocScope host;
    run->reports.push_back({stage, update_executor_task_get_state(run->task)->stage_progress});
}

// A package whose manifest names a radio stack and a firmware image.
void stage_package(const CardDir& card) {
    const std::string updater = "updater image";
    // Computed over the same bytes that are written to the card, so the manifest's checksum
    // matches the updater file.
    const uint32_t crc = crc32_calc_buffer(0, updater.data(), updater.size());
    card.put(card.ext("pkg/updater.bin"), updater);
    card.put(card.ext("pkg/nwp.rps"), std::string(5000, 'n'));
    card.put(card.ext("pkg/mcu.rps"), std::string(3000, 'm'));
    package::Manifest manifest;
    // Taken from the running build, so the package always names the target the test was built for.
    manifest.target = version_get_target(version_get());
    manifest.updater_stage_crc32 = crc;
    manifest.updater_stage = "updater.bin";
    manifest.updater_sil_radio_fw = "nwp.rps";
    manifest.updater_sil_fw = "mcu.rps";
    card.put(card.ext("pkg/manifest.json"), package::manifest_json(manifest));
    card.put(card.ext(package::kPointerFile), package::pointer_text("pkg"));
}

// Reads the manifest, then runs the stage; `before_stage` changes the card in between.
StageRun run_stage(bool stack, const std::function<void(const CardDir&)>& before_stage = {}) {
    CardDir card;
    stage_package(card);
    auto* model = new sim::Si917Bootloader();
    StageRun out;
    run_with_storage(card.root(), [&](Storage*) {
        vorn_hal_serial_control_init();
        model->attach();
        UpdateExecutorTask* task = update_executor_task_alloc();
        // Has to precede the registration below: manifest parsing may already report progress, and
        // record would then follow a null task.
        out.task = task;
        update_executor_task_set_progress_callback(task, record, &out);
        EXPECT_TRUE(update_executor_task_parse_manifest(task));
        // Runs only after the manifest has been parsed, so a file removed here makes the stage
        // itself fail, not the parsing.
        if (before_stage) {
            sim::HostAllocScope host;
            before_stage(card);
        }
        const bool result = update_task_write_917(task, stack);
        // From here on out.task no longer refers to a live task; the tests read only the result,
        // the reports and the log.
        update_executor_task_free(task);
        sim::HostAllocScope host;
        out.result = result;
        out.log = vorn_sim_harness_log();
    });
    delete model;
    return out;
}

bool has(const StageRun& run, const std::string& text) {
    return run.log.find(text) != std::string::npos;
}

TEST(UpdateTask917, RadioStackMovesFromWriteToInstallAndEndsAt100) {
    const StageRun run = run_stage(true);
    ASSERT_TRUE(run.result) << run.log;
    EXPECT_TRUE(has(run, "Starting 917 NWP update from: /ext/pkg/nwp.rps"));
    EXPECT_TRUE(has(run, "Attempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)"));
    EXPECT_TRUE(has(run, "917 NWP flashed"));
    // Collapses runs of reports with the same stage into one entry, giving the order in which
    // stages were entered.
    std::vector<UpdateExecutorTaskStage> entered;
    int max_write = -1;
    for (const Report& r : run.reports) {
        if (entered.empty() || entered.back() != r.stage)
            entered.push_back(r.stage);
        if (r.stage == UpdateExecutorTaskStage917RadioWrite)
            max_write = std::max<int>(max_write, r.percent);
    }
    // Only the last two entries are compared, so stages reported earlier, such as during manifest
    // parsing, do not matter.
    EXPECT_EQ(entered.back(), UpdateExecutorTaskStage917RadioInstall);
    EXPECT_EQ(entered[entered.size() - 2], UpdateExecutorTaskStage917RadioWrite);
    // 500000 / 5001 is 99 in integer division: writing stops short of 100, and only the install
    // stage reaches it.
    EXPECT_EQ(max_write, 5000 * 100 / 5001);
    EXPECT_EQ(run.reports.back().percent, 100);
}

// Trying again cannot bring back a missing file, so the stage must give up without a second
// attempt, for either image.
TEST(UpdateTask917, ImageThatCannotBeOpenedEndsTheStageAfterOneAttempt) {
    for (const bool stack : {true, false}) {
        const StageRun run = run_stage(stack, [stack](const CardDir& card) {
            std::filesystem::remove(card.ext(stack ? "pkg/nwp.rps" : "pkg/mcu.rps"));
        });
        EXPECT_FALSE(run.result);
        EXPECT_TRUE(has(run, "Failed to open firmware file")) << run.log;
        EXPECT_FALSE(has(run, "Attempt 2/3"));
        ASSERT_FALSE(run.reports.empty());
        // The last report must still be the write stage at 0 percent, which shows that neither
        // upload nor install progress was made.
        EXPECT_EQ(run.reports.back().stage,
                  stack ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write);
        EXPECT_EQ(run.reports.back().percent, 0);
    }
}

}  // namespace
