/*
 * Boots the storage service in-process on a card image and creates a list of folders and files
 * there. The work runs inside a callback on the board, which records only an outcome and a pointer
 * to the failing entry; after the run ends, these are turned into an Error on the host side.
 * Entries are written in list order, so a folder has to precede what goes into it, and the first
 * failure stops the rest.
 */
#include "card_image.h"

#include <cstdio>

#include <progress.h>

#include <storage/storage.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_heap.h>

#include "pack_error.h"
#include "system_run.h"

namespace pack {

namespace {

// Runs on a thread of the board: the progress line is host work.
void count(tool::Progress* progress, uint64_t files, uint64_t bytes) {
    if (!progress)
        return;
    sim::HostAllocScope host;
    progress->add(files, bytes);
}

// One File object serves the whole list, so a file opened here is closed before returning, even
// after a failed write. Folders have no contents and are not counted as progress.
bool write_entry(Storage* storage, File* file, const CardEntry& entry, tool::Progress* progress) {
    if (entry.is_dir)
        return storage_simply_mkdir(storage, entry.card_path.c_str());
    if (!storage_file_open(file, entry.card_path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS))
        return false;
    bool ok = true;
    if (entry.host_path.empty()) {
        ok = storage_file_write(file, entry.content.data(), entry.content.size()) ==
             entry.content.size();
        count(progress, 0, entry.content.size());
    } else if (FILE* in = fopen(entry.host_path.c_str(), "rb")) {
        char block[4096];
        size_t n;
        // A short write ends the loop at once. fread returns 0 both at the end of the file and on
        // a read error, hence the ferror check afterwards.
        while (ok && (n = fread(block, 1, sizeof(block), in)) > 0) {
            ok = storage_file_write(file, block, n) == n;
            count(progress, 0, n);
        }
        ok = ok && !ferror(in);
        fclose(in);
    } else {
        ok = false;
    }
    // The close comes first in the expression so that it also runs when `ok` is already false; its
    // own failure makes the entry fail too.
    ok = storage_file_close(file) && ok;
    count(progress, ok ? 1 : 0, 0);
    return ok;
}

}  // namespace

void write_card_image(const std::string& image, const std::string& fresh_dir,
                      const std::vector<CardEntry>& entries, tool::Progress* progress) {
    // Plain storage for the outcome: the run's heap is gone when it ends.
    enum { Written, NotMounted, Exists, Failed } outcome = Written;
    const CardEntry* failed = nullptr;
    system_run(image, Services::Storage, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        if (storage_sd_status(storage, STORAGE_EXT_PATH_PREFIX) != FSE_OK) {
            // Tested before the folder, so that an unusable volume gets its own message. Any stat
            // result except "does not exist" then counts as Exists, and nothing is written.
            outcome = NotMounted;
        } else if (storage_common_stat(storage, fresh_dir.c_str(), nullptr) != FSE_NOT_EXIST) {
            outcome = Exists;
        } else {
            for (const CardEntry& entry : entries) {
                if (!write_entry(storage, file, entry, progress)) {
                    outcome = Failed;
                    // Points into the caller's vector, which outlives the run, so its paths can
                    // still be read for the message.
                    failed = &entry;
                    break;
                }
            }
        }
        storage_file_free(file);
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
