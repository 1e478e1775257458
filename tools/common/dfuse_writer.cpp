/*
 * Builds a DfuSe image in memory: an 11-byte prefix, the targets with their elements, then a
 * 16-byte suffix ending in the CRC. Bytes are only appended, except for the image size, which is
 * patched in once the targets are written.
 */
#include "dfuse_writer.h"

#include <toolbox/crc32.h>

namespace dfuse {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Least significant byte first, whatever the host's byte order.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> write(const std::vector<Target>& targets, const Suffix& suffix,
                           const Damage& damage) {
    std::vector<uint8_t> out{'D', 'f', 'u', 'S', 'e', 1};
    put32(out, 0);  // image size, known at the end
    out.push_back(static_cast<uint8_t>(targets.size()));
    for (const Target& elements : targets) {
        uint64_t size = 0;
        for (const Element& e : elements)
            size += 8 + e.data.size();
        const size_t prefix = out.size();
        out.insert(out.end(), {'T', 'a', 'r', 'g', 'e', 't'});
        // Alternate setting, name flag and name stay zero.
        out.resize(prefix + 266, 0);
        put32(out, static_cast<uint32_t>(size));
        put32(out, static_cast<uint32_t>(elements.size()));
        for (const Element& e : elements) {
            put32(out, e.address);
            put32(out, static_cast<uint32_t>(e.data.size()) + e.size_delta);
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
    }
    // Taken before the suffix is added, so it covers prefix and targets: one target with one
    // 4-byte element gives 11 + 274 + 8 + 4 = 297.
    const auto image_size =
        static_cast<uint32_t>(static_cast<int64_t>(out.size()) + damage.image_size_delta);
    for (int i = 0; i < 4; i++)
        out[6 + i] = static_cast<uint8_t>(image_size >> (8 * i));
    put16(out, suffix.device);
    put16(out, suffix.product);
    put16(out, suffix.vendor);
    put16(out, suffix.bcd_dfu);
    out.insert(out.end(), {'U', 'F', 'D', suffix.length});
    // The DFU CRC is the CRC-32 register without its final complement.
    uint32_t crc = ~crc32_calc_buffer(0, out.data(), out.size());
    if (damage.corrupt_crc)
        crc ^= 1;
    put32(out, crc);
    return out;
}

}  // namespace dfuse
