/*
 * Holds one constant record filled from build-time macros and reads single fields out of it or out
 * of a record the caller passes.
 */
#include "version.h"

#include "version_info.h"

namespace {

// C++ requires the designators in the order the struct declares its fields. VERSION_TEXT has to be
// a string literal, as it is joined to the suffix at compile time.
constexpr Version kVersion = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_GIT_HASH,
    .git_branch = VERSION_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = VERSION_TEXT " (RAM)",
    .target = VERSION_TARGET,
    .build_is_dirty = VERSION_DIRTY,
    .firmware_origin = "Official",
    .git_origin = VERSION_GIT_ORIGIN,
};

// Null selects this build's record, so callers need not fetch it first.
const Version& or_build(const Version* v) {
    return v ? *v : kVersion;
}

} // namespace

extern "C" {

const Version* version_get(void) {
    return &kVersion;
}

const char* version_get_githash(const Version* v) {
    return or_build(v).git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return or_build(v).git_branch;
}

// Ignores its argument: the answer is "0" for every record.
const char* version_get_gitbranchnum(const Version*) {
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return or_build(v).build_date;
}

const char* version_get_version(const Version* v) {
    return or_build(v).version;
}

uint8_t version_get_target(const Version* v) {
    return or_build(v).target;
}

bool version_get_dirty_flag(const Version* v) {
    return or_build(v).build_is_dirty;
}

} // extern "C"
