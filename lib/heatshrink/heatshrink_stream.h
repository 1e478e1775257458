#pragma once
// Whole-buffer heatshrink compression on the host: the packaging tool's encoder loop and the
// tests' streams come from here.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

/** The raw heatshrink stream of `in`; nothing when the window and lookahead are out of range. */
std::optional<std::vector<uint8_t>> heatshrink_stream_encode(std::span<const uint8_t> in,
                                                             uint8_t window, uint8_t lookahead);

/** The same stream behind the package's 7-byte header ("HSDS", version 1, window, lookahead),
 *  as the archive reader expects it. */
std::optional<std::vector<uint8_t>> heatshrink_stream_encode_with_header(
    std::span<const uint8_t> in, uint8_t window, uint8_t lookahead);
