#pragma once
// A file stream with a 1 KiB cache in front of it.

#include <storage/storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);
/** Writes cached bytes to the file. */
bool buffered_file_stream_sync(Stream* stream);
/** Settles the cache, then closes; false (file still open) when settling fails. */
bool buffered_file_stream_close(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
