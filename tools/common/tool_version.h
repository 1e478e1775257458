#pragma once
// The --version text of a tool: the build's version record.

#include <string>

namespace tool {

/** "NAME VERSION, commit HASH[ (modified)] on BRANCH, BUILD_DATE, hardware target N". */
std::string version_text(const std::string& tool_name);

}  // namespace tool
