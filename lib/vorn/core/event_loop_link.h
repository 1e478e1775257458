#pragma once
// The link every waitable kernel object carries, so an event loop can wait on it.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornEventLoopItem VornEventLoopItem;
typedef void VornEventLoopObject;

typedef enum {
    VornEventLoopEventIn = 0x00000001U,
    VornEventLoopEventOut = 0x00000002U,
    VornEventLoopEventMask = 0x00000003U,
    VornEventLoopEventFlagEdge = 0x00000004U,
    VornEventLoopEventFlagOnce = 0x00000008U,
    VornEventLoopEventFlagMask = 0xFFFFFFFCU,
} VornEventLoopEvent;

typedef struct {
    VornEventLoopItem* item_in;
    VornEventLoopItem* item_out;
} VornEventLoopLink;

typedef VornEventLoopLink* (*VornEventLoopContractGetLink)(VornEventLoopObject* object);
typedef bool (*VornEventLoopContractGetLevel)(VornEventLoopObject* object,
                                              VornEventLoopEvent event);

typedef struct {
    VornEventLoopContractGetLink get_link;
    VornEventLoopContractGetLevel get_level;
} VornEventLoopContract;

/** Called by the kernel primitives after each state change, from any context. */
void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event);

extern const VornEventLoopContract vorn_message_queue_contract;
extern const VornEventLoopContract vorn_semaphore_contract;
extern const VornEventLoopContract vorn_stream_buffer_contract;

#ifdef __cplusplus
}
#endif
