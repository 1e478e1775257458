#pragma once
// Vocabulary shared by the storage clients, the service and its backends.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode_t;
typedef uint8_t FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
    // Only changes how the client waits for a busy path.
    FSOM_NONBLOCKING = 32,
} FS_OpenMode_t;
typedef uint8_t FS_OpenMode;

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error_t;
typedef uint8_t FS_Error;

typedef enum {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType_t;
typedef uint8_t SDFsType;

/** What the card and its volume report about themselves. */
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

const char* filesystem_api_error_get_desc(FS_Error error_id);

/** Whether the entry is a directory; `file_info` must not be null. */
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
