// Fuzz entry: the input is an animation file. It is opened with and without the intermediate
// buffer, every section is selected in turn and frames are drawn, with offsets for the cut.
// The storage client here serves the input bytes, so the reader runs exactly as on the card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <storage/storage.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "anim_file.h"
#include "anim_file_i.h"

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_pos;
bool g_open;

struct Names {
    std::vector<std::string> names;
};

bool collect(const AnimFileSection* section, uint32_t, void* context) {
    static_cast<Names*>(context)->names.emplace_back(section->name);
    return true;
}

}  // namespace

extern "C" {

File* storage_file_alloc(Storage* storage) {
    auto* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->storage = storage;
    return file;
}
void storage_file_free(File* file) {
    free(file);
}
bool storage_file_open(File*, const char*, FS_AccessMode, FS_OpenMode) {
    g_pos = 0;
    g_open = true;
    return true;
}
bool storage_file_close(File*) {
    g_open = false;
    return true;
}
size_t storage_file_read(File*, void* buff, size_t to_read) {
    const size_t n = g_pos < g_size ? std::min(to_read, g_size - g_pos) : 0;
    if (n)
        memcpy(buff, g_data + g_pos, n);
    g_pos += n;
    return n;
}
bool storage_file_seek(File*, uint32_t offset, bool from_start) {
    if (!from_start)
        offset += uint32_t(g_pos);
    g_pos = offset < g_size ? offset : g_size;
    return offset <= g_size;
}
uint64_t storage_file_size(File*) {
    return g_size;
}

void vorn_log_print_format(VornLogLevel, const char*, const char*, ...) {}

void __vorn_crash_implementation(const char*) {
    abort();  // a failed check on file input is a finding
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    auto* storage = reinterpret_cast<Storage*>(uintptr_t(1));
    for (int option = 0; option < AnimFileOptionMAX; option++) {
        AnimFile* anim = anim_file_alloc(storage, "/ext/fuzz.anim", AnimFileOption(option));
        if (!anim)
            continue;
        const AnimFileInfo info = anim_file_info(anim);
        const size_t w = option ? 7 : info.width;
        const size_t h = option ? 5 : info.height;
        std::vector<uint32_t> out(w * h + 1);
        anim_file_set_out_buf(anim, w, h, out.data());
        Names sections;
        anim_file_sections_walk(anim->meta.sections, anim->meta.sections_length, collect,
                                &sections);
        const AnimFilePlayFlag flags[] = {AnimFilePlayFlagLoop, AnimFilePlayFlagFinishCurrent,
                                          AnimFilePlayFlagNone};
        unsigned n = 0;
        for (const std::string& name : sections.names) {
            anim_file_set_section(anim, flags[n % 3], name.c_str());
            if (option)
                anim_file_set_offset(anim, float(n % 5) - 2.25f, float(n % 3) - 0.5f);
            for (int i = 0; i < 24; i++)
                anim_file_frame(anim);
            if (++n == 16)
                break;
        }
        anim_file_free(anim);
    }
    return 0;
}

}  // extern "C"
