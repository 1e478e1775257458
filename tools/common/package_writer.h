#pragma once
// The files of an update package and of a staged card, written one way for vastrel-pack and for
// the tests that build packages by hand: the manifest, the pointer file and the session file.

#include <cstdint>
#include <optional>
#include <string>

namespace package {

constexpr const char* kManifestName = "manifest.json";
/** Where the device looks for the staged package, on the card. */
constexpr const char* kPointerFile = ".sys_update.txt";
constexpr const char* kSessionFile = ".update_session.json";

/** The manifest's keys; a key left empty is not written. */
struct Manifest {
    int version = 1;
    int target = 0;
    uint32_t updater_stage_crc32 = 0;
    std::optional<std::string> updater_stage = {};
    std::optional<std::string> updater_resources = {};
    std::optional<std::string> updater_sil_fw = {};
    std::optional<std::string> updater_sil_radio_fw = {};
    std::optional<std::string> updater_dfu = {};
    std::optional<std::string> update_name = {};
    std::optional<uint32_t> security_flags = {};
};

/** The manifest as the device reads it: a JSON object, tab-indented, ending in a line end. */
std::string manifest_json(const Manifest& manifest);

/** The parts of a package the session file asks the device to install. */
struct SessionParts {
    bool firmware = true;
    bool sil_fw = true;
    bool sil_radio_fw = true;
    bool resources = true;
};

std::string session_json(const SessionParts& parts);

/** The pointer file's content for a package in /ext/`folder`: taken verbatim, no line end. */
std::string pointer_text(const std::string& folder);

}  // namespace package
