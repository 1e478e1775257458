#pragma once
// Package folders and staging them on a card directory.

#include <cstdint>
#include <string>

#include <package_writer.h>

namespace pack {

struct PackageInputs {
    std::string updater;  // updater image, required
    std::string dfu;      // main firmware DfuSe file
    std::string sil_fw;   // co-processor firmware image
    std::string sil_radio_fw;
    std::string resources;  // resources archive
    // The updater's own card assets (images, animations, fonts) go into the resources archive
    // too, from this tree ("" for the one built beside the tool), unless left out.
    std::string assets;
    bool no_assets = false;
    std::string name;
    uint8_t target = 0;
    uint32_t security_flags = 0;
};

/** Copies the inputs into `out_dir` and writes its "manifest.json" with every key. */
void create_package(const std::string& out_dir, const PackageInputs& inputs);

using SessionParts = package::SessionParts;

/** Parses a comma-separated list of "firmware", "917", "radio", "resources" (or "all"). */
SessionParts parse_parts(const std::string& list);

/** Copies the package folder to /ext/`name` of the card (a directory holding ext/ and bkp/, or a
 *  card image, written through the storage service) and writes the pointer and session files. */
void stage_package(const std::string& package_dir, const std::string& card, const std::string& name,
                   const SessionParts& parts);

}  // namespace pack
