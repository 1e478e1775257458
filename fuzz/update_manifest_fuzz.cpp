// The package manifest (JSON), from memory and as the update task reads it from the card,
// then the checks the task makes on its paths.
#include <cstddef>
#include <cstdint>

#include <toolbox/update_lib/update_manifest.h>

#include "fuzz_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_ext("pkg/manifest.json", data, size);
    fuzz::run([&](Storage* storage) {
        UpdateManifest* manifest = updater_manifest_alloc();
        if (updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data),
                                              size) &&
            updater_manifest_paths_stay_inside(manifest)) {
            updater_manifest_prefix_paths(manifest, "/ext/pkg");
        }
        updater_manifest_free(manifest);

        manifest = updater_manifest_alloc();
        File* file = storage_file_alloc(storage);
        if (storage_file_open(file, "/ext/pkg/manifest.json", FSAM_READ, FSOM_OPEN_EXISTING) &&
            updater_manifest_init_from_file(manifest, file)) {
            updater_manifest_get_version(manifest);
            updater_manifest_get_target(manifest);
            updater_manifest_paths_stay_inside(manifest);
        }
        storage_file_free(file);
        updater_manifest_free(manifest);
    });
    return 0;
}
