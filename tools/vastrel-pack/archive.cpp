/*
 * Turns folders and tar files into one in-memory list of entries, and that list back into tar
 * archives, optionally compressed or with a manifest of MD5 sums. Listing and extracting go the
 * other way round: they run the device's own archive code in a simulated system, on a temporary
 * card folder that holds the archive. Reading a compressed tar joins the two halves, since it is
 * first extracted that way and then read as a folder. Entries hold whole files in memory, and
 * folders are put before their contents when a tree is read.
 */
#include "archive.h"

#include <heatshrink_stream.h>
#include <microtar.h>
#include <sim/harness/sim_harness.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <storage/storage.h>
#include <toolbox/tar/tar_archive.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_heap.h>

#include <progress.h>

#include "dfu_build.h"
#include "pack_error.h"
#include "system_run.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

constexpr const char* kManifestName = "Manifest";

// --- MD5 (RFC 1321) ---

uint32_t rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

// Mixes exactly 64 bytes into the running state h. Blocks must be passed in order, because each
// starts from the state the last one left.
void md5_block(uint32_t h[4], const uint8_t* p) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t w[16];
    // Words are read low byte first whatever the host's byte order. The top byte is made unsigned
    // before the shift, since 0x80 << 24 does not fit an int.
    for (int i = 0; i < 16; i++)
        w[i] = p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and its own order of reading the
        // words: step 16 takes word 1, step 17 word 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotl(a + f + k[i] + w[g], r[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the state it began with, modulo 2^32, not put in its place.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// --- trees ---

void add_dir_tree(const fs::path& root, std::vector<TreeEntry>& tree) {
    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(root))
        paths.push_back(item.path());
    // Sorted paths put every folder before what it holds.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        const std::string rel = fs::relative(path, root).generic_string();
        // Tested before the other kinds, because is_directory and is_regular_file follow a link
        // and would report its target.
        if (fs::is_symlink(path))
            continue;
        if (fs::is_directory(path))
            tree.push_back({rel, true, {}});
        else if (fs::is_regular_file(path))
            tree.push_back({rel, false, read_file(path.string())});
    }
}

// On success the byte count is returned, otherwise a microtar error. A short read counts as an
// error, so a truncated archive is noticed.
int host_read(void* stream, void* data, unsigned size) {
    const size_t got = fread(data, 1, size, static_cast<FILE*>(stream));
    return got == size ? static_cast<int>(got) : MTAR_EREADFAIL;
}
int host_write(void* stream, const void* data, unsigned size) {
    return fwrite(data, 1, size, static_cast<FILE*>(stream)) == size ? static_cast<int>(size)
                                                                     : MTAR_EWRITEFAIL;
}
int host_seek(void* stream, unsigned offset) {
    return fseek(static_cast<FILE*>(stream), offset, SEEK_SET) == 0 ? MTAR_ESUCCESS
                                                                    : MTAR_ESEEKFAIL;
}
int host_close(void* stream) {
    return fclose(static_cast<FILE*>(stream)) == 0 ? MTAR_ESUCCESS : MTAR_EFAILURE;
}
// The callbacks stand in the order of the mtar_ops_t fields: read, write, seek, close.
const mtar_ops_t kHostOps = {host_read, host_write, host_seek, host_close};

// "./a/b/" and "a/b" are the same entry.
std::string clean_name(std::string name) {
    // "./a/b/" becomes "a/b", while "./" and "." become empty, which add_tar_tree takes as the
    // archive's root and skips.
    while (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name == "." ? "" : name;
}

void add_tar_tree(const std::string& file, std::vector<TreeEntry>& tree) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f)
        throw Error(file, "cannot be read");
    mtar_t tar{};
    mtar_init(&tar, MTAR_READ, &kHostOps, f);
    // The callback is a plain function pointer and can capture nothing, so what it needs travels
    // through `param`.
    struct Walk {
        std::vector<TreeEntry>* tree;
        std::string file;
    } walk{&tree, file};
    const int err = mtar_foreach(
        &tar,
        [](mtar_t* t, const mtar_header_t* h, void* param) {
            auto* w = static_cast<Walk*>(param);
            const std::string name = clean_name(h->name);
            // Returning success here skips links and other special entries without ending the
            // walk.
            if (name.empty() || (h->type != MTAR_TREG && h->type != MTAR_TDIR))
                return static_cast<int>(MTAR_ESUCCESS);
            TreeEntry entry{name, h->type == MTAR_TDIR, std::vector<uint8_t>(h->size)};
            if (h->size > 0) {
                const int got = mtar_read_data(t, entry.data.data(), h->size);
                // A negative result is passed on as it is; a short count becomes a read error.
                // Either one stops the walk and leads to the throw below.
                if (got != static_cast<int>(h->size))
                    return got < 0 ? got : static_cast<int>(MTAR_EREADFAIL);
            }
            w->tree->push_back(std::move(entry));
            return static_cast<int>(MTAR_ESUCCESS);
        },
        &walk);
    // Closing goes through host_close, which also closes f, and happens before the throw so that a
    // bad archive leaves no open file.
    mtar_close(&tar);
    if (err != MTAR_ESUCCESS)
        throw Error(file, std::string("is not a readable tar archive: ") + mtar_strerror(err));
}

// Every folder of the tree before its contents, the folders a tar left implicit included.
std::vector<TreeEntry> with_parents_first(std::vector<TreeEntry> tree) {
    std::vector<TreeEntry> out;
    std::vector<std::string> dirs;
    auto has_dir = [&](const std::string& d) {
        return std::find(dirs.begin(), dirs.end(), d) != dirs.end();
    };
    for (TreeEntry& entry : tree) {
        // Cuts the path at each slash: for a lone "a/b/c.txt" this adds "a" and then "a/b" before
        // the file itself.
        for (size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            const std::string parent = entry.path.substr(0, slash);
            if (!has_dir(parent)) {
                dirs.push_back(parent);
                out.push_back({parent, true, {}});
            }
        }
        if (entry.directory) {
            // A folder already added, whether listed earlier or implied by a file, is not
            // repeated. Files are not checked for duplicates.
            if (has_dir(entry.path))
                continue;
            dirs.push_back(entry.path);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<uint8_t> heatshrink_compress(const std::vector<uint8_t>& in, uint8_t window,
                                         uint8_t lookahead) {
    std::optional<std::vector<uint8_t>> out =
        heatshrink_stream_encode_with_header(in, window, lookahead);
    if (!out)
        throw Error("--heatshrink", "window " + std::to_string(window) + " and lookahead " +
                                        std::to_string(lookahead) + " are out of range");
    // Moves the bytes out of the optional; returning *out alone would copy them.
    return std::move(*out);
}

std::vector<uint8_t> gzip_compress(const std::vector<uint8_t>& in) {
    z_stream zs{};
    // Window bits of 31 mean the full 15-bit window plus 16, which makes zlib write a gzip header
    // and trailer instead of its own.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case, so a single deflate call with Z_FINISH can take
    // everything. Any result but Z_STREAM_END is therefore a failure.
    std::vector<uint8_t> out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<uint8_t*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (ret != Z_STREAM_END)
        throw Error("gzip", "compression failed");
    return out;
}

// Runs `body` with the storage service over a temporary card whose /ext/archive is `file`.
// The temporary card lies in `near` when it can (beside an extraction's destination, so
// its result moves there by a rename), otherwise in /tmp.
ArchiveRun on_card(const std::string& file,
                   const std::function<void(Storage*, ArchiveRun&, const fs::path&)>& body,
                   const fs::path& near = {}) {
    if (!fs::is_regular_file(file))
        throw Error(file, "is not a file");
    std::string pattern = (near.empty() ? fs::path("/tmp") : near) / ".vastrel-pack-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards the string holds the folder's real
    // name. A folder that cannot be written to falls back to /tmp with a fresh pattern.
    if (!mkdtemp(pattern.data())) {
        pattern = "/tmp/vastrel-pack-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw Error("/tmp", "cannot create a temporary card");
    }
    const fs::path card = pattern;
    fs::create_directories(card / "ext");
    fs::create_directories(card / "bkp");
    // The archive is only read: a second name for it costs nothing, where a copy costs its
    // size in writes. Across file systems (or where links are refused) it is copied.
    // A link names the file itself, never a symbolic link to it (the card refuses those).
    std::error_code linked;
    // One error code serves both steps: if either resolving the path or linking fails, the copy
    // below is made.
    const fs::path target = fs::canonical(file, linked);
    if (!linked)
        fs::create_hard_link(target, card / "ext" / "archive", linked);
    if (linked)
        fs::copy_file(file, card / "ext" / "archive");
    ArchiveRun run;
    // The body runs while the storage service is up. The card is deleted afterwards, so anything
    // worth keeping must leave it inside the body.
    system_run(card.string(), Services::Storage,
               [&](Storage* storage) { body(storage, run, card); });
    run.log = vorn_sim_harness_log();
    // Where the archive was linked, this removes only the second name; the file itself stays.
    fs::remove_all(card);
    return run;
}

}  // namespace

// Hashes the full 64-byte blocks straight from the data, then a padded copy of the rest, so the
// input is never changed.
std::string md5_hex(const uint8_t* data, size_t size) {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t full = size / 64 * 64;
    for (size_t i = 0; i < full; i += 64)
        md5_block(h, data + i);
    uint8_t tail[128] = {};
    const size_t rest = size - full;
    if (rest)
        memcpy(tail, data + full, rest);  // an empty file may come with no buffer at all
    tail[rest] = 0x80;
    // The rest needs one byte for the 0x80 mark and eight for the length. With 55 bytes left, that
    // makes exactly 64; with 56 it takes a second block.
    const size_t tail_size = rest < 56 ? 64 : 128;
    // The length goes in as bits, low byte first: 3 bytes of data are stored as 24.
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_size - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < tail_size; i += 64)
        md5_block(h, tail + i);
    char text[33];
    // Each word is printed from its low byte, so 0x67452301 would read 01234567. The end mark of
    // each snprintf is overwritten by the next pair, and the last one fills text[32].
    for (int i = 0; i < 16; i++)
        snprintf(text + 2 * i, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xff);
    return text;
}

namespace {

// gzip's magic or the heatshrink header: a tar the device reads through a decoder.
bool is_compressed(const std::string& file) {
    unsigned char head[4] = {};
    FILE* f = fopen(file.c_str(), "rb");
    if (!f)
        throw Error(file, "cannot be read");
    const size_t got = fread(head, 1, sizeof(head), f);
    fclose(f);
    return (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) ||
           (got == 4 && memcmp(head, "HSDS", 4) == 0);
}

// A compressed tar is unpacked with the device's own code, then read as a folder.
void add_compressed_tar_tree(const std::string& file, std::vector<TreeEntry>& tree) {
    char pattern[] = "/tmp/vastrel-pack-tree-XXXXXX";
    if (!mkdtemp(pattern))
        throw Error(file, "no temporary folder to unpack it into");
    const std::string dir = pattern;
    // "tree" does not exist yet, so extract_archive can move its result there by a rename within
    // the same temporary folder.
    const ArchiveRun run = extract_archive(file, dir + "/tree");
    if (run.ok)
        add_dir_tree(dir + "/tree", tree);
    // The entries already hold the file contents, so the folder can go before they are used. It is
    // also removed ahead of the throw when unpacking failed.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!run.ok)
        throw Error(file, "is not an archive the device can unpack (vastrel-pack archive "
                          "extract -v shows why)");
}

}  // namespace

std::vector<TreeEntry> read_tree(const std::string& dir_or_tar) {
    std::vector<TreeEntry> tree;
    if (fs::is_directory(dir_or_tar))
        add_dir_tree(dir_or_tar, tree);
    else if (fs::is_regular_file(dir_or_tar) && is_compressed(dir_or_tar))
        add_compressed_tar_tree(dir_or_tar, tree);
    else if (fs::is_regular_file(dir_or_tar))
        add_tar_tree(dir_or_tar, tree);
    else
        throw Error(dir_or_tar, "is neither a folder nor a tar archive");
    // Every source passes through here, so callers get folders first even from a tar that names
    // only files.
    return with_parents_first(std::move(tree));
}

// Writes one line per entry in tree order. A file "a/x" holding "abc" gives
// F:900150983cd24fb0d6963f7d28e17f72:3:a/x, and its folder gives D:a.
std::string resource_manifest_text(const std::vector<TreeEntry>& tree, uint32_t timestamp) {
    std::string text = "V:0\nT:" + std::to_string(timestamp) + "\n";
    for (const TreeEntry& entry : tree) {
        if (entry.directory)
            text += "D:" + entry.path + "\n";
        else
            text += "F:" + md5_hex(entry.data.data(), entry.data.size()) + ":" +
                    std::to_string(entry.data.size()) + ":" + entry.path + "\n";
    }
    return text;
}

void write_tar(const std::string& out, const std::vector<TreeEntry>& tree, bool show_progress) {
    uint64_t files = 0, bytes = 0;
    // The totals are needed before the first write, since the progress line is created with them.
    for (const TreeEntry& entry : tree) {
        files += entry.directory ? 0 : 1;
        bytes += entry.data.size();
    }
    std::optional<tool::Progress> progress;
    if (show_progress)
        progress.emplace("archive", files, bytes);
    FILE* f = fopen(out.c_str(), "wb");
    if (!f)
        throw Error(out, "cannot be written");
    mtar_t tar{};
    mtar_init(&tar, MTAR_WRITE, &kHostOps, f);
    int err = MTAR_ESUCCESS;
    std::string failed;
    for (const TreeEntry& entry : tree) {
        if (entry.directory) {
            // Folder names get a trailing slash in the tar; clean_name takes it off again when
            // such a file is read back.
            err = mtar_write_dir_header(&tar, (entry.path + "/").c_str());
        } else {
            err = mtar_write_file_header(&tar, entry.path.c_str(),
                                         static_cast<unsigned>(entry.data.size()));
            if (err == MTAR_ESUCCESS && !entry.data.empty())
                err = mtar_write_data(&tar, entry.data.data(),
                                      static_cast<unsigned>(entry.data.size()));
        }
        if (err != MTAR_ESUCCESS) {
            failed = entry.path;
            break;
        }
        if (progress)
            progress->add(entry.directory ? 0 : 1, entry.data.size());
    }
    // The end of the archive is written only if every entry went well, so err keeps the first
    // failure. The file is closed in both cases before the throw.
    if (err == MTAR_ESUCCESS)
        err = mtar_finalize(&tar);
    mtar_close(&tar);
    if (err != MTAR_ESUCCESS)
        throw Error(out, "cannot write entry '" + failed + "': " + mtar_strerror(err));
}

void write_resources_archive(const std::string& source, const std::string& out,
                             const std::vector<TreeEntry>& extra) {
    std::vector<TreeEntry> tree = read_tree(source);
    // Extra entries come after the source's own, which win; folders still precede contents.
    for (const TreeEntry& entry : extra) {
        // Only the path is compared, so a source entry wins even where the extra one has other
        // contents or is of the other kind.
        if (std::none_of(tree.begin(), tree.end(),
                         [&](const TreeEntry& e) { return e.path == entry.path; }))
            tree.push_back(entry);
    }
    // The Manifest describes the set; an old one inside the source is replaced.
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [](const TreeEntry& e) { return e.path == kManifestName; }),
               tree.end());
    // Made after the old Manifest is gone, even one from `extra`, and before the new one is added,
    // so it never lists itself.
    const std::string manifest = resource_manifest_text(tree, static_cast<uint32_t>(time(nullptr)));
    tree.push_back({kManifestName, false, std::vector<uint8_t>(manifest.begin(), manifest.end())});
    write_tar(out, tree);
}

void pack_archive(const std::string& source, const std::string& out, Compression compression,
                  uint8_t window_sz2, uint8_t lookahead_sz2) {
    // The tar is first written beside the result, read back and deleted. `out` is not written
    // until compression has succeeded, and a compression error leaves no temporary tar behind.
    const std::string plain = out + ".tmp";
    write_tar(plain, read_tree(source), true);
    std::vector<uint8_t> data = read_file(plain);
    fs::remove(plain);
    // The window and lookahead sizes matter for heatshrink only; with neither compression chosen,
    // the tar is written as it is.
    if (compression == Compression::Gzip)
        data = gzip_compress(data);
    else if (compression == Compression::Heatshrink)
        data = heatshrink_compress(data, window_sz2, lookahead_sz2);
    write_file(out, data);
}

namespace {

// What the file callback of a read sees: the run, the archive (for its read position) and
// the progress line, and whether entries are only listed.
struct ReadWalk {
    ArchiveRun* run;
    TarArchive* archive;
    tool::Progress* progress;
    bool list_only;
};

// Called for each entry during an unpack. The result decides whether it is written out: true when
// extracting, false when only listing.
bool on_entry(const char* name, bool is_directory, void* context) {
    sim::HostAllocScope host;
    ReadWalk& walk = *static_cast<ReadWalk*>(context);
    if (walk.list_only) {
        // Folders are listed with one trailing slash, whether or not the archive's name has it.
        // Testing name[0] first keeps an empty name from reading before the string.
        walk.run->entries.push_back(
            std::string(name) +
            (is_directory && name[0] && name[strlen(name) - 1] != '/' ? "/" : ""));
    }
    // The read position is a request to the storage service: asked for only when the
    // line is about to be drawn.
    uint32_t processed = 0;
    if (walk.progress->due() &&
        tar_archive_get_read_progress(walk.archive, &processed, nullptr))
        walk.progress->set_bytes(processed);
    // Only the file count grows here; bytes are measured by the position in the archive, not by
    // the size of the entries.
    walk.progress->add(is_directory ? 0 : 1, 0);
    return !walk.list_only;
}

// The whole archive has been read once the walk is through.
void read_through(ReadWalk& walk) {
    sim::HostAllocScope host;
    uint32_t total = 0;
    if (tar_archive_get_read_progress(walk.archive, nullptr, &total))
        walk.progress->set_bytes(total);
}

}  // namespace

ArchiveRun list_archive(const std::string& file) {
    // file_size throws for a missing file, so it is asked only for a regular one; on_card then
    // reports the bad path with its own error.
    tool::Progress progress("list", 0, fs::is_regular_file(file) ? fs::file_size(file) : 0);
    return on_card(file, [&](Storage* storage, ArchiveRun& run, const fs::path&) {
        TarArchive* archive = tar_archive_alloc(storage);
        if (tar_archive_open(archive, "/ext/archive", TarOpenModeReadAuto)) {
            // Every entry is named and skipped: nothing is written.
            ReadWalk walk{&run, archive, &progress, true};
            tar_archive_set_file_callback(archive, on_entry, &walk);
            // Listing is an unpack in which on_entry refuses every entry. `walk` lives on this
            // stack frame, so it must outlast this call.
            run.ok = tar_archive_unpack_to(archive, "/ext/out", nullptr);
            if (run.ok)
                read_through(walk);
        }
        tar_archive_free(archive);
    });
}

ArchiveRun extract_archive(const std::string& file, const std::string& dir) {
    tool::Progress progress("extract", 0, fs::is_regular_file(file) ? fs::file_size(file) : 0);
    // Made absolute so that a bare name such as "out" still has a parent folder, in which the
    // temporary card can be placed.
    const fs::path target = fs::absolute(dir).lexically_normal();
    std::error_code ec;
    // A folder that is not there yet takes the result by a rename, without a copy.
    const bool fresh = !fs::exists(target, ec);
    // An error here is not reported: if the parent is unusable, on_card falls back to /tmp.
    fs::create_directories(target.parent_path(), ec);
    ArchiveRun result = on_card(
        file,
        [&](Storage* storage, ArchiveRun& run, const fs::path& card) {
            TarArchive* archive = tar_archive_alloc(storage);
            ReadWalk walk{&run, archive, &progress, false};
            tar_archive_set_file_callback(archive, on_entry, &walk);
            // Each step needs the one before it, and the chain stops at the first failure.
            run.ok = tar_archive_open(archive, "/ext/archive", TarOpenModeReadAuto) &&
                     storage_simply_mkdir(storage, "/ext/out") &&
                     tar_archive_unpack_to(archive, "/ext/out", nullptr);
            if (run.ok)
                read_through(walk);
            tar_archive_free(archive);
            sim::HostAllocScope host;
            // What was extracted goes to the host folder, even after a failure.
            const fs::path out = card / "ext" / "out";
            // An existing target is merged by the copy below instead. The rename can also fail,
            // for instance when the card ended up in /tmp on another file system, and then the
            // copy takes over.
            if (fresh && fs::is_directory(out)) {
                std::error_code moved;
                fs::rename(out, target, moved);
                if (!moved)
                    return;
            }
            std::error_code copied;
            fs::create_directories(target, copied);
            // Files of the same name are overwritten, and other files already in the target stay.
            if (fs::is_directory(out))
                fs::copy(out, target,
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                         copied);
            // An unpack that went well still counts as failed when its result did not reach the
            // target.
            if (copied)
                run.ok = false;
        },
        target.parent_path());
    return result;
}

}  // namespace pack
