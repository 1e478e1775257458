/*
 * Logs what the firmware was built from and the boot mode, then calls vastrel_init_services and
 * reports completion. The start-up message follows that call, so it appears in the log only once
 * the call has returned.
 */
#include "vastrel.h"

#include <firmware_applications_u5/applications.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_nvm.h>

namespace {
constexpr const char* kTag = "Vastrel";
}

extern "C" {

void vastrel_print_version(const char* target, const Version* version) {
    // A missing version is logged under the target's name and ends the function before the version
    // getters are reached.
    if (!version) {
        VORN_LOG_I(kTag, "No build info for %s", target);
        return;
    }
    VORN_LOG_I(kTag,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version),
               version_get_githash(version), version_get_gitbranchnum(version),
               version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void vastrel_init(void) {
    vastrel_print_version("Firmware", version_get());
    VORN_LOG_I(kTag, "Boot mode %d", static_cast<int>(vorn_hal_nvm_get_boot_mode()));
    vastrel_init_services();
    VORN_LOG_I(kTag, "Startup complete");
}

} // extern "C"
