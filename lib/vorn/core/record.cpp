/*
 * Maps names to published objects and lets threads wait until a name appears. Whichever of open
 * and create comes first makes the entry; create then stores the object and raises the ready flag,
 * which wakes the openers. One mutex guards the map and the counters, but it is not held while an
 * opener waits. The init function must run before any other call.
 */
#include "record.h"

#include <string>
#include <unordered_map>

#include "check.h"
#include "event_flag.h"
#include "kernel.h"
#include "mutex.h"
#include "thread.h"

namespace {

struct VornRecordData {
    VornThreadId owner;
    VornEventFlag* flags;
    void* data;
    uint16_t holders_count;
    uint16_t pending_count;
    // Openers currently inside the open call; holders_count takes over once they have the object.
    uint16_t waiting_count;
};

struct VornRecord {
    VornMutex* mutex;
    std::unordered_map<std::string, VornRecordData> records;
};

VornRecord* vorn_record = nullptr;

class RegistryLock {
public:
    RegistryLock() {
        vorn_check(vorn_mutex_acquire(vorn_record->mutex, VornWaitForever) == VornStatusOk);
    }
    ~RegistryLock() { vorn_check(vorn_mutex_release(vorn_record->mutex) == VornStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// With the registry locked.
VornRecordData& record_get_or_create(const char* name) {
    // The map stores its own copy of the name, so the caller's string may change afterwards.
    auto [entry, created] = vorn_record->records.try_emplace(name);
    if (created)
        entry->second = {nullptr, vorn_event_flag_alloc(), nullptr, 0, 0, 0};
    return entry->second;
}

void check_ready(const char* name) {
    vorn_check(vorn_record);
    vorn_check(name);
}

}  // namespace

extern "C" {

void vorn_record_init(void) {
    vorn_record = new VornRecord{};
    vorn_record->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
}

void vorn_record_create(const char* name, void* data) {
    check_ready(name);
    // Null marks an unpublished record, so it cannot be published as an object.
    vorn_check(data);
    RegistryLock lock;
    VornRecordData& record = record_get_or_create(name);
    vorn_check(!record.owner && !record.data && record.pending_count == 0);
    record.owner = vorn_thread_get_current_id();
    record.data = data;
    // Raised after the data is stored, so a woken opener finds it.
    vorn_event_flag_set(record.flags, VornRecordFlagReady);
}

void* vorn_record_open(const char* name) {
    return vorn_record_open_ex(name, VornWaitForever);
}

void* vorn_record_open_ex(const char* name, uint32_t timeout) {
    check_ready(name);
    uint32_t start = vorn_get_tick();
    VornRecordData* record;
    {
        RegistryLock lock;
        // The pointer stays usable after unlocking: unordered_map keeps elements in place when it
        // grows, and no entry is erased here.
        record = &record_get_or_create(name);
        vorn_check(record->waiting_count < UINT16_MAX);
        ++record->waiting_count;
    }

    void* result = nullptr;
    for (;;) {
        uint32_t remaining = VornWaitForever;
        if (timeout != VornWaitForever) {
            // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10
            // gives 0x20. With timeout 50 and 20 ticks gone, 30 remain.
            uint32_t elapsed = vorn_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
        // NoClear leaves the flag up, so one publish serves all present and later openers.
        uint32_t flags =
            vorn_event_flag_wait(record->flags, VornRecordFlagReady, VornFlagNoClear, remaining);
        if (flags & VornFlagError) {
            if (remaining == VornWaitForever)
                vorn_crash(nullptr);
            // Running out of time is the only failure accepted, and its code depends on whether
            // the call could wait at all.
            vorn_check((remaining > 0 && flags == VornFlagErrorTimeout) ||
                       (remaining == 0 && flags == VornFlagErrorResource));
            break;
        }
        {
            RegistryLock lock;
            if (record->data) {
                vorn_check(record->holders_count < UINT16_MAX);
                ++record->holders_count;
                result = record->data;
            }
        }
        if (result)
            break;
    }

    RegistryLock lock;
    if (record->waiting_count == 0)
        vorn_crash("Waiting count mismatch");
    --record->waiting_count;
    return result;
}

void vorn_record_close(const char* name) {
    check_ready(name);
    RegistryLock lock;
    auto entry = vorn_record->records.find(name);
    vorn_check(entry != vorn_record->records.end());
    VornRecordData& record = entry->second;
    if (record.pending_count > 0) {
        if (--record.pending_count == 0)
            vorn_event_flag_set(record.flags, VornRecordFlagReleased);
        return;
    }
    // Stops the counter from wrapping from 0 to 65535.
    if (record.holders_count == 0)
        vorn_crash("Closed more times than opened");
    --record.holders_count;
}

}  // extern "C"
