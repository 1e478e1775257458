// vastrel-sim: the updater on the simulated board.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <tool_version.h>
#include <vorn/vorn.h>

#include "devices/bq25798/bq25798_model.h"
#include "devices/card/card_model.h"
#include "devices/flash_model.h"
#include "devices/si917_bootloader/si917_bootloader.h"
#include "devices/usb_pd_source/usb_pd_source_model.h"
#include "panel_viewers.h"
#include "run_report.h"
#include "serial_pty.h"
#include "sim_commands.h"
#include "sim_options.h"
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>

namespace {

// The log must not allocate from the system heap: give standard output its buffer.
char stdout_buffer[1 << 16];

// The charger's power-path requests end the run: nothing runs on without power.
void on_power_path(sim::Bq25798Model::PowerPath path) {
    using PowerPath = sim::Bq25798Model::PowerPath;
    sim::board_end_run(sim::RunExitUpdated,
                       path == PowerPath::Reset
                           ? "power cycle: the charger switched the power off and on"
                           : "power off: the charger switched the power off");
}

// The battery and the USB-C source of this run, on the board's charger.
void set_up_power(const sim::Options& options, sim::UsbPdSourceModel::Profile profile) {
    sim::Bq25798Model& charger = sim::board_charger();
    sim::BatteryModel battery = charger.battery();
    battery.present = options.battery_mv.has_value();
    if (battery.present)
        battery.level = sim::BatteryModel::level_for_mv(*options.battery_mv);
    charger.set_battery(battery);
    charger.set_power_hook(on_power_path);

    sim::HostAllocScope host;
    auto* source = new sim::UsbPdSourceModel(profile);  // plugged in for the whole run
    source->set_vbus_hook([](uint32_t mv, uint32_t ma) { sim::board_charger().set_vbus(mv, ma); });
    source->attach();
}

// The co-processor on USART2 for the whole run: false when its terminal cannot be used.
bool set_up_coproc(const sim::Options& options) {
    sim::HostAllocScope host;
    if (options.coproc == sim::Options::Coproc::Model) {
        // The received images would otherwise be dropped without a word.
        const std::string& dir = options.coproc_model_dir;
        if (!dir.empty() &&
            (!std::filesystem::is_directory(dir) || access(dir.c_str(), W_OK) != 0)) {
            fprintf(stderr, "vastrel-sim: --coproc model:%s: no folder that can be written\n",
                    dir.c_str());
            return false;
        }
        sim::Si917Options model;
        model.output_dir = options.coproc_model_dir;
        (new sim::Si917Bootloader(model))->attach();
    } else if (options.coproc == sim::Options::Coproc::Pty) {
        auto* pty = new sim::SerialPty;
        std::string error;
        if (!pty->open(options.coproc_pty_path, error)) {
            fprintf(stderr, "vastrel-sim: --coproc: %s\n", error.c_str());
            return false;
        }
        pty->attach(VornHalSerialIdUsart2);
    }
    return true;
}

// The injected faults of this run on the card and flash models: false (with the reason on
// standard error) when they cannot apply.
bool set_up_faults(const sim::Options& options) {
    using After = sim::Options::PowerCut::After;
    using What = sim::Options::Failure::What;
    struct stat st;
    const bool card_image = stat(options.card.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    bool on_card = options.cut_after && options.cut_after->after != After::FlashOps;
    for (const auto& failure : options.failures)
        on_card = on_card || failure.what != What::FlashProgram;
    if (on_card && !card_image) {
        fprintf(stderr, "vastrel-sim: card faults need a card image, and %s is not one\n",
                options.card.c_str());
        return false;
    }
    sim::CardModel& card = sim::board_card();
    sim::FlashModel& flash = sim::board_flash();
    for (const auto& failure : options.failures) {
        if (failure.what == What::CardRead)
            card.fail_read_at(failure.at);
        else if (failure.what == What::CardWrite)
            card.fail_write_at(failure.at);
        else
            flash.fail_program_at(failure.at);
    }
    if (!options.cut_after)
        return true;
    static char why[96];
    const auto count = static_cast<unsigned long long>(options.cut_after->count);
    switch (options.cut_after->after) {
        case After::CardWrites:
            snprintf(why, sizeof(why), "power cut after %llu card blocks written", count);
            card.power_cut_after(count);
            break;
        case After::CardReads:
            snprintf(why, sizeof(why), "power cut after %llu card blocks read", count);
            card.power_cut_after_reads(count);
            break;
        case After::FlashOps:
            snprintf(why, sizeof(why), "power cut during flash operation %llu", count + 1);
            flash.power_cut_after(count);
            break;
    }
    // The whole board loses power: nothing after this point happens on the device.
    auto cut = [] { sim::board_end_run(sim::RunExitPowerCut, why); };
    card.set_power_cut_hook(cut);
    flash.set_power_cut_hook(cut);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = sim::parse_options(args, error);
    if (!options) {
        fprintf(stderr, "vastrel-sim: %s\n", error.c_str());
        return sim::RunExitBadArguments;
    }
    if (options->help) {
        fputs(sim::usage(), stdout);
        return 0;
    }
    if (options->version) {
        fputs(tool::version_text("vastrel-sim").c_str(), stdout);
        return 0;
    }
    if (options->completion) {
        fputs(tool::cli_bash_completion(sim::sim_cli()).c_str(), stdout);
        return 0;
    }
    auto profile = sim::UsbPdSourceModel::profile_from_name(options->usb_pd);
    if (!profile) {
        std::string names;
        for (const std::string& name : sim::usb_pd_profile_names())
            names += (names.empty() ? "" : ", ") + name;
        fprintf(stderr, "vastrel-sim: --usb-pd takes %s, not '%s'\n", names.c_str(),
                options->usb_pd.c_str());
        return sim::RunExitBadArguments;
    }

    setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof(stdout_buffer));

    sim::BoardConfig& board = sim::board_config();
    board.nvm_path = options->nvm;
    board.otp_path = options->otp;
    board.card_path = options->card;
    board.color = options->color;
    board.print_stats = options->stats;
    board.run_on_after_failed_update = options->run_for_s.has_value();
    if (!options->flash.empty() && !sim::board_flash().attach_file(options->flash)) {
        fprintf(stderr, "vastrel-sim: cannot use flash image %s\n", options->flash.c_str());
        return sim::RunExitBadArguments;
    }

    sim::clock_reset(options->virtual_time ? sim::Speed::Virtual : sim::Speed::Paced);
    // Without an update to end it, a run that is to go on for a while ends at that time, as
    // at the time limit; the limit still wins when it comes first.
    std::optional<double> end_s = options->timeout_s;
    const char* why = "simulated time limit reached";
    bool by_run_for = false;
    if (options->run_for_s && (!end_s || *options->run_for_s < *end_s)) {
        end_s = options->run_for_s;
        why = "ran for the requested time";
        by_run_for = true;
    }
    if (end_s) {
        auto limit = static_cast<uint64_t>(*end_s * 1e9);
        sim::clock_set_limit(limit, [why, by_run_for] {
            // At the end of --run-for, an update that failed meanwhile decides the exit code.
            if (by_run_for && sim::board_pending_exit() >= 0)
                sim::board_end_run(sim::board_pending_exit(), "update failed");
            sim::board_end_run(sim::RunExitTimeLimit, why);
        });
    }
    sim::clock_set_on_idle_forever([] {
        sim::board_end_run(sim::RunExitTimeLimit,
                           "nothing left to happen: every thread waits for ever");
    });
    if (!options->report.empty() && !sim::run_report_start(options->report, error)) {
        fprintf(stderr, "vastrel-sim: --report %s\n", error.c_str());
        return sim::RunExitBadArguments;
    }
    sim::board_reset();
    set_up_power(*options, *profile);
    if (!set_up_coproc(*options) || !set_up_faults(*options))
        return sim::RunExitBadArguments;
    if (!sim::panel_viewers_start(*options))
        return sim::RunExitBadArguments;

    vPortSimSetMainThreadOnCpu(pdTRUE);
    vorn_main();
}
