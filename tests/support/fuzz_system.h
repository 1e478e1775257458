#pragma once
// Fuzz targets of parsers that read the card: one running system (the storage service over a
// host card folder) serves every input, so an input costs a few requests, not a start-up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <storage/storage.h>

namespace fuzz {

/** The host folder the card's /ext stands for (the system is started on first use). */
const std::string& ext_dir();

/** Writes `size` bytes as the host file `relative` under /ext. */
void put_ext(const std::string& relative, const uint8_t* data, size_t size);

/** Empties /ext (host calls: run it between inputs, outside `run`). */
void clear_ext();

/** Runs `body` on a thread of the running system (normal priority, 8 KiB declared stack) and
 *  returns when it returns. A crash of the system ends the process as a crash. */
void run(const std::function<void(Storage*)>& body);

}  // namespace fuzz
