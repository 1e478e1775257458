#include "card_image.h"

#include <sim_harness.h>

#include <cstdio>

#include <storage/storage.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <vorn_hal/sim_board.h>

#include "pack_error.h"

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace pack {

namespace {

void start_service(const char* name, const char* appid, uint32_t stack, VornThreadCallback entry) {
    VornThread* thread = vorn_thread_alloc_service(name, stack, entry, nullptr);
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
}

bool write_entry(Storage* storage, File* file, const CardEntry& entry) {
    if (entry.is_dir)
        return storage_simply_mkdir(storage, entry.card_path.c_str());
    if (!storage_file_open(file, entry.card_path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS))
        return false;
    bool ok = true;
    if (entry.host_path.empty()) {
        ok = storage_file_write(file, entry.content.data(), entry.content.size()) ==
             entry.content.size();
    } else if (FILE* in = fopen(entry.host_path.c_str(), "rb")) {
        char block[4096];
        size_t n;
        while (ok && (n = fread(block, 1, sizeof(block), in)) > 0)
            ok = storage_file_write(file, block, n) == n;
        ok = ok && !ferror(in);
        fclose(in);
    } else {
        ok = false;
    }
    return storage_file_close(file) && ok;
}

}  // namespace

void write_card_image(const std::string& image, const std::string& fresh_dir,
                      const std::vector<CardEntry>& entries) {
    // Plain storage for the outcome: the run's heap is gone when it ends.
    enum { Written, NotMounted, Exists, Failed } outcome = Written;
    const CardEntry* failed = nullptr;
    vorn_sim_harness_run([&] {
        sim::board_config().card_path = image;
        start_service("StorageSrv", "storage", 8192, storage_srv);
        start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        if (storage_sd_status(storage, STORAGE_EXT_PATH_PREFIX) != FSE_OK) {
            outcome = NotMounted;
        } else if (storage_common_stat(storage, fresh_dir.c_str(), nullptr) != FSE_NOT_EXIST) {
            outcome = Exists;
        } else {
            for (const CardEntry& entry : entries) {
                if (!write_entry(storage, file, entry)) {
                    outcome = Failed;
                    failed = &entry;
                    break;
                }
            }
        }
        storage_file_free(file);
        vorn_record_close(RECORD_STORAGE);
    });
    switch (outcome) {
        case Written:
            return;
        case NotMounted:
            throw Error(image, "is not a card image with a usable /ext volume");
        case Exists:
            throw Error(image, fresh_dir + " already exists on the card (choose another --name)");
        case Failed:
            throw Error(image, failed->card_path + " cannot be written" +
                                   (failed->host_path.empty() ? "" : " from " + failed->host_path));
    }
}

}  // namespace pack
