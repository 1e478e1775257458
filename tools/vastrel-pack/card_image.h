#pragma once
// Writing onto a card image through the system's own storage service, run in-process.

#include <string>
#include <vector>

namespace tool {
class Progress;
}

namespace pack {

struct CardEntry {
    std::string card_path;  // "/ext/..."
    bool is_dir = false;
    std::string host_path;  // file contents from here, or
    std::string content;    // from here when host_path is empty
};

/** Creates the entries in order on the card image `image`; throws naming the first entry that
 *  cannot be written. `fresh_dir` must not exist on the card yet. */
void write_card_image(const std::string& image, const std::string& fresh_dir,
                      const std::vector<CardEntry>& entries, tool::Progress* progress = nullptr);

}  // namespace pack
