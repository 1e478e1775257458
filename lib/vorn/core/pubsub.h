/*
 * Declares the hub interface. The handle from subscribe is needed to unsubscribe from the same
 * hub, and callbacks receive the publisher's own message pointer, so they must copy whatever they
 * want to keep.
 */
#pragma once
// Synchronous one-to-many notification hub; callbacks run in the publisher's thread.

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VornPubSubCallback)(const void* message, void* context);

typedef struct VornPubSub VornPubSub;
typedef struct VornPubSubSubscription VornPubSubSubscription;

VornPubSub* vorn_pubsub_alloc(void);
VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback,
                                              void* context);
void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription);
void vorn_pubsub_publish(VornPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
