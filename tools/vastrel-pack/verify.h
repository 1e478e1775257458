#pragma once
// Checks a staged card with the updater's own code: the update task's preparation, its
// firmware stage (DfuSe CRC, headers, write and compare) on the simulated board's flash and
// its resources stage (old set removed, archive extracted) on the card.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct VerifyResult {
    bool ok = false;
    uint8_t stage = 0;               // where it failed
    uint8_t percent = 0;             // stage percent at the failure
    std::string status;              // what the device shows: the message, then "#[stage-percent]"
    std::vector<std::string> parts;  // the parts the session selects
    uint32_t elements_written = 0;   // firmware elements programmed and compared
    uint32_t elements_skipped = 0;   // firmware elements outside the flash
    uint64_t bytes_written = 0;
    std::vector<std::string> warnings;  // the update's warning and error log lines
    std::string log;                    // the whole log
};

/** Runs the checks on `card`: a directory holding ext/ and bkp/, or a card image. The
 *  resources stage changes the card it runs on: unless `card_is_scratch`, it runs on a copy
 *  and `card` stays as it was. */
VerifyResult verify_card(const std::string& card, bool card_is_scratch = false);

}  // namespace pack
