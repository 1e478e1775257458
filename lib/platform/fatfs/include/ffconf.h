// File-system configuration of this system: long names (UTF-8 API), exFAT, two volumes on
// partitions of one drive, mkfs/fdisk and labels. Only the storage thread uses it.
#pragma once

#define FFCONF_DEF 80286

#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_MKFS 1
#define FF_USE_FASTSEEK 0
#define FF_USE_LABEL 1
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0
#define FF_USE_FIND 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0

#define FF_CODE_PAGE 437
// Static working buffer: the library is not reentrant, one buffer serves every call.
#define FF_USE_LFN 1
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2  // UTF-8 on the API
#define FF_LFN_BUF 765    // 255 UTF-16 units of a name, up to 3 bytes each in UTF-8
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1  // the application supplies VolToPart[]

#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

#define FF_FS_TINY 0
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 0
#define FF_FS_NOFSINFO 0
#define FF_FS_LOCK 0
#define FF_FS_REENTRANT 0
