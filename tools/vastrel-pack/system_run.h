#pragma once
// The system's own code run in-process: a fresh simulated board in virtual time with just
// the services a command needs, its log kept back unless asked for.

#include <functional>
#include <string>

struct Storage;

namespace pack {

/** Whether the system's log goes to standard error while it runs (-v). Off by default; a
 *  crash still prints the whole log, its report included. */
void system_log_set_verbose(bool verbose);
bool system_log_verbose();

/** Which services a run starts. Storage alone publishes a power record without a service
 *  behind it: its event hub stays silent, so the storage service's shutdown subscription is
 *  there and never fires. */
enum class Services { Storage, StorageAndPower };

/** Runs `body` on a fresh board whose card is `card` (a directory holding ext/ and bkp/, or
 *  a card image), with `services` started and the storage record open. The board's heap is
 *  gone when this returns: keep results in host memory declared outside `body`. */
void system_run(const std::string& card, Services services,
                const std::function<void(Storage*)>& body);

}  // namespace pack
