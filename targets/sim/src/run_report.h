#pragma once
// vastrel-sim --report FILE: a JSON account of one run. It follows the update's stages from
// the log, takes the media figures of the models at each stage change, reads what both
// displays say from the toolkit's object tree at each scene change, and writes everything
// when the run ends.

#include <string>

namespace sim {

/** Arms the report for this run: call before the system starts. False (with `error` set)
 *  when `path` cannot be written. */
bool run_report_start(const std::string& path, std::string& error);

}  // namespace sim
