#pragma once
// Consistency check of an exFAT volume on the card: boot region checksum, up-case table
// size and checksum, directory entry-set checksums, cluster chains against the allocation
// bitmap, and sizes.

#include <string>
#include <vector>

#include "card_image.h"

namespace vastrel_card {

/** The problems found on the volume of `root` ("/ext" or "/bkp"), each naming the entry;
 *  empty when the volume is consistent. */
std::vector<std::string> check_volume(CardImage& card, const std::string& root);

}  // namespace vastrel_card
