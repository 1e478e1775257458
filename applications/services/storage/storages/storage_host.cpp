#include "storage_host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <vorn/core/check.h>

namespace {

// The card file system's limits, so that the host refuses what the card would refuse.
constexpr size_t kMaxNameLength = 255;
constexpr const char* kForbiddenNameChars = "\\:*?\"<>|";
// The backup volume of a real card is 256 MiB; the host's own disk size would fail the
// service's partition-size check.
constexpr uint64_t kBackupVolumeSize = 0x10000000;
constexpr const char* kVolumeLabel = "Vastrel SD";

struct HostData {
    std::string root;  // host path of the volume folder; also the backend path prefix
    bool is_backup;
};

struct HostFile {
    int fd;
    FS_AccessMode access_mode;
};

// Directory listing straight from the kernel: the C library's DIR objects expect more
// alignment from the allocator than the system heap promises.
class DirReader {
public:
    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        return fd_ >= 0;
    }
    bool close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    bool is_open() const { return fd_ >= 0; }
    bool rewind() {
        position_ = length_ = 0;
        return lseek(fd_, 0, SEEK_SET) == 0;
    }
    /** The next name other than "." and "..", or null at the end. */
    const char* next() {
        for (;;) {
            if (position_ >= length_) {
                const long got = syscall(SYS_getdents64, fd_, buffer_, sizeof(buffer_));
                if (got <= 0)
                    return nullptr;
                length_ = (size_t)got;
                position_ = 0;
            }
            const Entry* entry = reinterpret_cast<const Entry*>(buffer_ + position_);
            position_ += entry->d_reclen;
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                return entry->d_name;
        }
    }

private:
    struct Entry {
        uint64_t d_ino;
        int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };
    int fd_ = -1;
    alignas(8) char buffer_[2048];
    size_t position_ = 0;
    size_t length_ = 0;
};

struct HostDir {
    DirReader reader;
    std::string path;
};

struct Resolved {
    std::string host;
    bool exists = false;
    bool is_dir = false;
    bool is_root = true;
};

HostData* host_data(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    vorn_check(storage && storage->data);
    return static_cast<HostData*>(storage->data);
}

FS_Error error_from_errno(int error) {
    switch (error) {
        case 0:
            return FSE_OK;
        case ENOENT:
        case ENOTDIR:
            return FSE_NOT_EXIST;
        case EEXIST:
            return FSE_EXIST;
        case EACCES:
        case EPERM:
        case ENOTEMPTY:
        case EISDIR:
        case EROFS:
        case EBADF:
            return FSE_DENIED;
        case ENAMETOOLONG:
        case EINVAL:
            return FSE_INVALID_NAME;
        default:
            return FSE_INTERNAL;
    }
}

bool set_result(File* file, FS_Error error, int internal) {
    file->error_id = error;
    file->internal_error_id = internal;
    return error == FSE_OK;
}

bool set_errno(File* file) {
    return set_result(file, error_from_errno(errno), errno);
}

bool name_is_valid(const std::string& name) {
    if (name.size() > kMaxNameLength || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || strchr(kForbiddenNameChars, c))
            return false;
    }
    return true;
}

// Which names each folder holds, ignoring letter case, so that a name the card would not
// find is known missing without reading its folder again: extracting a set of files into
// one folder would otherwise read the folder once per file. The kernel's change notices
// (inotify) keep it current whoever changes a folder (this backend, another path to it,
// another process), so it never answers from a stale picture. It only ever says "surely
// absent"; a name it holds, or anything it cannot vouch for, is looked up by reading the
// folder as before. Its tables live in host memory mapped for them, not in the system
// heap: folders of any size cost the simulated board nothing.
namespace name_index {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr size_t kRememberedFolders = 4;
constexpr size_t kMaxFolders = 4096;  // watched at once; beyond, all start afresh
constexpr size_t kFolderSlots = 2 * kMaxFolders;
constexpr uint32_t kFirstCapacity = 64;  // name slots of a folder's first table
constexpr size_t kLongestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;

// The hashes of a folder's names folded as strcasecmp() compares them, with how many names
// share each one. A slot whose count fell to 0 keeps its hash until the table is rebuilt.
struct NameSlot {
    uint64_t hash;
    uint32_t count;
};

struct Folder {
    int wd;  // 0: slot never used; -1: slot freed
    uint32_t used;
    uint32_t capacity;
    bool changed;  // a notice arrived while the folder was being read
    NameSlot* slots;
};

// A folder path walked before: the text the backend was given for it and where it led on
// the host, with the folder's watch. Valid while `layout` has not moved since.
struct RememberedFolder {
    uint32_t layout;
    int wd;
    char given[PATH_MAX];
    char host[PATH_MAX];
};

struct State {
    int fd;
    uint32_t generation;  // counts resets: a folder read across one is not to be trusted
    bool unavailable;     // the kernel refused an instance: read folders as before
    size_t folders_used;  // slots taken, freed ones included
    Folder* folders;
    // Counts changes that can make a path lead elsewhere: a watched folder removed or
    // renamed, notices lost, a reset. Starts at 1, so a zeroed entry is never valid.
    uint32_t layout;
    size_t next_remembered;
    RememberedFolder remembered[kRememberedFolders];
    alignas(struct inotify_event) char events[4096];
};

State state{-1, 0, false, 0, nullptr, 1, 0, {}, {}};

void* map_zeroed(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

uint64_t folded_hash(const char* name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned char c = (*p >= 'A' && *p <= 'Z') ? *p + ('a' - 'A') : *p;
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash ? hash : 1;
}

void free_names(Folder& folder) {
    if (folder.slots)
        munmap(folder.slots, folder.capacity * sizeof(NameSlot));
    folder.slots = nullptr;
    folder.used = folder.capacity = 0;
}

// Forgets every folder and the notices still queued for them.
void reset() {
    if (state.folders) {
        for (size_t i = 0; i < kFolderSlots; i++)
            free_names(state.folders[i]);
        memset(state.folders, 0, kFolderSlots * sizeof(Folder));
    }
    state.folders_used = 0;
    state.generation++;
    state.layout++;
    if (state.fd >= 0)
        close(state.fd);
    state.fd = -1;
}

// A forked process (a death test's child) shares the parent's notice queue: whichever
// reads a notice takes it from the other. The child starts afresh with a queue of its own.
void after_fork_in_child() {
    reset();
}

bool ready() {
    if (state.fd >= 0)
        return true;
    if (state.unavailable)
        return false;
    if (!state.folders) {
        state.folders = static_cast<Folder*>(map_zeroed(kFolderSlots * sizeof(Folder)));
        if (!state.folders || pthread_atfork(nullptr, nullptr, after_fork_in_child) != 0) {
            state.unavailable = true;
            return false;
        }
    }
    state.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state.unavailable = state.fd < 0;
    return state.fd >= 0;
}

Folder* find_folder(int wd, bool create) {
    if (wd <= 0)
        return nullptr;
    size_t index = static_cast<uint32_t>(wd) * 2654435761u % kFolderSlots;
    Folder* freed = nullptr;
    for (size_t probes = 0; probes < kFolderSlots; probes++) {
        Folder& folder = state.folders[index];
        if (folder.wd == wd)
            return &folder;
        if (folder.wd == -1 && !freed)
            freed = &folder;
        if (folder.wd == 0) {
            if (!create)
                return nullptr;
            if (!freed) {
                if (state.folders_used >= kMaxFolders)
                    return nullptr;
                state.folders_used++;
                freed = &folder;
            }
            break;
        }
        index = (index + 1) % kFolderSlots;
    }
    if (!create || !freed)
        return nullptr;
    *freed = Folder{wd, 0, 0, false, nullptr};
    return freed;
}

void drop_folder(Folder& folder) {
    free_names(folder);
    folder.wd = -1;
}

NameSlot* find_slot(NameSlot* slots, uint32_t capacity, uint64_t hash) {
    for (uint32_t index = hash & (capacity - 1);; index = (index + 1) & (capacity - 1)) {
        if (slots[index].hash == hash || slots[index].hash == 0)
            return &slots[index];
    }
}

// Room for one more hash; the table doubles (dropping hashes no name holds any more) when
// it is 3/4 full. False when no memory is left: the folder is then forgotten.
bool make_room(Folder& folder) {
    if (folder.capacity && (folder.used + 1) * 4 <= folder.capacity * 3)
        return true;
    uint32_t live = 0;
    for (uint32_t i = 0; i < folder.capacity; i++)
        live += folder.slots[i].count > 0;
    uint32_t capacity = kFirstCapacity;
    while ((live + 1) * 2 > capacity)
        capacity *= 2;
    auto* slots = static_cast<NameSlot*>(map_zeroed(capacity * sizeof(NameSlot)));
    if (!slots)
        return false;
    uint32_t used = 0;
    for (uint32_t i = 0; i < folder.capacity; i++) {
        if (folder.slots[i].count > 0) {
            *find_slot(slots, capacity, folder.slots[i].hash) = folder.slots[i];
            used++;
        }
    }
    free_names(folder);
    folder.slots = slots;
    folder.capacity = capacity;
    folder.used = used;
    return true;
}

bool add_name(Folder& folder, const char* name) {
    const uint64_t hash = folded_hash(name);
    if (folder.capacity) {
        NameSlot* slot = find_slot(folder.slots, folder.capacity, hash);
        if (slot->hash == hash) {
            slot->count++;
            return true;
        }
    }
    if (!make_room(folder))
        return false;
    NameSlot* slot = find_slot(folder.slots, folder.capacity, hash);
    slot->hash = hash;
    slot->count = 1;
    folder.used++;
    return true;
}

void remove_name(Folder& folder, const char* name) {
    if (!folder.capacity)
        return;
    NameSlot* slot = find_slot(folder.slots, folder.capacity, folded_hash(name));
    if (slot->hash != 0 && slot->count > 0)
        slot->count--;
}

bool holds(const Folder& folder, const char* name) {
    if (!folder.capacity)
        return false;
    const NameSlot* slot = find_slot(folder.slots, folder.capacity, folded_hash(name));
    return slot->hash != 0 && slot->count > 0;
}

// Applies every notice the kernel has queued. Each one is queued before the change that
// caused it returns, so afterwards the tables show every change completed so far.
void catch_up() {
    for (;;) {
        const ssize_t got = read(state.fd, state.events, sizeof(state.events));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(state.events + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                reset();  // notices were lost: nothing known can be trusted
                ready();
                return;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                state.layout++;  // a watched folder went away or elsewhere
            Folder* folder = find_folder(event->wd, false);
            if (!folder)
                continue;
            folder->changed = true;
            if (event->mask & IN_IGNORED) {
                drop_folder(*folder);  // the folder is gone, or its watch is
                continue;
            }
            if (event->len == 0)
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (!add_name(*folder, event->name)) {
                    inotify_rm_watch(state.fd, folder->wd);
                    drop_folder(*folder);
                }
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                remove_name(*folder, event->name);
            }
        }
        // A read takes every queued notice that fits: with room left for the longest one,
        // the queue was empty.
        if (static_cast<size_t>(got) + kLongestEvent <= sizeof(state.events))
            return;
    }
}

// Reads `dir` into a new table of `folder`. Incomplete (false) when a notice for the folder
// came in meanwhile: the reading may then have missed a change or counted it twice.
bool read_folder(Folder& folder, const std::string& dir) {
    DirReader reader;
    if (!reader.open(dir))
        return false;
    bool ok = true;
    folder.changed = false;
    while (ok) {
        const char* entry = reader.next();
        if (!entry)
            break;
        ok = add_name(folder, entry);
    }
    reader.close();
    catch_up();
    return ok && !folder.changed;
}

// True only when `dir` certainly holds no entry that strcasecmp() finds equal to `name`.
// `known_wd` is the folder's watch when the caller has it (and has just caught up with the
// notices, as a walk does), else -1.
bool surely_absent(const std::string& dir, const char* name, int known_wd) {
    if (!ready())
        return false;
    if (known_wd < 0)
        catch_up();
    if (state.fd < 0)
        return false;
    const int wd = known_wd >= 0 ? known_wd : inotify_add_watch(state.fd, dir.c_str(), kWatchMask);
    if (wd < 0)
        return false;
    Folder* folder = find_folder(wd, false);
    if (!folder) {
        folder = find_folder(wd, true);
        if (!folder) {
            reset();  // every folder slot is taken: start afresh next time
            return false;
        }
        const uint32_t generation = state.generation;
        const bool complete = read_folder(*folder, dir);
        if (generation != state.generation)
            return false;
        if (!complete || folder->wd != wd) {
            // Read again next time; notices keep arriving for it meanwhile.
            drop_folder(*folder);
            return false;
        }
    }
    return !holds(*folder, name);
}

// Brings the tables and the layout up to date; false when there are no notices to go by.
bool catch_up_if_ready() {
    if (!ready())
        return false;
    catch_up();
    return state.fd >= 0;
}

// Watches `dir` for changes of the layout; its watch, or -1.
int watch(const std::string& dir) {
    return state.fd >= 0 ? inotify_add_watch(state.fd, dir.c_str(), kWatchMask) : -1;
}

const RememberedFolder* remembered(const char* given, size_t length) {
    if (state.fd < 0 || length >= PATH_MAX)
        return nullptr;
    for (const RememberedFolder& folder : state.remembered) {
        if (folder.layout == state.layout && strncmp(folder.given, given, length) == 0 &&
            folder.given[length] == '\0')
            return &folder;
    }
    return nullptr;
}

void remember(const char* given, size_t length, const std::string& host, int wd) {
    if (state.fd < 0 || length >= PATH_MAX || host.size() >= PATH_MAX)
        return;
    RememberedFolder& folder = state.remembered[state.next_remembered];
    state.next_remembered = (state.next_remembered + 1) % kRememberedFolders;
    memcpy(folder.given, given, length);
    folder.given[length] = '\0';
    memcpy(folder.host, host.c_str(), host.size() + 1);
    folder.wd = wd;
    folder.layout = state.layout;
}

}  // namespace name_index

// The entry of `dir` named `name` as the card would find it: exact, else ignoring case.
// With `dir_wd`, the watch of a folder the walk has just caught up with, the index is
// asked first: a name it has never seen needs no look-up on the host at all.
bool find_entry(const std::string& dir, const std::string& name, std::string& found,
                struct stat& st, int dir_wd = -1) {
    found = name;
    if (dir_wd >= 0 && name_index::surely_absent(dir, name.c_str(), dir_wd))
        return false;
    if (lstat((dir + "/" + name).c_str(), &st) == 0)
        return true;
    if (dir_wd < 0 && name_index::surely_absent(dir, name.c_str(), dir_wd))
        return false;
    DirReader reader;
    if (!reader.open(dir))
        return false;
    bool ok = false;
    while (const char* entry = reader.next()) {
        if (strcasecmp(entry, name.c_str()) == 0) {
            found = entry;
            ok = lstat((dir + "/" + found).c_str(), &st) == 0;
            break;
        }
    }
    reader.close();
    return ok;
}

// Maps a backend path (the volume prefix and a virtual path under it) onto the host. A
// ".." component, a symbolic link or a name the card cannot hold never reaches the host.
FS_Error resolve(HostData* data, const char* path, Resolved& out) {
    const std::string& root = data->root;
    if (root.empty())
        return FSE_NOT_READY;
    if (strncmp(path, root.c_str(), root.size()) != 0)
        return FSE_INVALID_NAME;
    const char* rest = path + root.size();
    if (*rest != '\0' && *rest != '/')
        return FSE_INVALID_NAME;

    // Every name is checked before any is looked up, so a ".." behind a missing folder
    // is refused as well.
    for (const char* p = rest; *p;) {
        while (*p == '/')
            p++;
        const char* end = strchrnul(p, '/');
        if (end > p && !name_is_valid(std::string(p, end - p)))
            return FSE_INVALID_NAME;
        p = end;
    }

    // The folder part of the path (up to its last '/') leads where it led the last time,
    // unless a folder on the way went away or elsewhere since: its walk is then skipped.
    // Only a walk that matched every folder's name exactly is remembered, so a name added
    // in another case later cannot change where the path leads.
    const char* split = strrchr(path, '/');
    const size_t folder_length = split ? static_cast<size_t>(split - path) : 0;
    const bool rememberable = split && folder_length > root.size() && split[1] != '\0' &&
                              strcmp(split + 1, ".") != 0 && name_index::catch_up_if_ready();
    int folder_wd = -1;  // the watch of `current` while the walk keeps it
    bool walked = true;  // the folder part is walked here (not taken as remembered)
    std::string current = root;
    out = Resolved{current, true, true, true};
    if (rememberable) {
        if (const name_index::RememberedFolder* known =
                name_index::remembered(path, folder_length)) {
            current = known->host;
            folder_wd = known->wd;
            rest = split;
            walked = false;
        } else {
            folder_wd = name_index::watch(current);
        }
    }
    while (*rest) {
        while (*rest == '/')
            rest++;
        const char* end = strchrnul(rest, '/');
        std::string name(rest, end - rest);
        const char* start = rest;
        rest = end;
        if (name.empty() || name == ".")
            continue;
        while (*rest == '/')
            rest++;
        const bool last = *rest == '\0';
        if (last && walked && rememberable && start == split + 1 && folder_wd >= 0 &&
            current.size() > root.size())
            name_index::remember(path, folder_length, current, folder_wd);

        std::string found;
        struct stat st;
        if (!find_entry(current, name, found, st, last ? folder_wd : -1)) {
            if (!last)
                return FSE_NOT_EXIST;
            out = Resolved{current + "/" + name, false, false, false};
            return FSE_OK;
        }
        if (S_ISLNK(st.st_mode))
            return FSE_DENIED;
        if (!last && !S_ISDIR(st.st_mode))
            return FSE_NOT_EXIST;
        current += "/" + found;
        if (!last)
            folder_wd = folder_wd >= 0 && found == name ? name_index::watch(current) : -1;
        out = Resolved{current, true, S_ISDIR(st.st_mode), false};
    }
    return FSE_OK;
}

void fill_info(const struct stat& st, FileInfo* fileinfo) {
    if (!fileinfo)
        return;
    fileinfo->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
    fileinfo->size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
}

HostFile* host_file(void* ctx, File* file) {
    return static_cast<HostFile*>(
        storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

bool file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
               FS_OpenMode open_mode) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostFile* hf = new HostFile{-1, access_mode};
    storage_set_storage_file_data(file, hf, storage);

    Resolved r;
    FS_Error error = resolve(host_data(ctx), path, r);
    if (error != FSE_OK)
        return set_result(file, error, 0);
    if (r.is_dir)
        return set_result(file, FSE_NOT_EXIST, EISDIR);

    const FS_OpenMode mode = open_mode & ~FSOM_NONBLOCKING;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if ((access_mode & FSAM_READ_WRITE) == FSAM_READ_WRITE) {
        flags |= O_RDWR;
    } else if (access_mode & FSAM_WRITE) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    switch (mode) {
        case FSOM_OPEN_EXISTING:
            break;
        case FSOM_OPEN_ALWAYS:
        case FSOM_OPEN_APPEND:
            flags |= O_CREAT;
            break;
        case FSOM_CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case FSOM_CREATE_ALWAYS:
            flags |= O_CREAT | ((access_mode & FSAM_WRITE) ? O_TRUNC : 0);
            break;
        default:
            return set_result(file, FSE_INVALID_PARAMETER, 0);
    }
    if (mode == FSOM_CREATE_NEW && r.exists)
        return set_result(file, FSE_EXIST, EEXIST);
    hf->fd = open(r.host.c_str(), flags, 0644);
    if (hf->fd < 0)
        return set_errno(file);
    if (mode == FSOM_OPEN_APPEND && lseek(hf->fd, 0, SEEK_END) < 0)
        return set_errno(file);
    return set_result(file, FSE_OK, 0);
}

bool file_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostFile* hf = host_file(ctx, file);
    bool ok = set_result(file, FSE_INVALID_PARAMETER, 0);
    if (hf) {
        ok = hf->fd >= 0 ? (close(hf->fd) == 0 ? set_result(file, FSE_OK, 0) : set_errno(file))
                         : set_result(file, FSE_INVALID_PARAMETER, EBADF);
        delete hf;
        storage_set_storage_file_data(file, nullptr, storage);
    }
    return ok;
}

// A File whose open failed has no descriptor: every operation on it is refused.
HostFile* open_file(void* ctx, File* file) {
    HostFile* hf = host_file(ctx, file);
    if (!hf || hf->fd < 0) {
        set_result(file, FSE_INVALID_PARAMETER, EBADF);
        return nullptr;
    }
    return hf;
}

uint32_t file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return 0;
    if (!(hf->access_mode & FSAM_READ))
        return set_result(file, FSE_DENIED, EBADF), 0;
    uint8_t* out = static_cast<uint8_t*>(buff);
    uint32_t done = 0;
    while (done < bytes_to_read) {
        ssize_t n = read(hf->fd, out + done, bytes_to_read - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return set_errno(file), done;
        if (n == 0)
            break;
        done += (uint32_t)n;
    }
    set_result(file, FSE_OK, 0);
    return done;
}

uint32_t file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return 0;
    if (!(hf->access_mode & FSAM_WRITE))
        return set_result(file, FSE_DENIED, EBADF), 0;
    const uint8_t* in = static_cast<const uint8_t*>(buff);
    uint32_t done = 0;
    while (done < bytes_to_write) {
        ssize_t n = write(hf->fd, in + done, bytes_to_write - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return set_errno(file), done;
        done += (uint32_t)n;
    }
    set_result(file, FSE_OK, 0);
    return done;
}

uint64_t file_size_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
}

bool file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return false;
    const off_t current = lseek(hf->fd, 0, SEEK_CUR);
    if (current < 0)
        return set_errno(file);
    uint64_t target = from_start ? offset : (uint64_t)current + offset;
    const uint64_t size = file_size_of(hf->fd);
    // As on the card: a writable file grows to the position, a read-only one stops at its end.
    if (target > size) {
        if (!(hf->access_mode & FSAM_WRITE)) {
            target = size;
        } else if (ftruncate(hf->fd, (off_t)target) != 0) {
            return set_errno(file);
        }
    }
    if (lseek(hf->fd, (off_t)target, SEEK_SET) < 0)
        return set_errno(file);
    return set_result(file, FSE_OK, 0);
}

uint64_t file_tell(void* ctx, File* file) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return 0;
    off_t position = lseek(hf->fd, 0, SEEK_CUR);
    set_result(file, FSE_OK, 0);
    return position < 0 ? 0 : (uint64_t)position;
}

bool file_truncate(void* ctx, File* file) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return false;
    if (!(hf->access_mode & FSAM_WRITE))
        return set_result(file, FSE_DENIED, EBADF);
    off_t position = lseek(hf->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(hf->fd, position) != 0)
        return set_errno(file);
    return set_result(file, FSE_OK, 0);
}

uint64_t file_size(void* ctx, File* file) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return 0;
    set_result(file, FSE_OK, 0);
    return file_size_of(hf->fd);
}

bool file_sync(void* ctx, File* file) {
    // Writes go straight to the host; there is no cache of ours to flush.
    return open_file(ctx, file) ? set_result(file, FSE_OK, 0) : false;
}

bool file_eof(void* ctx, File* file) {
    HostFile* hf = open_file(ctx, file);
    if (!hf)
        return true;
    off_t position = lseek(hf->fd, 0, SEEK_CUR);
    set_result(file, FSE_OK, 0);
    return position >= 0 && (uint64_t)position >= file_size_of(hf->fd);
}

HostDir* host_dir(void* ctx, File* file) {
    return static_cast<HostDir*>(
        storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

bool dir_open(void* ctx, File* file, const char* path) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostDir* hd = new HostDir{};
    storage_set_storage_file_data(file, hd, storage);
    Resolved r;
    FS_Error error = resolve(host_data(ctx), path, r);
    if (error != FSE_OK)
        return set_result(file, error, 0);
    if (!r.exists || !r.is_dir)
        return set_result(file, FSE_NOT_EXIST, ENOENT);
    if (!hd->reader.open(r.host))
        return set_errno(file);
    hd->path = r.host;
    return set_result(file, FSE_OK, 0);
}

bool dir_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostDir* hd = host_dir(ctx, file);
    bool ok = set_result(file, FSE_INVALID_PARAMETER, 0);
    if (hd) {
        ok = hd->reader.is_open()
                 ? (hd->reader.close() ? set_result(file, FSE_OK, 0) : set_errno(file))
                 : set_result(file, FSE_INVALID_PARAMETER, EBADF);
        delete hd;
        storage_set_storage_file_data(file, nullptr, storage);
    }
    return ok;
}

bool dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    HostDir* hd = host_dir(ctx, file);
    if (!hd || !hd->reader.is_open())
        return set_result(file, FSE_INVALID_PARAMETER, EBADF);
    while (const char* entry = hd->reader.next()) {
        struct stat st;
        // Links and special files have no counterpart on the card: not listed.
        if (lstat((hd->path + "/" + entry).c_str(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        fill_info(st, fileinfo);
        if (name && name_length > 0)
            snprintf(name, name_length, "%s", entry);
        return set_result(file, FSE_OK, 0);
    }
    return set_result(file, FSE_NOT_EXIST, 0);
}

bool dir_rewind(void* ctx, File* file) {
    HostDir* hd = host_dir(ctx, file);
    if (!hd || !hd->reader.is_open())
        return set_result(file, FSE_INVALID_PARAMETER, EBADF);
    return hd->reader.rewind() ? set_result(file, FSE_OK, 0) : set_errno(file);
}

FS_Error common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    Resolved r;
    FS_Error error = resolve(host_data(ctx), path, r);
    if (error != FSE_OK)
        return error;
    // The root of a volume has no entry of its own on the card.
    if (r.is_root)
        return FSE_INVALID_NAME;
    if (!r.exists)
        return FSE_NOT_EXIST;
    struct stat st;
    if (lstat(r.host.c_str(), &st) != 0)
        return error_from_errno(errno);
    fill_info(st, fileinfo);
    return FSE_OK;
}

FS_Error common_remove(void* ctx, const char* path) {
    Resolved r;
    FS_Error error = resolve(host_data(ctx), path, r);
    if (error != FSE_OK)
        return error;
    if (r.is_root)
        return FSE_INVALID_NAME;
    if (!r.exists)
        return FSE_NOT_EXIST;
    const int rc = r.is_dir ? rmdir(r.host.c_str()) : unlink(r.host.c_str());
    return rc == 0 ? (FS_Error)FSE_OK : error_from_errno(errno);
}

FS_Error common_mkdir(void* ctx, const char* path) {
    Resolved r;
    FS_Error error = resolve(host_data(ctx), path, r);
    if (error != FSE_OK)
        return error;
    if (r.exists)
        return FSE_EXIST;
    return mkdir(r.host.c_str(), 0755) == 0 ? (FS_Error)FSE_OK : error_from_errno(errno);
}

FS_Error common_fs_info(void* ctx, const char*, uint64_t* total_space, uint64_t* free_space) {
    HostData* data = host_data(ctx);
    struct statvfs vfs;
    if (statvfs(data->root.c_str(), &vfs) != 0)
        return error_from_errno(errno);
    uint64_t total = (uint64_t)vfs.f_blocks * vfs.f_frsize;
    uint64_t free = (uint64_t)vfs.f_bavail * vfs.f_frsize;
    if (data->is_backup && total > kBackupVolumeSize)
        total = kBackupVolumeSize;
    if (free > total)
        free = total;
    if (total_space)
        *total_space = total;
    if (free_space)
        *free_space = free;
    return FSE_OK;
}

bool common_equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FS_Error storage_mount(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    if (!is_directory(host_data(ctx)->root))
        return FSE_NOT_EXIST;
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_unmount(void* ctx) {
    static_cast<StorageData*>(ctx)->status = StorageStatusNotReady;
    return FSE_OK;
}

// Empties a folder without following links out of it.
bool remove_contents(const std::string& dir) {
    DirReader reader;
    if (!reader.open(dir))
        return false;
    bool ok = true;
    while (const char* entry = reader.next()) {
        const std::string path = dir + "/" + entry;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ok = remove_contents(path) && rmdir(path.c_str()) == 0 && ok;
        } else {
            ok = unlink(path.c_str()) == 0 && ok;
        }
    }
    reader.close();
    return ok;
}

FS_Error storage_format(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    const std::string& root = host_data(ctx)->root;
    storage->status = StorageStatusNotAccessible;
    if (!is_directory(root) && mkdir(root.c_str(), 0755) != 0)
        return error_from_errno(errno);
    if (!remove_contents(root))
        return FSE_INTERNAL;
    storage->status = StorageStatusNotMounted;
    return storage_mount(ctx);
}

FS_Error storage_info(void* ctx, SDInfo* info) {
    memset(info, 0, sizeof(*info));
    snprintf(info->label, sizeof(info->label), "%s", kVolumeLabel);
    uint64_t total = 0;
    uint64_t free = 0;
    FS_Error error = common_fs_info(ctx, "", &total, &free);
    if (error != FSE_OK)
        return error;
    info->fs_type = FST_EXFAT;
    info->kb_total = (uint32_t)(total / 1024);
    info->kb_free = (uint32_t)(free / 1024);
    info->cluster_size = 64;
    info->sector_size = 512;
    return FSE_OK;
}

const char* storage_prefix(void* ctx) {
    return host_data(ctx)->root.c_str();
}

constexpr FS_Api kHostApi = {
    .file =
        {
            .open = file_open,
            .close = file_close,
            .read = file_read,
            .write = file_write,
            .seek = file_seek,
            .tell = file_tell,
            .truncate = file_truncate,
            .size = file_size,
            .sync = file_sync,
            .eof = file_eof,
        },
    .dir =
        {
            .open = dir_open,
            .close = dir_close,
            .read = dir_read,
            .rewind = dir_rewind,
        },
    .common =
        {
            .stat = common_stat,
            .remove = common_remove,
            .mkdir = common_mkdir,
            .fs_info = common_fs_info,
            .equivalent_path = common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_mount,
            .unmount = storage_unmount,
            .format = storage_format,
            .info = storage_info,
            .prefix = storage_prefix,
        },
};

const char* volume_folder(size_t logical_unit_number) {
    return logical_unit_number == 0 ? "bkp" : "ext";
}

}  // namespace

void storage_host_init(StorageData* storage, size_t logical_unit_number, const char* card_dir) {
    vorn_check(storage);
    vorn_check(logical_unit_number < 2);
    // Without a card directory the volume has no root and never mounts.
    std::string root;
    if (card_dir && *card_dir) {
        root = card_dir;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        root += std::string("/") + volume_folder(logical_unit_number);
    }
    storage->data = new HostData{root, logical_unit_number == 0};
    storage->fs_api = &kHostApi;
}

FS_Error storage_host_init_bsp(const char* card_dir) {
    return card_dir && is_directory(card_dir) ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_host_mount(StorageData* storage) {
    return storage_mount(storage);
}

FS_Error storage_host_unmount(StorageData* storage) {
    return storage_unmount(storage);
}

FS_Error storage_host_mk_partitions(const char* card_dir) {
    if (!card_dir || !is_directory(card_dir))
        return FSE_NOT_READY;
    for (size_t lun = 0; lun < 2; lun++) {
        const std::string root = std::string(card_dir) + "/" + volume_folder(lun);
        if (!is_directory(root) && mkdir(root.c_str(), 0755) != 0)
            return error_from_errno(errno);
        if (!remove_contents(root))
            return FSE_INTERNAL;
    }
    return FSE_OK;
}
