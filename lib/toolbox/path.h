#pragma once
// Slash-separated path text helpers.

#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Trims blanks, line ends and tabs from both ends, then every trailing "/". */
void path_cleanup(VornString* path);

/** Cleans `path`, then appends "/" and `suffix` stripped of white space and of "/" at both
 *  ends. */
void path_append(VornString* path, const char* suffix);

/** `out_path` = `path` with `suffix` appended as by path_append. */
void path_concat(const char* path, const char* suffix, VornString* out_path);

/** `dirname` = `path` cleaned and cut before its last "/" (whole when it has none). */
void path_extract_dirname(const char* path, VornString* dirname);

#ifdef __cplusplus
}
#endif
