#pragma once
// A tar archive on the card, plain or compressed, read front to back.

#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>
#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode_t;
typedef uint8_t TarOpenMode;

typedef struct TarArchive TarArchive;

/** Called for every entry before it is handled; false skips the entry. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/** May change a regular file's name before its destination path is formed. */
typedef void (*TarArchiveNameConverter)(VornString* name);

TarArchive* tar_archive_alloc(Storage* storage);
void tar_archive_free(TarArchive* archive);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
/** Position and size of the archive file (compressed bytes for compressed archives); false
 *  for an archive open for writing. Either output may be null. */
bool tar_archive_get_read_progress(TarArchive* archive, uint32_t* processed, uint32_t* total);
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter);

#ifdef __cplusplus
}
#endif
