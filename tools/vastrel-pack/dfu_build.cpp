/*
 * Turns firmware inputs into a DfuSe file by way of Segment lists. Inputs are read into address
 * and data pairs, whatever their format; make_elements then sorts and merges them into
 * page-aligned elements, check_elements_in_flash tests their range, and make_dfuse wraps them as
 * one target. The later two steps rely on make_elements having run, because it removes empty
 * segments and overlaps. Problems are thrown as Error with the input's name, or "input" and
 * "output" once segments from several sources may be mixed.
 */
#include "dfu_build.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dfuse_writer.h>
#include <vorn_hal/vorn_hal_flash.h>

#include "pack_error.h"

namespace pack {

namespace {

constexpr uint32_t kPageSize = 8192;

// Takes 64 bits because an exclusive end can be 0x100000000, one past the largest address.
std::string hex32(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Base 0 lets the prefix choose: "0x08000000" is hexadecimal, "4096" decimal, and a leading 0
// alone means octal, so "010" is 8. `used` has to cover the whole text, which refuses "0x0800zz";
// after an exception it is 0 and fails the same test.
uint32_t parse_address(const std::string& name, const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || value > UINT32_MAX)
        throw Error(name, "bad address '" + text + "' (expected FILE.bin@0xADDRESS)");
    return static_cast<uint32_t>(value);
}

// `at` counts characters from the start of the line, and `line` serves only the messages. A record
// with an odd number of digits fails here, as its last pair is incomplete.
uint8_t hex_byte(const std::string& name, size_t line, const std::string& text, size_t at) {
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw Error(name, "line " + std::to_string(line) + ": not a hex digit");
    };
    if (at + 2 > text.size())
        throw Error(name, "line " + std::to_string(line) + ": record too short");
    return static_cast<uint8_t>(digit(text[at]) << 4 | digit(text[at + 1]));
}

// One body for the 32-bit and 64-bit layouts, whose fields share names but not widths. Headers are
// copied out with memcpy because their place in the byte vector need not be aligned for the
// struct.
template <typename Ehdr, typename Phdr>
std::vector<Segment> elf_segments(const std::string& name, const std::vector<uint8_t>& image) {
    if (image.size() < sizeof(Ehdr))
        throw Error(name, "truncated ELF header");
    Ehdr header;
    memcpy(&header, image.data(), sizeof(header));
    // Fields are used as stored, with no byte swapping.
    if (header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw Error(name, "not a little-endian ELF file");
    // The loop below steps by sizeof(Phdr), so a different entry size would make it read headers
    // from wrong offsets.
    if (header.e_phentsize != sizeof(Phdr))
        throw Error(name, "unexpected program header size");
    std::vector<Segment> segments;
    for (unsigned i = 0; i < header.e_phnum; i++) {
        const uint64_t at = uint64_t{header.e_phoff} + uint64_t{i} * sizeof(Phdr);
        if (at + sizeof(Phdr) > image.size())
            throw Error(name, "program header " + std::to_string(i) + " lies outside the file");
        Phdr ph;
        memcpy(&ph, image.data() + at, sizeof(ph));
        // A segment without file bytes, such as one holding only zero-initialised data, has
        // nothing to put in flash. Where memory size exceeds file size, just the file bytes are
        // taken.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;
        if (uint64_t{ph.p_offset} + ph.p_filesz > image.size())
            throw Error(name, "load segment " + std::to_string(i) + " lies outside the file");
        if (uint64_t{ph.p_paddr} + ph.p_filesz > uint64_t{UINT32_MAX} + 1)
            throw Error(name, "load segment " + std::to_string(i) + " at " + hex32(ph.p_paddr) +
                                  " is beyond 32-bit addresses");
        Segment s;
        // The physical address is where the data is stored; for initialised variables it is their
        // place in flash, while the virtual address is in RAM.
        s.address = static_cast<uint32_t>(ph.p_paddr);
        s.data.assign(image.begin() + static_cast<long>(ph.p_offset),
                      image.begin() + static_cast<long>(ph.p_offset + ph.p_filesz));
        segments.push_back(std::move(s));
    }
    return segments;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path, "cannot be read");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out)
        throw Error(path, "cannot be written");
}

// Each record is ':' followed by hex pairs: byte count, 16-bit offset, type, data, checksum.
// Segments come out in file order, and may be unsorted or empty; make_elements deals with both.
std::vector<Segment> parse_intel_hex(const std::string& name, const std::string& text) {
    std::vector<Segment> segments;
    std::istringstream lines(text);
    std::string line;
    uint32_t base = 0;
    size_t number = 0;
    bool ended = false;
    while (std::getline(lines, line)) {
        number++;
        // Trimmed first, or a CRLF ending would be taken for a hex digit.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(number);
        if (ended)
            throw Error(name, where + ": data after the end-of-file record");
        if (line[0] != ':')
            throw Error(name, where + ": a record must start with ':'");
        std::vector<uint8_t> bytes;
        for (size_t at = 1; at < line.size(); at += 2)
            bytes.push_back(hex_byte(name, number, line, at));
        // Five bytes surround the data: count, two of offset, type and checksum. Testing for five
        // first also makes the fixed positions read below valid.
        if (bytes.size() < 5 || bytes.size() != 5u + bytes[0])
            throw Error(name, where + ": record length does not match its byte count");
        // The checksum makes the sum of the whole record 0 modulo 256. For ":00000001FF" it is
        // 0x01 + 0xFF = 0x100, which leaves 0 in a byte.
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0)
            throw Error(name, where + ": checksum mismatch");
        const uint8_t count = bytes[0];
        const uint16_t offset = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
        const uint8_t type = bytes[3];
        const uint8_t* data = bytes.data() + 4;
        switch (type) {
            case 0x00: {
                const uint32_t address = base + offset;
                // Compares absolute addresses, so a run of data continues in the same segment
                // across a change of base. A gap or a step backwards starts a new one.
                if (!segments.empty() &&
                    segments.back().address + segments.back().data.size() == address) {
                    segments.back().data.insert(segments.back().data.end(), data, data + count);
                } else {
                    segments.push_back({address, std::vector<uint8_t>(data, data + count)});
                }
                break;
            }
            case 0x01:
                ended = true;
                break;
            case 0x02:
            case 0x04:
                if (count != 2)
                    throw Error(name, where + ": address record must hold 2 bytes");
                // Type 0x02 gives a base in units of 16 bytes, type 0x04 the upper half of the
                // address: 0x0800 becomes 0x8000 with the first and 0x08000000 with the second. It
                // holds until the next address record.
                base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
                break;
            case 0x03:
            case 0x05:
                break;  // start address: not part of the image
            default:
                throw Error(name, where + ": unknown record type " + std::to_string(type));
        }
    }
    // A file cut off between two records would otherwise pass as a shorter image.
    if (!ended)
        throw Error(name, "no end-of-file record");
    return segments;
}

// The length test covers the identification bytes, so the class can be read before the size of the
// full header is known.
std::vector<Segment> parse_elf(const std::string& name, const std::vector<uint8_t>& image) {
    if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        throw Error(name, "not an ELF file");
    if (image[EI_CLASS] == ELFCLASS32)
        return elf_segments<Elf32_Ehdr, Elf32_Phdr>(name, image);
    if (image[EI_CLASS] == ELFCLASS64)
        return elf_segments<Elf64_Ehdr, Elf64_Phdr>(name, image);
    throw Error(name, "unknown ELF class");
}

// An '@' anywhere selects the raw form, whatever the file contains, and the last one splits it, so
// the path itself may include others. Without it the format is told from the first bytes, not the
// extension.
std::vector<Segment> read_input(const std::string& input) {
    const size_t at = input.rfind('@');
    if (at != std::string::npos) {
        const std::string path = input.substr(0, at);
        const uint32_t address = parse_address(input, input.substr(at + 1));
        std::vector<uint8_t> data = read_file(path);
        // The end is exclusive, so data may reach exactly 4 GiB: 256 bytes at 0xFFFFFF00 are
        // accepted, 257 are not.
        if (uint64_t{address} + data.size() > uint64_t{UINT32_MAX} + 1)
            throw Error(path, "does not fit below 4 GiB at " + hex32(address));
        return {Segment{address, std::move(data)}};
    }
    const std::vector<uint8_t> image = read_file(input);
    if (image.size() >= SELFMAG && memcmp(image.data(), ELFMAG, SELFMAG) == 0)
        return parse_elf(input, image);
    if (!image.empty() && image[0] == ':')
        return parse_intel_hex(input, std::string(image.begin(), image.end()));
    throw Error(input, "neither Intel HEX nor ELF; give a raw binary as FILE.bin@0xADDRESS");
}

std::vector<Segment> make_elements(std::vector<Segment> segments) {
    // An empty segment could become an element without data, whose last address
    // check_elements_in_flash would compute as one below its start.
    std::erase_if(segments, [](const Segment& s) { return s.data.empty(); });
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.address < b.address; });
    std::vector<Segment> elements;
    uint64_t end = 0;  // of the last element's data
    for (Segment& s : segments) {
        // After sorting, comparing with the end of the latest element is enough to find an overlap
        // with any earlier data.
        if (!elements.empty() && s.address < end)
            throw Error("input",
                        "data at " + hex32(s.address) + " overlaps data ending at " + hex32(end));
        const uint32_t page_start = s.address / kPageSize * kPageSize;
        // A page is erased before it is written: ranges sharing one must be one element.
        const bool joins = !elements.empty() && (page_start < end || s.address == end);
        if (!joins)
            elements.push_back({page_start, {}});
        Segment& element = elements.back();
        // Fills the gap inside a joined element, or the lead-in of a new one: data at 0x08004100
        // opens an element at 0x08004000 with 256 bytes of 0xFF. It never shortens, since the
        // address is not below the existing end.
        element.data.resize(s.address - element.address, 0xFF);
        element.data.insert(element.data.end(), s.data.begin(), s.data.end());
        end = uint64_t{element.address} + element.data.size();
    }
    return elements;
}

void check_elements_in_flash(const std::vector<Segment>& elements) {
    const uint64_t base = vorn_hal_flash_get_base();
    // The device skips an element whose end is not below the end of flash, and page numbers
    // of the firmware stage are 8 bits wide.
    const uint64_t end =
        std::min<uint64_t>(vorn_hal_flash_get_free_end_address() - 1, base + 256 * kPageSize);
    for (const Segment& e : elements) {
        // Inclusive, which needs at least one byte of data per element.
        const uint64_t last = uint64_t{e.address} + e.data.size() - 1;
        if (e.address < base || last >= end)
            throw Error("input", "data at " + hex32(e.address) + "-" + hex32(last) +
                                     " lies outside the flash the updater writes (" + hex32(base) +
                                     "-" + hex32(end - 1) + ")");
    }
}

std::vector<uint8_t> make_dfuse(const std::vector<Segment>& elements) {
    uint64_t target_size = 0;
    for (const Segment& e : elements)
        target_size += 8 + e.data.size();
    if (target_size > dfuse::kMaxTargetsSize)
        throw Error("output", "image larger than a DfuSe file can hold");
    dfuse::Target target;
    for (const Segment& e : elements)
        target.push_back({e.address, e.data});
    return dfuse::write({target});
}

}  // namespace pack
