/*
 * Runs the update worker against a simulated board whose SD card is a directory on the host, and
 * checks what it reports, logs and leaves in flash and on the card. Most tests build a DfuSe file
 * with dfuse, put a package on the card with stage_package, then let run_update execute the worker
 * and collect an Outcome. The card has to be complete before run_update is called, while flash
 * contents and counters are read after it returns. The simulated board is reached through global
 * accessors, so run_update undoes the OTP path and stuck bits that a case may have set. A few
 * tests call the progress, manifest or flash functions directly instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <dfuse_writer.h>
#include <package_writer.h>
#include <test_models.h>
#include <storage/storage_test_fixture.h>
#include <toolbox/crc32.h>
#include <version/version.h>

#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_serial_control.h>
#include <vorn_hal/vorn_hal_version.h>

#include "update_task_i.h"

using namespace storage_test;

namespace {

// Flash address of page 0. Page numbers in the checks count from here, so kBase + 4 * kPage is
// page 4, and 0x083FE000 is page 511.
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

struct Element {
    uint32_t address;
    std::string data;
    uint32_t overstated = 0;  // added to the declared size, as a damaged file might
};

// A DfuSe file with one target; the stored CRC is correct unless `corrupt_crc`.
std::string dfuse(const std::vector<Element>& elements, uint16_t vendor = 0x0483,
                  bool corrupt_crc = false) {
    // Pointer and length both come from the string, so element data may contain zero bytes. The
    // strings belong to the caller and outlive the write below.
    dfuse::Target target;
    for (const Element& e : elements)
        target.push_back({e.address,
                          {reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size()},
                          e.overstated});
    dfuse::Suffix suffix;
    suffix.vendor = vendor;
    dfuse::Damage damage;
    damage.corrupt_crc = corrupt_crc;
    const std::vector<uint8_t> file = dfuse::write({target}, suffix, damage);
    return {file.begin(), file.end()};
}

// The i * 7 term alone repeats every 256 bytes, and i / 251 breaks that repetition. With seed 1,
// byte 0 is 1, byte 256 is 2 and byte 8192 is 33, so a page written in the wrong place does not
// compare equal.
std::string pattern(size_t size, uint8_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = static_cast<char>(seed + i * 7 + i / 251);
    return out;
}

// The manifest's CRC is computed from this text, so a case can break the stage check just by
// replacing updater.bin.
const std::string kStage = "updater image";

// A staged package in /ext/pkg with a firmware file; `manifest` adds manifest keys.
void stage_package(const CardDir& card, const std::string& dfu, package::Manifest manifest = {}) {
    // These four keys are assigned after the caller's, so a case can add optional parts but cannot
    // spoil the basic ones through `manifest`; it changes the files after staging instead.
    // Optional files named in the manifest are not created here, and the missing-file cases depend
    // on that.
    manifest.target = version_get_target(version_get());
    manifest.updater_stage_crc32 = crc32_calc_buffer(0, kStage.data(), kStage.size());
    manifest.updater_stage = "updater.bin";
    manifest.updater_dfu = "fw.dfu";
    card.put(card.ext("pkg/updater.bin"), kStage);
    card.put(card.ext("pkg/fw.dfu"), dfu);
    card.put(card.ext("pkg/manifest.json"), package::manifest_json(manifest));
    // Parsing starts from this pointer. On a card without it the worker stops with "Manifest
    // pointer error" before it looks at any manifest.
    card.put(card.ext(package::kPointerFile), package::pointer_text("pkg"));
}

// One progress callback. The status text is copied, because the checks read it after the task has
// been freed.
struct Report {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

struct Outcome {
    int32_t result = 0;
    std::vector<Report> reports;
    std::string log;
    bool task_file_open = false;  // once the worker is through
    // Needs at least one report. The failure test asserts that before calling it.
    const Report& last() const { return reports.back(); }
    // Collapses runs of the same stage, so reports 1, 1, 2, 2, 3 give {1, 2, 3}. A stage entered
    // again after another one would be listed a second time.
    std::vector<int> stages() const {
        std::vector<int> out;
        for (const Report& r : reports) {
            if (out.empty() || out.back() != r.stage)
                out.push_back(r.stage);
        }
        return out;
    }
};

// `context` must be an Outcome that outlives the task using this callback.
void record(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context) {
    static_cast<Outcome*>(context)->reports.push_back({status, stage, percent});
}

// Runs the worker's body on the test thread, so the end of the thread (session deletion and
// reset, or the failure hook) stays out of the unit under test. `board` sets up the board's
// peers once it runs.
Outcome run_update(const CardDir& card, const std::function<void()>& board = {}) {
    Outcome outcome;
    run_with_storage(card.root(), [&](Storage*) {
        vorn_hal_serial_control_init();  // as the board start-up does
        vorn_hal_version_init();
        // Runs after the hardware layer is initialised and before the task exists, so a stuck
        // flash cell or a failing co-processor is in place from the worker's first stage.
        if (board)
            board();
        UpdateExecutorTask* task = update_executor_task_alloc();
        update_executor_task_set_progress_callback(task, record, &outcome);
        outcome.result = update_executor_task_worker_general(task);
        // Has to be read before the free below, which ends the life of the task that holds the
        // file pointer.
        outcome.task_file_open = storage_file_is_open(task->file);
        update_executor_task_free(task);
        outcome.log = vorn_sim_harness_log();
    });
    // Board settings outlive a single run. Without this, one case's foreign OTP identity or worn
    // cell would make later tests fail.
    sim::board_config().otp_path.clear();
    sim::board_flash().set_stuck_bits(kBase, 0);
    return outcome;
}

// OTP blocks whose block 1 names hardware target `target`.
std::string otp_naming_target(uint8_t target) {
    // Four blocks of 128 bytes. Whatever the block copied below does not cover stays 0xFF, as in
    // unprogrammed OTP.
    std::string otp(4 * 128, '\xFF');
    Otp1Data block{};
    block.header = {VORN_HAL_OTP_MAGIC, 1, 1};
    // Copies exactly eight characters, without the string's terminating zero.
    memcpy(block.hw_model, "VST-0001", 8);
    block.hw_target = target;
    memcpy(otp.data(), &block, sizeof(block));
    return otp;
}

// The co-processor's bootloader, answering "Upgradation Failed" to every install.
void coprocessor_failing_installs() {
    sim::HostAllocScope host;
    sim::Si917Options options;
    // The transfer itself still works, so the cases using this end in the install stages 6 and 8.
    // With no co-processor attached they already end in the write stages 5 and 7.
    options.faults.install_fails = true;
    (new sim::Si917Bootloader(options))->attach();
}

// Compares without printing kilobytes of flash on a mismatch.
testing::AssertionResult flash_holds(uint32_t address, const std::string& expected) {
    // The flash model's data starts at kBase, so `address` must not lie below it and the expected
    // bytes must fit before the end of flash.
    const auto* flash =
        reinterpret_cast<const char*>(sim::board_flash().data()) + (address - kBase);
    for (size_t i = 0; i < expected.size(); i++) {
        if (flash[i] != expected[i])
            return testing::AssertionFailure()
                   << "first difference at 0x" << std::hex << address + i;
    }
    return testing::AssertionSuccess();
}

// Erased flash reads as 0xFF, so this is what untouched space in an erased page must look like.
std::string erased(size_t size) {
    return std::string(size, '\xFF');
}

TEST(UpdateTaskProgress, OverallPercentFollowsTheSelectedWeights) {
    vorn_sim_harness_run([] {
        // A zeroed task is enough here: progress reporting needs the status string and the
        // callback, but neither storage nor a worker thread. The total of progress points starts
        // at 0, which is the state before a manifest has been read.
        UpdateExecutorTask task{};
        task.state.status = vorn_string_alloc();
        Outcome outcome;
        update_executor_task_set_progress_callback(&task, record, &outcome);

        // Until the selected parts are known every report carries 1.
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageReadManifest, 0);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageProgress, 45);
        EXPECT_EQ(outcome.last().percent, 1);
        EXPECT_EQ(outcome.last().status, "Loading update manifest");

        // Set by hand to what parsing would select for a firmware-only package. The 28 points are
        // 13 for the stages before the flash write, 8 for the write and 7 for the comparison.
        task.state.groups =
            UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware;
        task.state.total_progress_points = 28;
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageFlashWrite, 0);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageProgress, 50);
        EXPECT_EQ(task.state.completed_stages_points, 13u);
        EXPECT_EQ(outcome.last().percent, 60);  // (13 + 4) * 100 / 28
        EXPECT_EQ(outcome.last().status, "Writing flash");
        // All 21 earlier points plus the full 7 of this stage give 28 * 100 / 28 = 100.
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageFlashValidate, 100);
        EXPECT_EQ(outcome.last().percent, 100);

        // Completed keeps the last percent; it does not force 100.
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageFlashValidate, 50);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageCompleted, 100);
        EXPECT_EQ(outcome.last().percent, 85);  // (21 + 3) * 100 / 28, kept
        EXPECT_EQ(outcome.last().status, "Restarting...");
        vorn_string_free(task.state.status);
    });
}

TEST(UpdateTaskProgress, FirstErrorNamesTheFailedStageAndLaterOnesAreIgnored) {
    vorn_sim_harness_run([] {
        UpdateExecutorTask task{};
        task.state.status = vorn_string_alloc();
        Outcome outcome;
        update_executor_task_set_progress_callback(&task, record, &outcome);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageValidateDFUImage, 0);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageProgress, 100);
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageError, 0);
        ASSERT_EQ(outcome.reports.size(), 3u);
        // The suffix holds the stage that was running and its percent: stage 2 failed at 100. The
        // message depends on both numbers, so one stage can have several messages.
        EXPECT_EQ(outcome.last().status, "DFU file CRC mismatch\n#[2-100]");
        EXPECT_EQ(outcome.last().stage, UpdateExecutorTaskStageError);
        // The 0 passed along with the error is not stored; the percent reached by the failed stage
        // is kept.
        EXPECT_EQ(task.state.stage_progress, 100);
        // A second error must not reach the callback, or it would replace the first cause on the
        // display. The report count therefore stays at 3.
        update_executor_task_set_progress(&task, UpdateExecutorTaskStageError, 0);
        EXPECT_EQ(outcome.reports.size(), 3u);
        vorn_string_free(task.state.status);
    });
}

TEST(UpdateTaskGroups, EveryGroupSelectedWeighs410Points) {
    CardDir card;
    stage_package(card, dfuse({{kBase, "x"}}),
                  {.updater_resources = "r.tar",
                   .updater_sil_fw = "a.rps",
                   .updater_sil_radio_fw = "b.rps"});
    // Parsing checks that the named files exist but does not look into them, so any content will
    // do.
    for (const char* name : {"a.rps", "b.rps", "r.tar"})
        card.put(card.ext(std::string("pkg/") + name), "data");
    run_with_storage(card.root(), [&](Storage*) {
        vorn_hal_serial_control_init();  // as the board start-up does
        UpdateExecutorTask* task = update_executor_task_alloc();
        ASSERT_TRUE(update_executor_task_parse_manifest(task));
        // There is no session file on this card, so every part the package offers is requested and
        // all five group bits are set, 62 in total.
        EXPECT_EQ(task->state.groups, 2 | 4 | 8 | 16 | 32);
        // The firmware-only selection in the progress test weighs 28 of these points, which leaves
        // 382 for the co-processor and resource groups.
        EXPECT_EQ(task->state.total_progress_points, 410u);
        update_executor_task_free(task);
    });
}

TEST(UpdateTask, FirmwareOnlyPackageIsWrittenAndCompared) {
    CardDir card;
    const std::string big = pattern(20000, 1);
    const std::string small = pattern(100, 9);
    // 20000 bytes fill pages 0 and 1 and put 3616 bytes into page 2, leaving 4576 erased bytes
    // there. The second element starts at page 4, so page 3 is a gap that must not be erased.
    stage_package(card, dfuse({{kBase, big}, {kBase + 4 * kPage, small}}));
    Outcome outcome = run_update(card);

    EXPECT_EQ(outcome.result, 0) << outcome.log;
    // Manifest, DFU check, flash write, flash comparison, completed. The co-processor and resource
    // stages must not appear, since the package has no files for them.
    EXPECT_EQ(outcome.stages(), (std::vector<int>{1, 2, 3, 4, 12}));
    EXPECT_EQ(outcome.last().status, "Restarting...");
    EXPECT_EQ(outcome.last().percent, 100);
    // The DFU file is not held open past its stage.
    EXPECT_FALSE(outcome.task_file_open);
    EXPECT_TRUE(flash_holds(kBase, big));
    // The rest of a partly used page is left erased.
    EXPECT_TRUE(flash_holds(kBase + big.size(), erased(3 * kPage - big.size())));
    EXPECT_TRUE(flash_holds(kBase + 4 * kPage, small));
    EXPECT_TRUE(flash_holds(kBase + 4 * kPage + 100, erased(kPage - 100)));
    const sim::FlashModel& flash = sim::board_flash();
    EXPECT_EQ(flash.counters().refused_writes, 0u);
    // One erase for each page in use: a second erase of a page would wipe what had already been
    // programmed into it.
    for (uint32_t page : {0u, 1u, 2u, 4u})
        EXPECT_EQ(flash.page_erase_count(page), 1u) << page;
    EXPECT_EQ(flash.page_erase_count(3), 0u);
    // Matches the raw log, including the colour reset sequence and the line ending. The trailing
    // \r keeps a count such as 10 from matching.
    EXPECT_NE(outcome.log.find("[UpdExecTask] \x1b[0mDFU targets: 1\r\n"), std::string::npos);
    // The session file was filled in with every part requested, and is still there: the
    // end of the worker thread deletes it.
    EXPECT_NE(CardDir::read(card.ext(".update_session.json")).find("do_update_resources"),
              std::string::npos);
}

TEST(UpdateTask, ElementOutsideFlashIsSkippedAndTheNextOneStillWritten) {
    CardDir card;
    const std::string data = pattern(300, 3);
    // The first element ends exactly at the end of flash: refused, as its end is not below it.
    stage_package(card, dfuse({{0x08400000 - kPage, std::string(kPage, 'a')},
                               {0x20000000, "ram"},
                               {kBase + kPage, data}}));
    Outcome outcome = run_update(card);
    EXPECT_EQ(outcome.result, 0) << outcome.log;
    EXPECT_NE(outcome.log.find("Update task address callback failed for element at 0x083FE000, "
                               "size 8192, skipping"),
              std::string::npos);
    EXPECT_NE(outcome.log.find("element at 0x20000000, size 3, skipping"), std::string::npos);
    EXPECT_TRUE(flash_holds(kBase + kPage, data));
    // 0x083FE000 is page 511, the last one. A count of 0 shows that the element is refused before
    // its page is erased, not just before it is programmed.
    EXPECT_EQ(sim::board_flash().page_erase_count(511), 0u);
}

// One row of the failure table. `stage` prepares the card before storage starts, while `board`,
// when set, changes the simulated hardware once the run has begun.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique in the table and contain only letters,
    // digits and underscores.
    const char* name;
    std::function<void(const CardDir&)> stage;
    const char* status;
    std::function<void()> board = {};
};

// 309 bytes are DfuSe framing: prefix 11, target prefix 274, element header 8 and suffix 16.
// `total` must be larger, or the unsigned subtraction wraps. The total decides the percent in the
// error code, because progress follows whole 512-byte blocks: 1024 bytes end at 100, while 1100
// bytes end at 1024 * 100 / 1100 = 93.
std::string sized_dfu(size_t total, uint16_t vendor, bool corrupt_crc) {
    return dfuse({{kBase, pattern(total - 309, 5)}}, vendor, corrupt_crc);
}

// GoogleTest finds this by its name and uses it to print the parameter; otherwise a failure would
// show the struct as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateTaskFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(UpdateTaskFailure, EndsWithTheTableMessageAndCode) {
    CardDir card;
    GetParam().stage(card);
    Outcome outcome = run_update(card, GetParam().board);
    // Every failure returns the same -1, so the status text is what tells the cases apart.
    EXPECT_EQ(outcome.result, -1);
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(outcome.last().stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(outcome.last().status, GetParam().status) << outcome.log;
    // Nothing past a failure is written, and the flash model was never misused.
    EXPECT_EQ(sim::board_flash().counters().refused_writes, 0u);
    // Failures before the write pass leave the flash untouched.
    const std::string status = GetParam().status;
    // Stages 1 and 2 come before the first erase. The dash matters in the search: without it "#[1"
    // would also match the code "#[11-0]" of the unpack stage.
    if (status.find("#[1-") != std::string::npos || status.find("#[2-") != std::string::npos) {
        EXPECT_EQ(sim::board_flash().counters().page_erases, 0u);
    }
}

// A valid eight-byte image for page 0, for cases that fail somewhere else. The worn-cell case
// relies on its first byte: 'f' is 0x66 and has bit 0x02 set, so losing that bit leaves 0x64 and
// the comparison fails.
const std::string kGood = dfuse({{kBase, "firmware"}});

// Each case breaks one thing and leaves the rest of the package valid, so the worker gets as far
// as the check under test. The percent in the code tells checks within a stage apart: in stage 1,
// 5 is the hardware target, 15 the pointer, 25 the manifest or updater image, and 55 to 90 the
// part files.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateTaskFailure,
    testing::Values(
        // The board's own identity names another hardware target.
        FailureCase{"OtpNamesAnotherTarget",
                    [](const CardDir& card) {
                        stage_package(card, kGood);
                        // Adding 1 gives a different target whatever the build's own value is,
                        // even if the 8-bit value wraps to 0. The manifest still names the build's
                        // target, so only the board's identity disagrees.
                        const uint8_t other = version_get_target(version_get()) + 1;
                        card.put(card.root() / "otp.bin", otp_naming_target(other));
                        sim::board_config().otp_path = (card.root() / "otp.bin").string();
                    },
                    "HW version mismatch\n#[1-5]"},
        FailureCase{"NoPointerFile", [](const CardDir&) {}, "Manifest pointer error\n#[1-15]"},
        FailureCase{"ManifestNotJson",
                    [](const CardDir& card) {
                        stage_package(card, kGood);
                        card.put(card.ext("pkg/manifest.json"), "{not json");
                    },
                    "Manifest load error\n#[1-25]"},
        FailureCase{"StageCrcWrong",
                    [](const CardDir& card) {
                        stage_package(card, kGood);
                        // The manifest still carries the CRC of the staged text, so the image no
                        // longer matches. This gives the same code as an unreadable manifest.
                        card.put(card.ext("pkg/updater.bin"), "tampered");
                    },
                    "Manifest load error\n#[1-25]"},
        FailureCase{"NoDfuFile",
                    [](const CardDir& card) {
                        stage_package(card, kGood);
                        // The manifest still names fw.dfu. The missing file is noticed in stage 1,
                        // before the DFU stage would open it.
                        std::filesystem::remove(card.ext("pkg/fw.dfu"));
                    },
                    "No DFU file\n#[1-55]"},
        FailureCase{"No917File",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_fw = "fw.rps"});
                    },
                    "No 917 FW file\n#[1-65]"},
        FailureCase{"NoRadioFile",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_radio_fw = "nwp.rps"});
                    },
                    "No NWP FW file\n#[1-75]"},
        FailureCase{"NoResourcesFile",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_resources = "r.tar"});
                    },
                    "No Resources file\n#[1-90]"},
        FailureCase{"CrcWrongSizeMultipleOf512",
                    [](const CardDir& card) { stage_package(card, sized_dfu(1024, 0x0483, true)); },
                    "DFU file CRC mismatch\n#[2-100]"},
        FailureCase{
            "OtherVendorSizeMultipleOf512",
            [](const CardDir& card) { stage_package(card, sized_dfu(1024, 0x1234, false)); },
            "DFU file CRC mismatch\n#[2-100]"},
        FailureCase{
            "OtherVendorLastBlockShort",
            [](const CardDir& card) { stage_package(card, sized_dfu(1100, 0x1234, false)); },
            "DFU file read error\n#[2-93]"},
        FailureCase{"MisalignedElement",
                    [](const CardDir& card) {
                        // 0x1000 is half a page. The file itself is well formed and passes stage
                        // 2, so it is the write pass that must refuse an element that does not
                        // start on a page boundary.
                        stage_package(card, dfuse({{kBase + 0x1000, "misaligned"}}));
                    },
                    "Flash write error\n#[3-0]"},
        // Page numbers are 8 bits: an element past page 255 must not wrap onto page 0.
        FailureCase{"ElementPastReachablePages",
                    [](const CardDir& card) {
                        // 0x08200000 lies inside the flash, so the address check accepts it and
                        // the page number limit has to stop it. Cut to 8 bits, page 256 would
                        // become 0.
                        stage_package(card, dfuse({{kBase + 256 * kPage, "wraps"}}));
                    },
                    "Flash write error\n#[3-0]"},
        // Skipped elements are no error, but an update that writes nothing is.
        FailureCase{"NoElementInFlash",
                    [](const CardDir& card) {
                        // One element is in RAM and the other starts at the first address past the
                        // end of flash, so both are skipped and no page is programmed.
                        stage_package(card, dfuse({{0x20000000, pattern(5000, 1)},
                                                   {0x08400000, pattern(10, 2)}}));
                    },
                    "Flash write error\n#[3-0]"},
        // An element running into the suffix is refused by the header check.
        FailureCase{"ElementPastItsData",
                    [](const CardDir& card) {
                        // The element declares 40016 bytes but has 40000, and the extra 16 are
                        // exactly the suffix. The file's CRC is still correct. The code shows 99
                        // because 78 whole blocks of 512 are 39936 of the file's 40309 bytes.
                        stage_package(card, dfuse({{kBase, pattern(40000, 1), 16}}));
                    },
                    "DFU file CRC mismatch\n#[2-99]"},
        // A worn flash cell: the write passes, the comparison finds the difference.
        FailureCase{
            "FlashDiffersAfterProgramming", [](const CardDir& card) { stage_package(card, kGood); },
            "Flash compare error\n#[4-0]", [] { sim::board_flash().set_stuck_bits(kBase, 0x02); }},
        FailureCase{"RadioStackInstallFails",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_radio_fw = "nwp.rps"});
                        // The file has to exist to get past stage 1, and its transfer must succeed
                        // before the refused install is reached.
                        card.put(card.ext("pkg/nwp.rps"), std::string(3000, 'n'));
                    },
                    "NWP install error\n#[6-0]", coprocessor_failing_installs},
        FailureCase{"CoprocessorFirmwareInstallFails",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_fw = "fw.rps"});
                        card.put(card.ext("pkg/fw.rps"), std::string(3000, 'f'));
                    },
                    "917 FW install error\n#[8-0]", coprocessor_failing_installs},
        // Nothing answers on the co-processor's line: three silent attempts.
        FailureCase{"RadioStackWithoutCoProcessor",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_radio_fw = "nwp.rps"});
                        // No board hook is given, so nothing is attached to answer and the
                        // transfer fails before an install can be tried.
                        card.put(card.ext("pkg/nwp.rps"), "nwp");
                    },
                    "NWP write error\n#[5-0]"},
        FailureCase{"CoprocessorFirmwareWithoutCoProcessor",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_sil_fw = "fw.rps"});
                        card.put(card.ext("pkg/fw.rps"), "fw");
                    },
                    "917 FW write error\n#[7-0]"},
        FailureCase{"ResourcesArchiveCut",
                    [](const CardDir& card) {
                        stage_package(card, kGood, {.updater_resources = "r.tar"});
                        // Three bytes cannot hold even one 512-byte tar header, so unpacking fails
                        // at its start.
                        card.put(card.ext("pkg/r.tar"), "tar");
                    },
                    "SD unpack error\n#[11-0]"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(UpdateTask, SessionWithoutFirmwareSkipsTheDfuAndFinishesWithOne) {
    CardDir card;
    stage_package(card, kGood);
    // A session file that is already on the card is obeyed, not filled in again. With all four
    // parts turned off, the worker goes from the manifest straight to completion.
    card.put(card.ext(".update_session.json"),
             R"({"do_update_u5_firmware": false, "do_update_917_firmware": false,
                 "do_update_917_radio_stack": false, "do_update_resources": false})");
    Outcome outcome = run_update(card);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.stages(), (std::vector<int>{1, 12}));
    // Completion does not raise the overall percent to 100, so a run with nothing to do ends on
    // the 1 it began with.
    EXPECT_EQ(outcome.last().percent, 1);
    EXPECT_EQ(sim::board_flash().counters().page_erases, 0u);
}

TEST(UpdateTaskFlash, ComparisonFindsAFlippedByte) {
    vorn_sim_harness_run([] {
        std::string block = pattern(1000, 4);
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
        EXPECT_TRUE(update_task_flash_program_page(7, bytes, 1000));
        EXPECT_TRUE(update_task_compare_flash(7, bytes, 1000));
        // Changes the RAM copy, not the flash, and picks the last byte so that a comparison
        // stopping short of the full length would miss it. `bytes` stays valid because the string
        // is not resized.
        block[999] ^= 0x01;
        EXPECT_FALSE(update_task_compare_flash(7, bytes, 1000));
    });
}

// The resources stage: the old Manifest's files go first, then its folders deepest first, then
// the package's archive is unpacked into /ext.
TEST(UpdateTaskResources, CleansUpTheOldSetThenUnpacks) {
    CardDir card;
    card.put(card.ext("src/a/new.txt"), "new resource");
    card.put(card.ext("src/Manifest"), "V:2\n");
    stage_package(card, kGood, {.updater_resources = "r.tar"});
    // Uses the host's tar. Archiving "." from inside src puts a/new.txt and Manifest at the
    // archive's root, so they land directly in /ext.
    ASSERT_EQ(system(("tar -C " + card.ext("src").string() + " --format=ustar -cf " +
                      card.ext("pkg/r.tar").string() + " .")
                         .c_str()),
              0);
    // With the sources gone, the new files can only come out of the archive.
    std::filesystem::remove_all(card.ext("src"));
    // A file line needs a hash of 32 characters. The last line below gets 31, so it is not taken
    // as a file, its file stays on the card, and the folder keep is not empty when its removal is
    // tried.
    const std::string hash(32, '0');
    card.put(card.ext("Manifest"), "V:1\nT:1700000000\nD:a\nD:a/b\nD:keep\nF:" + hash +
                                       ":1:a/x\nF:" + hash + ":1:a/b/y\nF:" + hash.substr(1) +
                                       ":1:keep/listed_with_short_hash\n");
    card.put(card.ext("a/x"), "x");
    card.put(card.ext("a/b/y"), "y");
    card.put(card.ext("keep/listed_with_short_hash"), "stays");

    // Holds the task because the callback receives the overall percent, while the checks below
    // need the percent within the stage, which is read from the task's state.
    struct Seen {
        UpdateExecutorTask* task;
        std::vector<std::pair<int, int>> steps;  // stage, stage percent
    } seen{};
    std::string log;
    run_with_storage(card.root(), [&](Storage*) {
        // The order of removals is checked through the log's "Removing" lines, so the level is
        // raised before the worker runs.
        vorn_log_set_level(VornLogLevelDebug);
        seen.task = update_executor_task_alloc();
        update_executor_task_set_progress_callback(
            seen.task,
            [](const char*, UpdateExecutorTaskStage stage, uint8_t, void* context) {
                auto* s = static_cast<Seen*>(context);
                const uint8_t percent = update_executor_task_get_state(s->task)->stage_progress;
                sim::HostAllocScope host;
                // Keeps a step only when the stage or its percent changes, so repeated reports do
                // not disturb the exact list compared below.
                if (s->steps.empty() || s->steps.back() != std::pair<int, int>(stage, percent))
                    s->steps.emplace_back(stage, percent);
            },
            &seen);
        EXPECT_EQ(update_executor_task_worker_general(seen.task), 0);
        update_executor_task_free(seen.task);
        sim::HostAllocScope host;
        log = vorn_sim_harness_log();
    });

    EXPECT_FALSE(std::filesystem::exists(card.ext("a/x")));
    EXPECT_FALSE(std::filesystem::exists(card.ext("a/b")));
    EXPECT_EQ(CardDir::read(card.ext("keep/listed_with_short_hash")), "stays");
    EXPECT_EQ(CardDir::read(card.ext("a/new.txt")), "new resource");
    EXPECT_EQ(CardDir::read(card.ext("Manifest")), "V:2\n");
    // The folder that still holds an unlisted file cannot go; the update goes on.
    EXPECT_NE(log.find("/ext/keep remove failed"), std::string::npos) << log;
    const size_t y = log.find("Removing /ext/a/b/y");
    const size_t x = log.find("Removing /ext/a/x");
    const size_t ab = log.find("Removing folder /ext/a/b");
    // The \r ends the match at this folder's own line; without it the earlier line for /ext/a/b
    // would match too.
    const size_t a = log.find("Removing folder /ext/a\r");
    EXPECT_LT(x, y);
    EXPECT_LT(y, ab);
    EXPECT_LT(ab, a);
    // A failed search gives npos, the largest value. Together with the three comparisons above,
    // this one check proves that all four lines were found.
    EXPECT_NE(a, std::string::npos);

    // Files 0 and 33 of a count of 3; folders 0, 25 and 50 of a count of 4.
    std::vector<std::pair<int, int>> cleanup;
    for (const auto& step : seen.steps) {
        if (step.first == UpdateExecutorTaskStageResourcesFileCleanup ||
            step.first == UpdateExecutorTaskStageResourcesDirCleanup)
            cleanup.push_back(step);
    }
    // Two files and three folders are handled, and each divisor is one more than that: 1 * 100 / 3
    // = 33 and 2 * 100 / 4 = 50. The folder keep has its step even though its removal fails.
    const std::vector<std::pair<int, int>> expected = {
        {UpdateExecutorTaskStageResourcesFileCleanup, 0},
        {UpdateExecutorTaskStageResourcesFileCleanup, 33},
        {UpdateExecutorTaskStageResourcesDirCleanup, 0},
        {UpdateExecutorTaskStageResourcesDirCleanup, 25},
        {UpdateExecutorTaskStageResourcesDirCleanup, 50}};
    EXPECT_EQ(cleanup, expected);
    ASSERT_GE(seen.steps.size(), 2u);
    // The last step is completion, so the one before it must belong to unpacking; no cleanup may
    // follow the new files.
    EXPECT_EQ(seen.steps[seen.steps.size() - 2].first, UpdateExecutorTaskStageResourcesFileUnpack);
}

TEST(UpdateTaskResources, WithoutManifestGoesStraightToUnpack) {
    CardDir card;
    card.put(card.ext("src/res.txt"), "r");
    stage_package(card, kGood, {.updater_resources = "r.tar"});
    // Unpacking creates /ext/res.txt, a different path from the source in /ext/src, so the source
    // can stay on the card.
    ASSERT_EQ(system(("tar -C " + card.ext("src").string() + " --format=ustar -cf " +
                      card.ext("pkg/r.tar").string() + " res.txt")
                         .c_str()),
              0);
    Outcome outcome = run_update(card);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.log.find("No existing manifest"), std::string::npos);
    const std::vector<int> stages = outcome.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), UpdateExecutorTaskStageResourcesFileCleanup),
              0);
    // stages() merges neighbouring reports, so a count of 1 means that unpacking was entered once
    // and not interrupted by another stage.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), UpdateExecutorTaskStageResourcesFileUnpack),
              1);
    EXPECT_EQ(CardDir::read(card.ext("res.txt")), "r");
}

}  // namespace
