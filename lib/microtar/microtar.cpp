/*
 * Reads and writes ustar archives front to back through the caller's stream functions, with all
 * state in one mtar_t. On the reading side, load_header parses a record once and caches it,
 * mtar_read_data draws down remaining_data, and mtar_next skips what is left plus the padding. On
 * the writing side, a header sets how many data bytes must follow, mtar_write_data adds the
 * padding after the last of them, and mtar_finalize ends the archive. Both sides use the same
 * record buffer, so its raw bytes last only until the next step.
 */
#include "microtar.h"

#include <string.h>

namespace {

// POSIX ustar header layout: offset and width of each field.
struct Field {
    unsigned offset;
    unsigned width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr unsigned kTypeOffset = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
// The bytes between the version and this field, 265 to 328, hold the owner and group names in
// ustar. The writer leaves them zero and the reader ignores them.
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
constexpr Field kPrefix{345, 155};

constexpr char kUstarMagic[] = "ustar";  // with its terminator: the 6 magic bytes

using Record = unsigned char[MTAR_RECORD_SIZE];

// The outer modulo turns a full record of padding into none: 1000 bytes need 512 - 488 = 24, while
// 1024 bytes need 0 and not 512.
unsigned padding_for(unsigned size) {
    return (MTAR_RECORD_SIZE - size % MTAR_RECORD_SIZE) % MTAR_RECORD_SIZE;
}

// An octal number, optionally led by spaces and ended by NUL or space; false when the
// field holds no digits, something else or more than 32 bits.
bool parse_octal(const Record& r, Field f, unsigned* value) {
    unsigned i = 0;
    while (i < f.width && r[f.offset + i] == ' ') {
        ++i;
    }
    unsigned long long v = 0;
    unsigned digits = 0;
    for (; i < f.width; ++i, ++digits) {
        const unsigned char c = r[f.offset + i];
        if (c < '0' || c > '7') {
            break;
        }
        v = v * 8 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however wide the field is.
        // The 12 digits a size field can hold would exceed 32 bits.
        if (v > 0xffffffffull) {
            return false;
        }
    }
    // Digits may fill the whole field with no terminator, but if they stop early the next byte
    // must be NUL or a space: "644x" is refused. The output is untouched on failure.
    if (digits == 0 || (i < f.width && r[f.offset + i] != '\0' && r[f.offset + i] != ' ')) {
        return false;
    }
    *value = static_cast<unsigned>(v);
    return true;
}

unsigned octal_or_zero(const Record& r, Field f) {
    unsigned value = 0;
    return parse_octal(r, f, &value) ? value : 0;
}

// Zero-padded octal digits and a NUL, as ustar writers do; false when it does not fit.
bool put_octal(Record& r, Field f, unsigned value) {
    unsigned long long v = value;
    // Digits go in from the right, starting just before the terminator: 0664 in an 8-byte field
    // becomes "0000664" and a NUL.
    for (unsigned i = f.width - 1; i-- > 0;) {
        r[f.offset + i] = static_cast<unsigned char>('0' + (v & 7));
        v >>= 3;
    }
    r[f.offset + f.width - 1] = '\0';
    // Whatever is left after the shifts did not fit. Eight-byte fields hold seven digits, at most
    // 2097151; the 12-byte ones hold eleven, enough for any 32-bit value.
    return v == 0;
}

// Length of a possibly unterminated text field.
size_t field_length(const Record& r, Field f) {
    const void* nul = memchr(r + f.offset, '\0', f.width);
    return nul != nullptr ? static_cast<const unsigned char*>(nul) - (r + f.offset) : f.width;
}

// The output needs room for the field's width plus one, since a full field carries no terminator
// of its own.
void copy_field(const Record& r, Field f, char* out) {
    const size_t n = field_length(r, f);
    memcpy(out, r + f.offset, n);
    out[n] = '\0';
}

// Sums with the checksum field taken as spaces, bytes read unsigned and signed: old
// writers used either.
void checksums(const Record& r, unsigned* as_unsigned, unsigned* as_signed) {
    unsigned u = 0;
    int s = 0;
    for (unsigned i = 0; i < MTAR_RECORD_SIZE; ++i) {
        // The checksum field counts as eight spaces whatever it holds, so the sum is the same
        // before and after the checksum is stored.
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
        const unsigned char c = in_field ? ' ' : r[i];
        u += c;
        // The two sums differ only for bytes above 127: 0xC3 adds 195 to one and -61 to the other.
        s += static_cast<signed char>(c);
    }
    *as_unsigned = u;
    *as_signed = static_cast<unsigned>(s);
}

bool is_null_record(const Record& r) {
    for (unsigned char c : r) {
        if (c != 0) {
            return false;
        }
    }
    return true;
}

// Checks the checksum before trusting any field, then requires a readable size, because the
// position of the next header depends on it. On either error the output header is left as it was.
int parse_header(const Record& r, mtar_header_t* h) {
    unsigned stored = 0, sum_unsigned = 0, sum_signed = 0;
    checksums(r, &sum_unsigned, &sum_signed);
    if (!parse_octal(r, kChecksum, &stored) || (stored != sum_unsigned && stored != sum_signed)) {
        return MTAR_EBADCHKSUM;
    }
    if (!parse_octal(r, kSize, &h->size)) {
        return MTAR_EFAILURE;
    }
    // The remaining numbers are informational: unreadable ones read as 0.
    h->mode = octal_or_zero(r, kMode);
    h->owner = octal_or_zero(r, kUid);
    h->mtime = octal_or_zero(r, kMtime);
    // Pre-POSIX archives mark regular files with NUL.
    h->type = r[kTypeOffset] != '\0' ? r[kTypeOffset] : unsigned{MTAR_TREG};
    copy_field(r, kLinkname, h->linkname);
    // The prefix field exists only in POSIX ustar; older GNU headers keep other data there.
    const bool posix = memcmp(r + kMagic.offset, kUstarMagic, kMagic.width) == 0;
    // GNU's older magic has a space where this one has its sixth byte, the NUL, so such headers
    // get a prefix length of 0 and use the name field alone.
    const size_t prefix = posix ? field_length(r, kPrefix) : 0;
    if (prefix > 0) {
        // The longest result is 155 + 1 + 100 characters and a terminator, exactly MTAR_NAME_MAX.
        // Prefix "a/b" and name "c.txt" give "a/b/c.txt".
        memcpy(h->name, r + kPrefix.offset, prefix);
        h->name[prefix] = '/';
        copy_field(r, kName, h->name + prefix + 1);
    } else {
        copy_field(r, kName, h->name);
    }
    return MTAR_ESUCCESS;
}

// Stops at the limit, so an array without a terminator is not read past its end.
size_t bounded_length(const char* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') {
        ++n;
    }
    return n;
}

// Splits a name into the ustar name and prefix fields; false when it cannot be stored.
bool put_name(Record& r, const char* name) {
    const size_t len = bounded_length(name, MTAR_NAME_MAX);
    // A name of exactly 100 bytes fills the field with no NUL after it. An empty name is refused.
    if (len <= kName.width) {
        memcpy(r + kName.offset, name, len);
        return len > 0;
    }
    // The prefix ends at a '/' that leaves at most 100 bytes for the name field.
    for (size_t k = len - kName.width - 1; k <= kPrefix.width && k < len - 1; ++k) {
        // The search starts at the first split that leaves at most 100 bytes: for 150 characters k
        // starts at 49. Neither half may be empty, and the slash itself is not stored, as the
        // reader puts it back. An unterminated name counts as 257 long, starts at 156 and is
        // refused, since a prefix holds 155.
        if (name[k] == '/' && k > 0) {
            memcpy(r + kPrefix.offset, name, k);
            memcpy(r + kName.offset, name + k + 1, len - k - 1);
            return true;
        }
    }
    return false;
}

bool put_text(Record& r, Field f, const char* text) {
    // Looking one byte beyond the width is enough to tell a text that just fits from one that is
    // too long.
    const size_t len = bounded_length(text, f.width + 1);
    if (len > f.width) {
        return false;
    }
    memcpy(r + f.offset, text, len);
    return true;
}

// Also false for a closed archive, whose ops pointer is null. The read function is checked here
// because mtar_init accepts a table without it.
bool is_reader(const mtar_t* tar) {
    return tar != nullptr && tar->ops != nullptr && tar->access == MTAR_READ &&
           tar->ops->read != nullptr;
}

bool is_writer(const mtar_t* tar) {
    return tar != nullptr && tar->ops != nullptr && tar->access == MTAR_WRITE &&
           tar->ops->write != nullptr;
}

// Reads exactly size bytes, accepting short reads from the stream.
int read_exact(mtar_t* tar, void* data, unsigned size) {
    auto* out = static_cast<unsigned char*>(data);
    for (unsigned got = 0; got < size;) {
        const int n = tar->ops->read(tar->stream, out + got, size - got);
        if (n < 0) {
            return n;
        }
        // The stream ending inside the requested range is an error. A count above the request is
        // refused too, as it would make size - got wrap around.
        if (n == 0 || static_cast<unsigned>(n) > size - got) {
            return MTAR_EREADFAIL;
        }
        got += static_cast<unsigned>(n);
        tar->pos += static_cast<unsigned>(n);
    }
    return MTAR_ESUCCESS;
}

// Streams cannot go back: skipping is reading into the record buffer.
int skip(mtar_t* tar, unsigned size) {
    while (size > 0) {
        // The raw header in the buffer may be overwritten here, because its parsed copy is already
        // in tar->header. Skipping 700 bytes takes reads of 512 and 188.
        const unsigned n = size < MTAR_RECORD_SIZE ? size : MTAR_RECORD_SIZE;
        const int err = read_exact(tar, tar->record, n);
        if (err != MTAR_ESUCCESS) {
            return err;
        }
        size -= n;
    }
    return MTAR_ESUCCESS;
}

int write_all(mtar_t* tar, const void* data, unsigned size) {
    if (size == 0) {
        return MTAR_ESUCCESS;
    }
    const int n = tar->ops->write(tar->stream, data, size);
    if (n < 0) {
        return n;
    }
    // Unlike reading, a short write is not continued: the stream must take the whole block in one
    // call. The position moves only on success.
    if (static_cast<unsigned>(n) != size) {
        return MTAR_EWRITEFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int load_header(mtar_t* tar) {
    // Lets each reading function call this first without consuming a second record for the same
    // entry.
    if (tar->header_loaded) {
        return MTAR_ESUCCESS;
    }
    int err = read_exact(tar, tar->record, MTAR_RECORD_SIZE);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    // Tested before parsing, because a zero record has no checksum digits and would otherwise be
    // reported as a bad checksum.
    if (is_null_record(tar->record)) {
        return MTAR_ENULLRECORD;
    }
    err = parse_header(tar->record, &tar->header);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    // Set only after a good parse. On an error the record has still been consumed, so another call
    // reads the next 512 bytes.
    tar->header_loaded = 1;
    tar->remaining_data = tar->header.size;
    tar->padding = padding_for(tar->header.size);
    return MTAR_ESUCCESS;
}

}  // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS:
            return "success";
        case MTAR_EFAILURE:
            return "failure";
        case MTAR_EOPENFAIL:
            return "could not open";
        case MTAR_EREADFAIL:
            return "could not read";
        case MTAR_EWRITEFAIL:
            return "could not write";
        case MTAR_ESEEKFAIL:
            return "could not seek";
        case MTAR_EBADCHKSUM:
            return "bad checksum";
        case MTAR_ENULLRECORD:
            return "null record";
        case MTAR_ENOTFOUND:
            return "file not found";
        default:
            return "unknown error";
    }
}

int mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream) {
    if (tar == nullptr || ops == nullptr || (access != MTAR_READ && access != MTAR_WRITE)) {
        return MTAR_EFAILURE;
    }
    memset(tar, 0, sizeof *tar);
    // Only the pointer is kept, so the function table has to outlive the archive.
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    return MTAR_ESUCCESS;
}

int mtar_is_open(const mtar_t* tar) {
    return tar != nullptr && tar->ops != nullptr;
}

int mtar_access_mode(const mtar_t* tar) {
    return mtar_is_open(tar) ? tar->access : 0;
}

int mtar_close(mtar_t* tar) {
    if (!mtar_is_open(tar)) {
        return MTAR_EFAILURE;
    }
    const int err = tar->ops->close != nullptr ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
    // Cleared even if the stream's close failed, so a second mtar_close returns an error and does
    // not close the stream twice. No end records are written here; a writer calls mtar_finalize
    // first.
    memset(tar, 0, sizeof *tar);
    return err;
}

int mtar_rewind(mtar_t* tar) {
    if (!is_reader(tar)) {
        return MTAR_EFAILURE;
    }
    if (tar->ops->seek == nullptr) {
        return MTAR_ESEEKFAIL;
    }
    const int err = tar->ops->seek(tar->stream, 0);
    if (err != MTAR_ESUCCESS) {
        // A positive result from seek is not a valid code, so it is turned into MTAR_ESEEKFAIL.
        // The reading state is reset only once the seek has worked.
        return err < 0 ? err : MTAR_ESEEKFAIL;
    }
    tar->pos = 0;
    tar->remaining_data = 0;
    tar->padding = 0;
    tar->header_loaded = 0;
    return MTAR_ESUCCESS;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if (!is_reader(tar) || h == nullptr) {
        return MTAR_EFAILURE;
    }
    const int err = load_header(tar);
    if (err == MTAR_ESUCCESS) {
        *h = tar->header;
    }
    return err;
}

int mtar_next(mtar_t* tar) {
    if (!is_reader(tar)) {
        return MTAR_EFAILURE;
    }
    // If the entry's header was not read yet, it is loaded now, so two calls in a row pass over
    // two entries.
    int err = load_header(tar);
    if (err == MTAR_ESUCCESS) {
        // Only the unread part is skipped: after 600 of 1000 bytes, that is 400 + 24.
        err = skip(tar, tar->remaining_data + tar->padding);
    }
    tar->remaining_data = 0;
    tar->padding = 0;
    tar->header_loaded = 0;
    return err;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if (!is_reader(tar) || ptr == nullptr) {
        return MTAR_EFAILURE;
    }
    const int err = load_header(tar);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    // Limited to the current entry, so the caller does not receive padding or the next header. One
    // call makes one read and may deliver less than asked; callers repeat until mtar_eof_data.
    unsigned n = size < tar->remaining_data ? size : tar->remaining_data;
    // The count must stay representable in the int result.
    n = n > 0x7fffffffu ? 0x7fffffffu : n;
    if (n == 0) {
        return 0;
    }
    const int got = tar->ops->read(tar->stream, ptr, n);
    if (got < 0) {
        return got;
    }
    // Data is still due here, so a read of 0 means the stream was cut short. Returning 0 is kept
    // for the end of the entry or an empty request.
    if (got == 0 || static_cast<unsigned>(got) > n) {
        return MTAR_EREADFAIL;
    }
    tar->remaining_data -= static_cast<unsigned>(got);
    tar->pos += static_cast<unsigned>(got);
    return got;
}

// Also true before a header has been loaded, when nothing is due yet; call mtar_read_header first.
int mtar_eof_data(const mtar_t* tar) {
    return tar == nullptr || tar->remaining_data == 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* param) {
    if (callback == nullptr) {
        return MTAR_EFAILURE;
    }
    // The walk starts from the beginning wherever the reader stood, so the stream needs a seek
    // function.
    int err = mtar_rewind(tar);
    while (err == MTAR_ESUCCESS) {
        err = load_header(tar);
        // One zero record ends the walk with success. A stream that stops without one ends it with
        // a read error.
        if (err == MTAR_ENULLRECORD) {
            return MTAR_ESUCCESS;
        }
        if (err == MTAR_ESUCCESS) {
            // The header passed is the reader's own copy and is replaced when the next one loads.
            // The callback should leave mtar_next to this loop; calling it as well would pass over
            // a further entry.
            err = callback(tar, &tar->header, param);
        }
        if (err == MTAR_ESUCCESS) {
            err = mtar_next(tar);
        }
    }
    return err;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    // The previous entry's data must be complete, otherwise this header would land in the middle
    // of it.
    if (!is_writer(tar) || h == nullptr || tar->remaining_data != 0) {
        return MTAR_EFAILURE;
    }
    Record& r = tar->record;
    memset(r, 0, sizeof r);
    const bool fits = put_name(r, h->name) && put_text(r, kLinkname, h->linkname) &&
                      put_octal(r, kMode, h->mode) && put_octal(r, kUid, h->owner) &&
                      put_octal(r, kGid, 0) && put_octal(r, kSize, h->size) &&
                      put_octal(r, kMtime, h->mtime) && put_octal(r, kDevMajor, 0) &&
                      put_octal(r, kDevMinor, 0) && h->type <= 0xff;
    // Nothing has reached the stream yet, so a refused header leaves the archive as it was.
    if (!fits) {
        return MTAR_EFAILURE;
    }
    r[kTypeOffset] = static_cast<unsigned char>(h->type);
    memcpy(r + kMagic.offset, kUstarMagic, kMagic.width);
    memcpy(r + kVersion.offset, "00", kVersion.width);
    unsigned sum = 0, unused = 0;
    // Summed after all other fields are in place, since any later change would make the checksum
    // wrong.
    checksums(r, &sum, &unused);
    // Six digits, NUL, space: the customary checksum layout.
    put_octal(r, Field{kChecksum.offset, 7}, sum);
    // The largest possible sum, 512 x 255 = 130560, is below 8^6 = 262144, so six digits are
    // enough. A sum of 5000 is stored as "011610", NUL, space.
    r[kChecksum.offset + 7] = ' ';
    const int err = write_all(tar, r, MTAR_RECORD_SIZE);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    tar->remaining_data = h->size;
    tar->padding = padding_for(h->size);
    return MTAR_ESUCCESS;
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    if (name == nullptr || strlen(name) >= MTAR_NAME_MAX) {
        return MTAR_EFAILURE;
    }
    mtar_header_t h{};
    // The zeroed header supplies the terminator that strncpy may leave out.
    strncpy(h.name, name, sizeof h.name - 1);
    h.size = size;
    h.type = MTAR_TREG;
    h.mode = 0664;
    return mtar_write_header(tar, &h);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    if (name == nullptr || strlen(name) >= MTAR_NAME_MAX) {
        return MTAR_EFAILURE;
    }
    // The size stays 0, so no data is due and the next header may follow at once. The name is
    // stored as given, with no slash added.
    mtar_header_t h{};
    strncpy(h.name, name, sizeof h.name - 1);
    h.type = MTAR_TDIR;
    h.mode = 0775;
    return mtar_write_header(tar, &h);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if (!is_writer(tar) || (data == nullptr && size > 0) || size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    int err = write_all(tar, data, size);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    tar->remaining_data -= size;
    // The padding goes out with the last piece of data: an entry of 1000 bytes gets 24 zeros here.
    // Clearing it afterwards keeps a later empty write from padding again.
    if (tar->remaining_data == 0 && tar->padding > 0) {
        memset(tar->record, 0, sizeof tar->record);
        err = write_all(tar, tar->record, tar->padding);
        tar->padding = 0;
    }
    return err;
}

// Needs the last entry to be complete, which also means its padding is written. The stream stays
// open; mtar_close is a separate step.
int mtar_finalize(mtar_t* tar) {
    if (!is_writer(tar) || tar->remaining_data != 0) {
        return MTAR_EFAILURE;
    }
    // The end of an archive: two zero records.
    memset(tar->record, 0, sizeof tar->record);
    int err = write_all(tar, tar->record, MTAR_RECORD_SIZE);
    if (err == MTAR_ESUCCESS) {
        err = write_all(tar, tar->record, MTAR_RECORD_SIZE);
    }
    return err;
}

}  // extern "C"
