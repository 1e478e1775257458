#pragma once
// The one writer of DfuSe files on the host: vastrel-pack builds its firmware files with it, and
// tests build good and deliberately damaged files with it.

#include <cstdint>
#include <span>
#include <vector>

namespace dfuse {

struct Element {
    uint32_t address = 0;
    std::span<const uint8_t> data;
    /** Added to the declared element size, as a damaged file might. */
    uint32_t size_delta = 0;
};

using Target = std::vector<Element>;

/** The suffix of the device's bootloader by default. */
struct Suffix {
    uint16_t device = 0xFFFF;
    uint16_t product = 0xDF11;
    uint16_t vendor = 0x0483;
    uint16_t bcd_dfu = 0x011A;
    uint8_t length = 16;
};

/** Damage for tests; the default writes a sound file. */
struct Damage {
    int64_t image_size_delta = 0;  // added to the prefix's image size
    bool corrupt_crc = false;      // flips one bit of the stored CRC
};

/** Largest total of element sizes (address and size words included) a DfuSe file can hold. */
constexpr uint64_t kMaxTargetsSize = UINT32_MAX - 11 - 274 - 16;

/** A DfuSe file of `targets` (alternate settings 0, 1, ... unnamed) with `suffix` and the DFU
 *  CRC. The caller keeps the sizes within kMaxTargetsSize. */
std::vector<uint8_t> write(const std::vector<Target>& targets, const Suffix& suffix = {},
                           const Damage& damage = {});

}  // namespace dfuse
