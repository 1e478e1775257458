/*
 * Keeps a linked list of callbacks per hub and calls each of them in turn for a published message.
 * One normal mutex per hub guards the list and stays held during the callbacks. A callback must
 * therefore not publish, subscribe or unsubscribe on the same hub, as it would wait for its own
 * thread forever.
 */
#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "kernel.h"
#include "mutex.h"

struct VornPubSubSubscription {
    VornPubSubCallback callback;
    void* callback_context;
};

namespace {

struct VornPubSubSubscriptionList {
    VornPubSubSubscription subscription;  // first: its address is the handle
    VornPubSubSubscriptionList* next;
};

}  // namespace

struct VornPubSub {
    VornPubSubSubscriptionList* items;
    VornMutex* mutex;
};

namespace {

// Holds the hub's mutex for a scope. Since acquire fails in an interrupt, using a hub from one
// crashes on the check.
class HubLock {
public:
    explicit HubLock(VornPubSub* pubsub) : mutex_(pubsub->mutex) {
        vorn_check(vorn_mutex_acquire(mutex_, VornWaitForever) == VornStatusOk);
    }
    ~HubLock() { vorn_check(vorn_mutex_release(mutex_) == VornStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    VornMutex* mutex_;
};

}  // namespace

extern "C" {

VornPubSub* vorn_pubsub_alloc(void) {
    auto* pubsub = static_cast<VornPubSub*>(calloc(1, sizeof(VornPubSub)));
    pubsub->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    return pubsub;
}

VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback,
                                              void* context) {
    vorn_check(pubsub);
    vorn_check(callback);
    auto* item =
        static_cast<VornPubSubSubscriptionList*>(malloc(sizeof(VornPubSubSubscriptionList)));
    item->subscription = {callback, context};
    HubLock lock(pubsub);
    // Inserting at the head makes the newest subscriber the first one called.
    item->next = pubsub->items;
    pubsub->items = item;
    return &item->subscription;
}

void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription) {
    vorn_assert(pubsub);
    vorn_assert(subscription);
    VornPubSubSubscriptionList* removed = nullptr;
    {
        HubLock lock(pubsub);
        // Walks the links rather than the items, so removing the head needs no special case: with
        // B then A in the list, removing B writes A into items.
        for (VornPubSubSubscriptionList** link = &pubsub->items; *link; link = &(*link)->next) {
            if (&(*link)->subscription == subscription) {
                removed = *link;
                *link = removed->next;
                break;
            }
        }
    }
    // A handle that is not in the list, such as one already removed, leaves this null and crashes.
    // Handles are only compared, so a stale one is not read.
    vorn_check(removed);
    free(removed);
}

void vorn_pubsub_publish(VornPubSub* pubsub, const void* message) {
    vorn_check(pubsub);
    HubLock lock(pubsub);
    for (VornPubSubSubscriptionList* item = pubsub->items; item; item = item->next)
        item->subscription.callback(message, item->subscription.callback_context);
}

}  // extern "C"
