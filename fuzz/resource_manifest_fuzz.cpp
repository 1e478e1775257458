// The resource Manifest on the card, walked forwards to its end and back to its start, as the
// resource stage removes the previous set.
#include <cstddef>
#include <cstdint>

#include <toolbox/update_lib/resources/resource_manifest.h>

#include "fuzz_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_ext("Manifest", data, size);
    fuzz::run([size](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
            // Every entry takes at least one byte of the file.
            size_t forwards = 0;
            while (resource_manifest_reader_next(reader))
                if (++forwards > size)
                    __builtin_trap();
            size_t backwards = 0;
            while (resource_manifest_reader_previous(reader))
                if (++backwards > size)
                    __builtin_trap();
            resource_manifest_rewind(reader);
            resource_manifest_reader_next(reader);
        }
        resource_manifest_reader_free(reader);
    });
    return 0;
}
