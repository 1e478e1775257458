#pragma once
// Kermit sender for one file: type-1 block check, '#' control prefixing and long data
// packets. No timer and no thread: the owner feeds it the peer's bytes and it answers
// through the callbacks.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /** Reads up to `length` bytes of the file being sent; 0 at end of file. */
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    /** Sends bytes to the peer; returns the number sent. */
    int32_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} KermitIo;

typedef enum {
    KermitPacketTypeInit = 0x53,
    KermitPacketTypeFile = 0x46,
    KermitPacketTypeData = 0x44,
    KermitPacketTypeEof = 0x5A,
    KermitPacketTypeBreak = 0x42,
    KermitPacketTypeAck = 0x59,
    KermitPacketTypeNak = 0x4E,
} KermitPacketType;

typedef enum {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

typedef enum {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2,
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} KermitPacketHeader;

typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} KermitPacketExtHeader;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} KermitPacketFooter;

/** Send-Init parameters, as they appear in the S packet's data field. */
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} KermitInitPacket;

typedef struct {
    uint8_t* data;
    int32_t sz;
} KermitPacket;

typedef struct {
    KermitPacket* contents;
    uint8_t type;  // a KermitPacketType, or any byte the peer sent there
    KermitPacketState state;
    uint8_t seq;
    uint8_t len;
    uint32_t sum;
    uint8_t checksum;
} KermitRx;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    const KermitIo* io;
    void* io_context;
    KermitRx rx;
    KermitPacket* last_packet;
    KermitFileTransferState file_transfer_state;
} Kermit;

/** New transfer in the reset state; `context` is passed to both callbacks. */
Kermit* kermit_alloc(const KermitIo* io, void* context);

void kermit_free(Kermit* kermit);

/** Back to the state after alloc, releasing any held packet. */
void kermit_reset_state(Kermit* kermit);

/** Sends the Send-Init packet; the transfer must be idle. False if it was not sent. */
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);

/** Feeds the peer's bytes; false at the first byte that ends the transfer with an error. */
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);

/** True until the transfer is done (an idle transfer counts as active). */
bool kermit_is_active(Kermit* kermit);

#ifdef __cplusplus
}
#endif
