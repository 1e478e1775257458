#pragma once
// Resources archives: building them from a folder or a tar (with the resource Manifest the
// next update cleans up with), compressing them, and reading any archive with the device's
// own extraction code.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

/** One entry of a resources tree, its path relative to the tree's root. */
struct TreeEntry {
    std::string path;
    bool directory = false;
    std::vector<uint8_t> data;
};

/** The folders and regular files of a folder or a tar archive, each folder before its
 *  contents; anything else is left out. */
std::vector<TreeEntry> read_tree(const std::string& dir_or_tar);

/** The Manifest of a tree: version, timestamp, then a D line per folder and an F line (MD5,
 *  size, path) per file, in tree order. */
std::string resource_manifest_text(const std::vector<TreeEntry>& tree, uint32_t timestamp);

/** Writes `tree` as a plain ustar archive. */
void write_tar(const std::string& out, const std::vector<TreeEntry>& tree,
               bool show_progress = false);

/** The package's resources archive: `source`'s tree with a fresh "Manifest" at its root, and
 *  the entries of `extra` that `source` does not hold itself. */
void write_resources_archive(const std::string& source, const std::string& out,
                             const std::vector<TreeEntry>& extra = {});

enum class Compression { Plain, Gzip, Heatshrink };

/** Packs `source` (a folder or a tar) as a tar, compressed as asked; heatshrink output starts
 *  with the 7-byte "HSDS" header. */
void pack_archive(const std::string& source, const std::string& out, Compression compression,
                  uint8_t window_sz2 = 0, uint8_t lookahead_sz2 = 0);

/** Lowercase hexadecimal MD5 digest. */
std::string md5_hex(const uint8_t* data, size_t size);

struct ArchiveRun {
    bool ok = false;
    std::vector<std::string> entries;  // names as the device sees them, folders ending in "/"
    std::string log;
};

/** Opens `file` as the device does (format recognised from its content) and lists its
 *  entries. */
ArchiveRun list_archive(const std::string& file);

/** Unpacks `file` into the host folder `dir` with the device's code. */
ArchiveRun extract_archive(const std::string& file, const std::string& dir);

}  // namespace pack
