#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

// Access modes given to mtar_init.
enum {
    MTAR_READ = 'r',
    MTAR_WRITE = 'w',
};

#define MTAR_RECORD_SIZE 512
// A ustar name: prefix (155) + '/' + name (100), plus the terminator.
#define MTAR_NAME_MAX 257
#define MTAR_LINKNAME_MAX 101

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;
    char name[MTAR_NAME_MAX];
    char linkname[MTAR_LINKNAME_MAX];
} mtar_header_t;

// Input/output of an archive. read returns the bytes delivered (fewer than asked is
// allowed, 0 at the end) or a negative MTAR_E* code; write returns the bytes stored or a
// negative code; seek goes to an absolute offset and returns 0 or a negative code; close
// returns 0 or a negative code. Reading needs only read; rewinding needs seek to 0.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

// Reader/writer state. A zero-filled mtar_t is a closed one.
typedef struct {
    const mtar_ops_t* ops;
    void* stream;
    int access;
    unsigned pos;             // bytes read or written so far
    unsigned remaining_data;  // data bytes of the current entry not yet read or written
    unsigned padding;         // zero bytes after the current entry's data
    int header_loaded;        // header holds the entry at the read position
    mtar_header_t header;
    unsigned char record[MTAR_RECORD_SIZE];  // raw header, then scratch for skipping
} mtar_t;

// Called by mtar_foreach for each entry; anything but MTAR_ESUCCESS stops the walk
// and becomes its result. The callback may read some or all of the entry's data.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* param);

const char* mtar_strerror(int err);

int mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream);
int mtar_is_open(const mtar_t* tar);
int mtar_access_mode(const mtar_t* tar);
int mtar_close(mtar_t* tar);

// Reading: headers and data strictly front to back; only mtar_rewind seeks.
int mtar_rewind(mtar_t* tar);
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
int mtar_next(mtar_t* tar);
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
int mtar_eof_data(const mtar_t* tar);
int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* param);

// Writing.
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
