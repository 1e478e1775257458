/*
 * Formats the build's version record as a single line ending in a newline, with " (modified)"
 * after the commit hash only when the dirty flag is set.
 */
#include "tool_version.h"

#include <version/version.h>

namespace tool {

std::string version_text(const std::string& tool_name) {
    const Version* v = version_get();
    std::string text =
        tool_name + " " + version_get_version(v) + ", commit " + version_get_githash(v);
    if (version_get_dirty_flag(v))
        text += " (modified)";
    text += " on " + std::string(version_get_gitbranch(v)) + ", " + version_get_builddate(v) +
            ", hardware target " + std::to_string(version_get_target(v)) + "\n";
    return text;
}

}  // namespace tool
