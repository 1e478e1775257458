// A resources archive (plain, gzip or heatshrink tar, recognised from its content) unpacked
// onto the card as the resource stage does. Nothing may land outside the destination folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <toolbox/tar/tar_archive.h>

#include "fuzz_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::clear_ext();
    fuzz::put_ext("pkg/resources.tar", data, size);
    fuzz::run([](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* archive = tar_archive_alloc(storage);
        if (tar_archive_open(archive, "/ext/pkg/resources.tar", TarOpenModeReadAuto))
            tar_archive_unpack_to(archive, "/ext/out", nullptr);
        tar_archive_free(archive);
    });
    // Only the archive itself and what was unpacked into out/ may be on the card.
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::ext_dir())) {
        const auto name = entry.path().filename();
        if (name != "pkg" && name != "out")
            __builtin_trap();
    }
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::ext_dir() + "/pkg"))
        if (entry.path().filename() != "resources.tar")
            __builtin_trap();
    return 0;
}
