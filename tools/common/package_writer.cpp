/*
 * Produces the small text files of an update package as strings: a manifest through cJSON, a set
 * of session flags, and the path that points to the manifest.
 */
#include "package_writer.h"

#include <cjson/cJSON.h>

namespace package {

std::string manifest_json(const Manifest& m) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", m.version);
    cJSON_AddNumberToObject(root, "target", m.target);
    cJSON_AddNumberToObject(root, "updater_stage_crc32", m.updater_stage_crc32);
    // An unset optional leaves its key out altogether, while an empty string is still written.
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            cJSON_AddStringToObject(root, key, value->c_str());
    };
    add("updater_stage", m.updater_stage);
    add("updater_resources", m.updater_resources);
    add("updater_sil_fw", m.updater_sil_fw);
    add("updater_sil_radio_fw", m.updater_sil_radio_fw);
    add("updater_dfu", m.updater_dfu);
    add("update_name", m.update_name);
    if (m.security_flags)
        cJSON_AddNumberToObject(root, "security_flags", *m.security_flags);
    char* text = cJSON_Print(root);
    std::string json = std::string(text) + "\n";
    // The printed text is a separate allocation from the tree, so both need releasing, after the
    // copy into json.
    cJSON_free(text);
    cJSON_Delete(root);
    return json;
}

std::string session_json(const SessionParts& parts) {
    // All four keys are written every time, as true or false.
    auto flag = [](bool on) { return on ? "true" : "false"; };
    return std::string("{\n\t\"do_update_u5_firmware\": ") + flag(parts.firmware) +
           ",\n\t\"do_update_917_firmware\": " + flag(parts.sil_fw) +
           ",\n\t\"do_update_917_radio_stack\": " + flag(parts.sil_radio_fw) +
           ",\n\t\"do_update_resources\": " + flag(parts.resources) + "\n}\n";
}

// The folder goes in without slashes at either end, and no newline follows the path.
std::string pointer_text(const std::string& folder) {
    return "/ext/" + folder + "/" + kManifestName;
}

}  // namespace package
