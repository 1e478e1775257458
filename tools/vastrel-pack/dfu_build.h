#pragma once
// DfuSe files from firmware inputs: raw binaries at an address, Intel HEX and ELF load
// segments.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

/** Reads one input: "FILE.bin@0xADDR", an Intel HEX file or an ELF file. */
std::vector<Segment> read_input(const std::string& input);

std::vector<Segment> parse_intel_hex(const std::string& name, const std::string& text);
std::vector<Segment> parse_elf(const std::string& name, const std::vector<uint8_t>& image);

/** One element per contiguous range, each starting on a flash page; ranges that touch or share
 *  a page become one element with the gap erased (0xFF). Overlapping data is an error. */
std::vector<Segment> make_elements(std::vector<Segment> segments);

/** Throws unless every element lies in the flash the updater programs: from the flash base,
 *  below the end of flash and within the first 256 pages the firmware stage can reach. */
void check_elements_in_flash(const std::vector<Segment>& elements);

/** A DfuSe file of one target holding `elements`, with the suffix of the device's bootloader
 *  (vendor 0x0483, product 0xDF11, device 0xFFFF, DFU 0x011A) and the DFU CRC. */
std::vector<uint8_t> make_dfuse(const std::vector<Segment>& elements);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace pack
