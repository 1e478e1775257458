/*
 * Checks the on-disk structures of an exFAT volume and returns the problems found as text, an
 * empty list meaning none. It decodes raw sectors itself and takes only the drive number and the
 * volume's first sector from the mounted file system. `run` verifies the boot region, reads the
 * geometry from it, then walks the directories from the root, marking each cluster it meets in
 * `used_`. Last, it compares those marks with the allocation bitmap the walk came across. A bad
 * boot region or root chain ends the check at once, while problems in single entries are collected
 * and the walk goes on.
 */
#include "card_check.h"

#include <cstring>
#include <functional>

#include <diskio.h>

namespace vastrel_card {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
// Deeper folders than any path the device can name: the walk stops there.
constexpr unsigned kMaxDepth = 256;
// Also what `fat_entry` returns when a sector cannot be read: it is no valid cluster number, so
// `fat_chain` stops there.
constexpr uint32_t kBadCluster = 0xFFFFFFF7;

// The little-endian readers build values byte by byte, so neither the host's byte order nor the
// alignment of `p` matters.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t{le32(p + 4)} << 32;
}

// Good for one `run`: the marks and problems gathered are not reset.
class Checker {
public:
    Checker(FATFS* fs, const std::string& root) : fs_(fs), root_(root) {}

    std::vector<std::string> run() {
        uint8_t boot[512];
        if (!read(fs_->volbase, boot))
            return problems_;
        // The fields below are used only once the checksum has confirmed the sector they come
        // from.
        if (!check_boot_region())
            return problems_;
        fat_offset_ = le32(boot + 80);
        heap_offset_ = le32(boot + 88);
        clusters_ = le32(boot + 92);
        uint32_t root_cluster = le32(boot + 96);
        // The sector size is stored as a power of two, and 2^9 is 512. The buffers and offsets in
        // this class depend on that size.
        if (boot[108] != 9)
            return fail(root_ + ": sectors are not 512 bytes");
        // Also a power of two: 3 gives 8 sectors, or clusters of 4096 bytes.
        cluster_sectors_ = 1u << boot[109];
        if (uint64_t{heap_offset_} + uint64_t{clusters_} * cluster_sectors_ > le64(boot + 72))
            fail(root_ + ": cluster heap ends past the volume");
        // Indexed by cluster number. Numbering starts at 2, so the first two slots stay unused.
        used_.assign(clusters_ + 2, false);

        // The root directory has no entry of its own: its chain ends where the FAT says.
        std::vector<uint32_t> chain;
        if (!fat_chain(root_cluster, root_ + "/", chain))
            return problems_;
        claim(chain, root_ + "/");
        walk_directory(chain, root_, true);
        // Must follow the walk, which both finds the bitmap and completes `used_`.
        compare_bitmap();
        return problems_;
    }

private:
    // Returns the whole list so that `run` can report and leave in one statement.
    std::vector<std::string> fail(const std::string& problem) {
        problems_.push_back(problem);
        return problems_;
    }

    bool read(uint32_t sector, uint8_t* buffer) {
        if (disk_read(fs_->pdrv, buffer, sector, 1) == RES_OK)
            return true;
        fail(root_ + ": cannot read sector " + std::to_string(sector));
        return false;
    }

    // Sectors 0-10 of the main boot region against the checksum sector 11.
    bool check_boot_region() {
        uint32_t sum = 0;
        uint8_t sector[512];
        for (uint32_t s = 0; s < 11; ++s) {
            if (!read(fs_->volbase + s, sector))
                return false;
            for (uint32_t i = 0; i < 512; ++i) {
                // The volume flags and the percentage in use change while the volume is in use, so
                // the exFAT checksum leaves them out.
                if (s == 0 && (i == 106 || i == 107 || i == 112))
                    continue;
                // Rotates the sum right by one bit, then adds the byte: a sum of 1 and a byte of 5
                // give 0x80000005.
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sector[i];
            }
        }
        if (!read(fs_->volbase + 11, sector))
            return false;
        // The checksum sector repeats the sum in all of its 128 words, and each must match.
        for (uint32_t i = 0; i < 512; i += 4) {
            if (le32(sector + i) != sum) {
                fail(root_ + ": boot region checksum mismatch");
                return false;
            }
        }
        return true;
    }

    // Entries take 4 bytes, 128 to a sector: cluster 300 is entry 44 of the FAT's sector 2. The
    // last sector read is kept, so following neighbouring clusters does not read it again.
    uint32_t fat_entry(uint32_t cluster) {
        uint32_t sector = fs_->volbase + fat_offset_ + cluster / 128;
        if (sector != fat_sector_) {
            if (!read(sector, fat_buffer_))
                return kBadCluster;
            fat_sector_ = sector;
        }
        return le32(fat_buffer_ + (cluster % 128) * 4);
    }

    bool valid_cluster(uint32_t cluster) const { return cluster >= 2 && cluster < clusters_ + 2; }

    bool fat_chain(uint32_t first, const std::string& name, std::vector<uint32_t>& chain) {
        for (uint32_t c = first; c != kEndOfChain; c = fat_entry(c)) {
            // The size limit ends a chain that loops back on itself, which would otherwise never
            // reach its end mark.
            if (!valid_cluster(c) || chain.size() > clusters_) {
                fail(name + ": broken cluster chain at cluster " + std::to_string(c));
                return false;
            }
            chain.push_back(c);
        }
        return true;
    }

    // False when a cluster already belongs to something else.
    bool claim(const std::vector<uint32_t>& chain, const std::string& name) {
        bool all_new = true;
        for (uint32_t c : chain) {
            if (used_[c]) {
                fail(name + ": cluster " + std::to_string(c) + " is used twice");
                all_new = false;
                // Goes on after a clash, so that every shared cluster is reported and the rest of
                // the chain is still marked.
                continue;
            }
            used_[c] = true;
        }
        return all_new;
    }

    // The clusters of an allocation: contiguous, or chained through the FAT.
    bool allocation(uint32_t first, uint64_t length, bool contiguous, const std::string& name,
                    std::vector<uint32_t>& chain) {
        uint64_t cluster_bytes = uint64_t{cluster_sectors_} * 512;
        // Rounds up: with clusters of 4096 bytes, a length of 4097 needs 2.
        uint64_t needed = (length + cluster_bytes - 1) / cluster_bytes;
        // Cluster 0 means nothing is allocated, which is right only for an empty file.
        if (first == 0) {
            if (length != 0)
                fail(name + ": has a size but no clusters");
            return length == 0;
        }
        if (contiguous) {
            // Compares in 64 bits, so that the sum does not wrap at 32. The end is exclusive: with
            // 100 clusters it may be 102, as the last valid number is 101.
            if (!valid_cluster(first) || first + needed > uint64_t{clusters_} + 2) {
                fail(name + ": clusters lie outside the volume");
                return false;
            }
            for (uint64_t i = 0; i < needed; ++i)
                chain.push_back(static_cast<uint32_t>(first + i));
        } else if (!fat_chain(first, name, chain)) {
            return false;
        }
        // Only a chain from the FAT can differ here; a contiguous run was built to the needed
        // count.
        if (chain.size() != needed) {
            fail(name + ": size " + std::to_string(length) + " needs " + std::to_string(needed) +
                 " clusters, the chain has " + std::to_string(chain.size()));
            return false;
        }
        return true;
    }

    // Loads the whole chain into memory in chain order, including the unused tail of the last
    // cluster. The heap begins with cluster 2, hence the subtraction.
    bool read_clusters(const std::vector<uint32_t>& chain, std::vector<uint8_t>& data) {
        data.resize(chain.size() * cluster_sectors_ * 512);
        size_t at = 0;
        for (uint32_t c : chain)
            for (uint32_t s = 0; s < cluster_sectors_; ++s, at += 512)
                if (!read(fs_->volbase + heap_offset_ + (c - 2) * cluster_sectors_ + s,
                          data.data() + at))
                    return false;
        return true;
    }

    static std::string entry_name(const uint8_t* sets, uint32_t count, uint8_t length) {
        std::string out;
        for (uint32_t e = 2; e <= count && out.size() < length * 4u; ++e) {
            // Entry 0 is the file entry and entry 1 the stream extension, so name entries start at
            // 2, each with up to 15 UTF-16 units.
            const uint8_t* entry = sets + e * 32;
            if (entry[0] != 0xC1)
                break;
            for (int i = 0; i < 15 && length > 0; ++i, --length) {
                uint32_t u = le16(entry + 2 + i * 2);
                if (u < 0x80) {
                    out += static_cast<char>(u);
                } else if (u < 0x800) {
                    // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
                    out += static_cast<char>(0xC0 | u >> 6);
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | u >> 12);
                    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                }
            }
        }
        return out;
    }

    // Visits the 32-byte entries of one directory and calls itself for each subdirectory. Clusters
    // are claimed before descending, so a directory is entered only if nothing else owns them.
    void walk_directory(const std::vector<uint32_t>& chain, const std::string& path, bool is_root,
                        unsigned depth = 0) {
        std::vector<uint8_t> data;
        if (!read_clusters(chain, data))
            return;
        size_t entries = data.size() / 32;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* entry = data.data() + i * 32;
            uint8_t type = entry[0];
            if (type == 0x00)
                break;  // end of directory
            if (!(type & 0x80))
                continue;  // unused entry
            if (is_root && (type == 0x81 || type == 0x82)) {
                // Allocation bitmap and up-case table: contiguous, in the cluster heap.
                std::vector<uint32_t> clusters;
                std::string what =
                    path + (type == 0x81 ? ": allocation bitmap" : ": up-case table");
                const uint64_t length = le64(entry + 24);
                // Up to one 16-bit unit for every 16-bit character.
                if (type == 0x82 && (length == 0 || length % 2 || length > 0x20000)) {
                    fail(what + ": invalid size " + std::to_string(length));
                    continue;
                }
                if (allocation(le32(entry + 20), length, true, what, clusters)) {
                    claim(clusters, what);
                    if (type == 0x81) {
                        // Kept for `compare_bitmap`, which needs the marks of the complete walk.
                        bitmap_ = clusters;
                        bitmap_length_ = length;
                    } else {
                        check_upcase(clusters, length, le32(entry + 4), what);
                    }
                }
                continue;
            }
            if (type != 0x85)
                continue;  // label, GUID and vendor entries own nothing
            uint32_t count = entry[1];
            // `count` leaves out the file entry itself: a set at entry 10 with a count of 2 covers
            // entries 10 to 12. Two is the least, for the stream extension and one name entry.
            if (count < 2 || i + count >= entries) {
                fail(path + ": entry set at offset " + std::to_string(i * 32) + " is cut short");
                // Moves on by a single entry, because the count cannot be relied on to find the
                // next set.
                continue;
            }
            const uint8_t* stream = entry + 32;
            std::string name = path + "/" + entry_name(entry, count, stream[3]);
            uint16_t sum = 0;
            for (uint32_t b = 0; b < (count + 1) * 32; ++b) {
                // These two bytes hold the stored checksum itself.
                if (b == 2 || b == 3)
                    continue;
                sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + entry[b]);
            }
            // The set is still examined after a mismatch, so that its clusters are claimed and do
            // not also show up as leaked.
            if (sum != le16(entry + 2))
                fail(name + ": entry set checksum mismatch");
            if (stream[0] != 0xC0) {
                fail(name + ": no stream extension entry");
                i += count;
                continue;
            }
            uint64_t valid = le64(stream + 8);
            uint64_t length = le64(stream + 24);
            // The valid length says how much of the file has been written, so it can be at most
            // the size.
            if (valid > length)
                fail(name + ": valid data length beyond the size");
            // 0x10 is the directory attribute.
            bool is_dir = le16(entry + 4) & 0x10;
            std::vector<uint32_t> clusters;
            // A folder sharing clusters with another (its own parent, say) is not walked: it
            // would lead the walk round in a circle.
            if (allocation(le32(stream + 20), length, stream[1] & 0x02, name, clusters) &&
                claim(clusters, name) && is_dir && !clusters.empty()) {
                // Bounds the recursion, as each level holds its directory's data in memory.
                if (depth >= kMaxDepth)
                    fail(name + ": folders nested deeper than " + std::to_string(kMaxDepth));
                else
                    walk_directory(clusters, name, false, depth + 1);
            }
            // Together with the loop's own step this lands on the entry after the set.
            i += count;
        }
    }

    // The table's checksum covers its bytes up to its size: names are compared through it.
    void check_upcase(const std::vector<uint32_t>& clusters, uint64_t length, uint32_t expected,
                      const std::string& what) {
        std::vector<uint8_t> data;
        if (!read_clusters(clusters, data))
            return;
        uint32_t sum = 0;
        // Stops at the table's size: the rest of its last cluster is not part of the sum.
        for (uint64_t i = 0; i < length; ++i)
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
        if (sum != expected)
            fail(what + ": checksum mismatch");
    }

    void compare_bitmap() {
        if (bitmap_.empty()) {
            fail(root_ + ": no allocation bitmap");
            return;
        }
        if (bitmap_length_ * 8 < clusters_)
            fail(root_ + ": allocation bitmap too short");
        std::vector<uint8_t> bits;
        if (!read_clusters(bitmap_, bits))
            return;
        uint32_t leaked = 0;
        for (uint32_t c = 2; c < clusters_ + 2; ++c) {
            // Bit 0 stands for cluster 2, so cluster 13 is bit 3 of byte 1.
            bool set = bits[(c - 2) / 8] >> ((c - 2) % 8) & 1;
            if (used_[c] && !set)
                fail(root_ + ": cluster " + std::to_string(c) + " in use but free in the bitmap");
            // Counted rather than listed, since one lost file can leave thousands of such
            // clusters.
            if (!used_[c] && set)
                leaked++;
        }
        if (leaked)
            fail(root_ + ": " + std::to_string(leaked) +
                 " clusters marked in the bitmap but used by no entry");
    }

    FATFS* fs_;
    std::string root_;
    std::vector<std::string> problems_;
    uint32_t fat_offset_ = 0;
    uint32_t heap_offset_ = 0;
    uint32_t clusters_ = 0;
    uint32_t cluster_sectors_ = 1;
    std::vector<bool> used_;
    // Stays empty until the root directory yields a usable bitmap entry, which is how
    // `compare_bitmap` notices a missing one.
    std::vector<uint32_t> bitmap_;
    uint64_t bitmap_length_ = 0;
    // Stands for no sector loaded yet, so the first lookup reads from the disk.
    uint32_t fat_sector_ = UINT32_MAX;
    uint8_t fat_buffer_[512];
};

}  // namespace

// Any other file system type gives a single problem and no further checks.
std::vector<std::string> check_volume(CardImage& card, const std::string& root) {
    FATFS* fs = card.volume(root);
    if (fs->fs_type != FS_EXFAT)
        return {root + ": not an exFAT volume"};
    return Checker(fs, root).run();
}

}  // namespace vastrel_card
