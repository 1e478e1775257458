/*
 * Edits slash-separated paths purely as text; path_append and path_extract_dirname both start from
 * path_cleanup, so they work on a path without trailing slashes.
 */
#include "path.h"

#include <vorn/core/check.h>

namespace {

constexpr const char* kTrimSet = " \n\r\t";

void strip_trailing_slashes(VornString* s) {
    size_t size = vorn_string_size(s);
    while (size > 0 && vorn_string_get_char(s, size - 1) == '/')
        size--;
    vorn_string_left(s, size);
}

}  // namespace

void path_cleanup(VornString* path) {
    vorn_check(path);
    vorn_string_trim(path, kTrimSet);
    // Blanks go first, since they could hide slashes: "/ext/a/ \r\n" becomes "/ext/a/", then
    // "/ext/a".
    strip_trailing_slashes(path);
}

void path_append(VornString* path, const char* suffix) {
    vorn_check(path);
    vorn_check(suffix);
    path_cleanup(path);
    VornString* tail = vorn_string_alloc_set_str(suffix);
    vorn_string_trim(tail, kTrimSet);
    vorn_string_trim(tail, "/");
    // The slash is added even for an empty tail, so "/ext" and "" give "/ext/".
    vorn_string_cat_printf(path, "/%s", vorn_string_get_cstr(tail));
    vorn_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VornString* out_path) {
    vorn_check(path);
    vorn_check(out_path);
    vorn_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

void path_extract_dirname(const char* path, VornString* dirname) {
    vorn_check(path);
    vorn_check(dirname);
    vorn_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t slash = vorn_string_search_rchar(dirname, '/', 0);
    // For "/file" the slash is at 0, which leaves an empty dirname.
    if (slash != (size_t)0xFFFFFFFF)
        vorn_string_left(dirname, slash);
}
